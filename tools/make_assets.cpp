// Generates the program's stand-in map assets: an island map, its roads and grid layers, a water
// mask, the program icon and the two boot-screen logos. The output depends on nothing but this
// file, so every build produces the same pictures.
//
//   make_assets <assets folder> [--large]
//
// --large also writes bench/roads_8192.png, an 8192 x 8192 roads layer for the benchmarks.
//
// The pictures are painted north-up with world X growing to the left (the orientation the
// program shows), then stored turned by a half turn, as the program's map_rotation_degrees of 180
// turns them back. config.json's calibration (left 619200, right -904800, top 619200, bottom
// -904800) describes the shown picture: the sector grid fills it exactly.
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr int MAP_SIZE = 4096;
constexpr int LARGE_SIZE = 8192;
constexpr int HEIGHT_FIELD_SIZE = 1024;
constexpr int SECTORS = 5;

// Colours in RGB. Water shades meet the water colour rule (alpha >= 240, blue >= 35,
// blue >= green + 5, green >= red + 5, blue >= red + 15) at every depth, since the rule is linear
// and both ends meet it; every land shade has blue below green, so none is water.
const cv::Vec3d SHALLOW_WATER(60, 120, 180);
const cv::Vec3d DEEP_WATER(20, 50, 110);
const cv::Vec3b BEACH(200, 188, 140);
const cv::Vec3b LOWLAND(96, 140, 70);
const cv::Vec3b FOREST(52, 96, 48);
const cv::Vec3b HIGHLAND(128, 120, 96);
const cv::Vec3b PEAK(224, 226, 220);
// Drawn over water but not water by colour: the mask marks what lies beneath.
const cv::Vec3b DARK_RIVER(38, 62, 66);
const cv::Vec3b PIER(172, 170, 164);

// Road layer strokes: yellow paved roads and grey tracks meet the road colour rule; the red
// railway is clearly red-dominant, which the road graph must ignore.
const cv::Vec3b PAVED(232, 192, 64);
const cv::Vec3b TRACK(176, 176, 170);
const cv::Vec3b RAILWAY(196, 44, 40);

// Deterministic pseudo-random numbers (SplitMix64): the same on every machine.
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  double uniform() { return static_cast<double>(next() >> 11) / 9007199254740992.0; }

 private:
  std::uint64_t state_;
};

double lattice(int x, int y, std::uint64_t seed) {
  Random random(seed ^ (static_cast<std::uint64_t>(static_cast<std::uint32_t>(x)) << 32) ^
                static_cast<std::uint32_t>(y) * 0x9E3779B1ull);
  return random.uniform();
}

double smooth(double t) { return t * t * (3 - 2 * t); }

// Value noise of several octaves at (u, v) in 0..1, result roughly 0..1.
double noise(double u, double v, std::uint64_t seed) {
  double total = 0;
  double amplitude = 0.5;
  double frequency = 4;
  double weight = 0;
  for (int octave = 0; octave < 6; ++octave) {
    const double x = u * frequency;
    const double y = v * frequency;
    const int x0 = static_cast<int>(std::floor(x));
    const int y0 = static_cast<int>(std::floor(y));
    const double fx = smooth(x - x0);
    const double fy = smooth(y - y0);
    const std::uint64_t s = seed + static_cast<std::uint64_t>(octave) * 7919;
    const double top = lattice(x0, y0, s) * (1 - fx) + lattice(x0 + 1, y0, s) * fx;
    const double bottom = lattice(x0, y0 + 1, s) * (1 - fx) + lattice(x0 + 1, y0 + 1, s) * fx;
    total += amplitude * (top * (1 - fy) + bottom * fy);
    weight += amplitude;
    amplitude *= 0.5;
    frequency *= 2;
  }
  return total / weight;
}

// Elevation: above 0 is land. An island in the middle with a ragged coast and a lake.
cv::Mat height_field() {
  cv::Mat field(HEIGHT_FIELD_SIZE, HEIGHT_FIELD_SIZE, CV_32F);
  for (int y = 0; y < HEIGHT_FIELD_SIZE; ++y) {
    for (int x = 0; x < HEIGHT_FIELD_SIZE; ++x) {
      const double u = (x + 0.5) / HEIGHT_FIELD_SIZE;
      const double v = (y + 0.5) / HEIGHT_FIELD_SIZE;
      const double dx = (u - 0.5) / 0.42;
      const double dy = (v - 0.52) / 0.38;
      const double falloff = dx * dx + dy * dy;
      double elevation = 2.4 * (noise(u, v, 20260101) - 0.5) + 0.45 - 0.75 * falloff;
      const double lake = std::hypot(u - 0.58, v - 0.4) / 0.035;  // an inland lake
      if (lake < 1) elevation = std::min(elevation, -0.05 + 0.06 * lake);
      field.at<float>(y, x) = static_cast<float>(elevation);
    }
  }
  cv::Mat full;
  cv::resize(field, full, cv::Size(MAP_SIZE, MAP_SIZE), 0, 0, cv::INTER_CUBIC);
  return full;
}

cv::Vec3b mix(cv::Vec3b a, cv::Vec3b b, double t) {
  cv::Vec3b out;
  for (int c = 0; c < 3; ++c) out[c] = cv::saturate_cast<uchar>(a[c] + (b[c] - a[c]) * t);
  return out;
}

cv::Vec3b land_shade(float elevation) {
  if (elevation < 0.02f) return BEACH;
  if (elevation < 0.3f) return mix(LOWLAND, FOREST, (elevation - 0.02) / 0.28);
  if (elevation < 0.55f) return mix(FOREST, HIGHLAND, (elevation - 0.3) / 0.25);
  return mix(HIGHLAND, PEAK, std::min(1.0, (elevation - 0.55) / 0.2));
}

cv::Vec3b water_shade(float elevation) {
  const double depth = std::min(1.0, -elevation / 0.25);
  const cv::Vec3d shade = SHALLOW_WATER + (DEEP_WATER - SHALLOW_WATER) * depth;
  return {static_cast<uchar>(std::lround(shade[0])), static_cast<uchar>(std::lround(shade[1])),
          static_cast<uchar>(std::lround(shade[2]))};
}

struct Town {
  cv::Point2d at;
  bool major;
};

// Towns on land, away from the beach; major towns first.
std::vector<Town> place_towns(const cv::Mat& elevation, Random& random) {
  std::vector<Town> towns;
  int attempts = 0;
  while (towns.size() < 40 && attempts++ < 100000) {
    const cv::Point2d at(200 + random.uniform() * (MAP_SIZE - 400),
                         200 + random.uniform() * (MAP_SIZE - 400));
    const float height = elevation.at<float>(static_cast<int>(at.y), static_cast<int>(at.x));
    if (height < 0.05f || height > 0.45f) continue;
    bool crowded = false;
    for (const Town& town : towns) crowded = crowded || cv::norm(town.at - at) < 260;
    if (!crowded) towns.push_back({at, towns.size() < 12});
  }
  return towns;
}

// A winding path between two points: midpoint displacement, the same for the same endpoints.
std::vector<cv::Point> winding(cv::Point2d from, cv::Point2d to, Random& random, int scale) {
  std::vector<cv::Point2d> points{from, to};
  for (int round = 0; round < 4; ++round) {
    std::vector<cv::Point2d> finer;
    for (std::size_t i = 0; i + 1 < points.size(); ++i) {
      const cv::Point2d a = points[i];
      const cv::Point2d b = points[i + 1];
      const cv::Point2d normal(-(b.y - a.y), b.x - a.x);
      const double offset = (random.uniform() - 0.5) * 0.25;
      finer.push_back(a);
      finer.push_back((a + b) * 0.5 + normal * offset);
    }
    finer.push_back(points.back());
    points = std::move(finer);
  }
  std::vector<cv::Point> out;
  for (const cv::Point2d& p : points)
    out.emplace_back(static_cast<int>(p.x * scale), static_cast<int>(p.y * scale));
  return out;
}

struct Stroke {
  std::vector<cv::Point> points;  // in pixels of the layer being drawn
  cv::Vec3b colour;
  int width;
};

// The road network in map pixels (scaled for the large layer): a spanning tree of paved roads
// between major towns, grey tracks to the villages, one railway.
std::vector<Stroke> road_strokes(const std::vector<Town>& towns, int scale) {
  Random random(77);
  std::vector<Stroke> strokes;
  std::vector<std::size_t> majors;
  for (std::size_t i = 0; i < towns.size(); ++i) {
    if (towns[i].major) majors.push_back(i);
  }
  // Prim's spanning tree over the major towns.
  std::vector<bool> joined(towns.size(), false);
  if (!majors.empty()) joined[majors.front()] = true;
  for (std::size_t added = 1; added < majors.size(); ++added) {
    double best = 1e18;
    std::size_t from = 0;
    std::size_t to = 0;
    for (std::size_t a : majors) {
      for (std::size_t b : majors) {
        if (!joined[a] || joined[b]) continue;
        const double d = cv::norm(towns[a].at - towns[b].at);
        if (d < best) best = d, from = a, to = b;
      }
    }
    joined[to] = true;
    strokes.push_back({winding(towns[from].at, towns[to].at, random, scale), PAVED, 7 * scale});
  }
  // Each village gets a track to its nearest neighbour.
  for (std::size_t i = 0; i < towns.size(); ++i) {
    if (towns[i].major) continue;
    double best = 1e18;
    std::size_t nearest = i;
    for (std::size_t j = 0; j < towns.size(); ++j) {
      const double d = cv::norm(towns[i].at - towns[j].at);
      if (j != i && d < best) best = d, nearest = j;
    }
    strokes.push_back({winding(towns[i].at, towns[nearest].at, random, scale), TRACK, 4 * scale});
  }
  // The railway runs through the first four major towns.
  for (std::size_t k = 0; k + 1 < std::min<std::size_t>(4, majors.size()); ++k) {
    strokes.push_back(
        {winding(towns[majors[k]].at, towns[majors[k + 1]].at, random, scale), RAILWAY, 5 * scale});
  }
  return strokes;
}

// A transparent RGBA layer with the strokes: their colour stays pure, only the alpha carries the
// antialiased edge.
cv::Mat stroke_layer(int size, const std::vector<Stroke>& strokes) {
  cv::Mat layer(size, size, CV_8UC4, cv::Scalar(0, 0, 0, 0));
  for (const Stroke& stroke : strokes) {
    cv::Mat coverage(size, size, CV_8U, cv::Scalar(0));
    cv::polylines(coverage, std::vector<std::vector<cv::Point>>{stroke.points}, false,
                  cv::Scalar(255), stroke.width, cv::LINE_AA);
    for (int y = 0; y < size; ++y) {
      const uchar* cover = coverage.ptr<uchar>(y);
      auto* out = layer.ptr<cv::Vec4b>(y);
      for (int x = 0; x < size; ++x) {
        if (cover[x] == 0) continue;
        out[x] = {stroke.colour[0], stroke.colour[1], stroke.colour[2],
                  std::max(out[x][3], cover[x])};
      }
    }
  }
  return layer;
}

// Sector lines, fainter keypad thirds and the sector names ("D4" north-west to "Z0" south-east).
cv::Mat grid_layer() {
  cv::Mat layer(MAP_SIZE, MAP_SIZE, CV_8UC4, cv::Scalar(0, 0, 0, 0));
  const double sector = static_cast<double>(MAP_SIZE) / SECTORS;
  for (int k = 1; k < SECTORS * 3; ++k) {
    if (k % 3 == 0) continue;
    const int at = static_cast<int>(std::lround(k * sector / 3));
    cv::line(layer, {at, 0}, {at, MAP_SIZE - 1}, cv::Scalar(255, 255, 255, 70), 1);
    cv::line(layer, {0, at}, {MAP_SIZE - 1, at}, cv::Scalar(255, 255, 255, 70), 1);
  }
  for (int k = 0; k <= SECTORS; ++k) {
    const int at = std::min(MAP_SIZE - 1, static_cast<int>(std::lround(k * sector)));
    cv::line(layer, {at, 0}, {at, MAP_SIZE - 1}, cv::Scalar(255, 255, 255, 170), 3);
    cv::line(layer, {0, at}, {MAP_SIZE - 1, at}, cv::Scalar(255, 255, 255, 170), 3);
  }
  const std::string letters = "DCBAZ";  // north row first
  for (int row = 0; row < SECTORS; ++row) {
    for (int column = 0; column < SECTORS; ++column) {
      const std::string name{letters[static_cast<std::size_t>(row)],
                             static_cast<char>('4' - column)};
      const cv::Point at(static_cast<int>(column * sector) + 24,
                         static_cast<int>(row * sector) + 72);
      cv::putText(layer, name, at, cv::FONT_HERSHEY_SIMPLEX, 2.0, cv::Scalar(255, 255, 255, 220), 4,
                  cv::LINE_AA);
    }
  }
  return layer;
}

struct Island {
  cv::Mat map;         // RGB
  cv::Mat water_mask;  // grey, 255 = water
  std::vector<Town> towns;
};

Island paint_island() {
  const cv::Mat elevation = height_field();
  Island island;
  island.map.create(MAP_SIZE, MAP_SIZE, CV_8UC3);
  island.water_mask.create(MAP_SIZE, MAP_SIZE, CV_8U);
  for (int y = 0; y < MAP_SIZE; ++y) {
    const float* height = elevation.ptr<float>(y);
    auto* out = island.map.ptr<cv::Vec3b>(y);
    uchar* mask = island.water_mask.ptr<uchar>(y);
    for (int x = 0; x < MAP_SIZE; ++x) {
      const bool water = height[x] <= 0;
      out[x] = water ? water_shade(height[x]) : land_shade(height[x]);
      mask[x] = water ? 255 : 0;
    }
  }
  Random random(4242);
  island.towns = place_towns(elevation, random);

  // A shadowed river from the highlands to the lake: too dark to be water by colour, water by
  // the mask.
  const std::vector<cv::Point> river =
      winding({1500, 1250}, {0.58 * MAP_SIZE, 0.4 * MAP_SIZE}, random, 1);
  cv::polylines(island.map, std::vector<std::vector<cv::Point>>{river}, false,
                cv::Scalar(DARK_RIVER), 10);
  cv::polylines(island.water_mask, std::vector<std::vector<cv::Point>>{river}, false,
                cv::Scalar(255), 10);

  // A pier into the sea from the east coast: solid to the eye, water beneath in the mask.
  const int pier_row = MAP_SIZE / 2;
  int coast = MAP_SIZE / 2;
  while (coast < MAP_SIZE - 1 && elevation.at<float>(pier_row, coast) > 0) ++coast;
  cv::rectangle(island.map, cv::Rect(coast - 10, pier_row - 8, 90, 16), cv::Scalar(PIER),
                cv::FILLED);
  cv::rectangle(island.water_mask, cv::Rect(coast, pier_row - 8, 80, 16), cv::Scalar(255),
                cv::FILLED);
  return island;
}

void write_png(const fs::path& path, const cv::Mat& image) {
  cv::Mat stored;
  if (image.channels() == 3) {
    cv::cvtColor(image, stored, cv::COLOR_RGB2BGR);
  } else if (image.channels() == 4) {
    cv::cvtColor(image, stored, cv::COLOR_RGBA2BGRA);
  } else {
    stored = image;
  }
  fs::create_directories(path.parent_path());
  if (!cv::imwrite(path.string(), stored, {cv::IMWRITE_PNG_COMPRESSION, 3})) {
    throw std::runtime_error("cannot write " + path.string());
  }
}

// The picture as stored: a half turn of the shown one (the program turns it back).
cv::Mat stored(const cv::Mat& shown) {
  cv::Mat turned;
  cv::rotate(shown, turned, cv::ROTATE_180);
  return turned;
}

// A rounded badge with a word, for the boot logos and the icon.
cv::Mat badge(cv::Size size, const std::string& word, cv::Scalar fill, double font_scale,
              int thickness) {
  cv::Mat image(size, CV_8UC4, cv::Scalar(0, 0, 0, 0));
  const int radius = std::min(size.width, size.height) / 5;
  const cv::Rect inner(radius, radius, size.width - 2 * radius, size.height - 2 * radius);
  cv::rectangle(image, cv::Rect(radius, 0, inner.width, size.height), fill, cv::FILLED,
                cv::LINE_AA);
  cv::rectangle(image, cv::Rect(0, radius, size.width, inner.height), fill, cv::FILLED,
                cv::LINE_AA);
  for (const cv::Point corner : {inner.tl(), cv::Point(inner.br().x, inner.y), inner.br(),
                                 cv::Point(inner.x, inner.br().y)}) {
    cv::circle(image, corner, radius, fill, cv::FILLED, cv::LINE_AA);
  }
  int baseline = 0;
  const cv::Size text =
      cv::getTextSize(word, cv::FONT_HERSHEY_DUPLEX, font_scale, thickness, &baseline);
  const cv::Point at((size.width - text.width) / 2, (size.height + text.height) / 2);
  cv::putText(image, word, at, cv::FONT_HERSHEY_DUPLEX, font_scale, cv::Scalar(245, 240, 225, 255),
              thickness, cv::LINE_AA);
  return image;
}

void put_u16(std::string& out, unsigned value) {
  out += static_cast<char>(value & 0xff);
  out += static_cast<char>((value >> 8) & 0xff);
}
void put_u32(std::string& out, std::uint32_t value) {
  put_u16(out, value & 0xffff);
  put_u16(out, value >> 16);
}

// An ICO file with one 64 x 64 PNG image inside.
void write_icon(const fs::path& path) {
  const cv::Mat icon = badge({64, 64}, "W", cv::Scalar(56, 189, 248, 255), 1.6, 3);
  cv::Mat bgra;
  cv::cvtColor(icon, bgra, cv::COLOR_RGBA2BGRA);
  std::vector<uchar> png;
  cv::imencode(".png", bgra, png);
  std::string ico;
  put_u16(ico, 0);  // reserved
  put_u16(ico, 1);  // icon
  put_u16(ico, 1);  // one image
  ico += static_cast<char>(64);
  ico += static_cast<char>(64);
  ico += static_cast<char>(0);  // no palette
  ico += static_cast<char>(0);  // reserved
  put_u16(ico, 1);              // planes
  put_u16(ico, 32);             // bits per pixel
  put_u32(ico, static_cast<std::uint32_t>(png.size()));
  put_u32(ico, 6 + 16);  // offset of the image data
  ico.append(png.begin(), png.end());
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary).write(ico.data(), static_cast<std::streamsize>(ico.size()));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: make_assets <assets folder> [--large]\n");
    return 2;
  }
  const fs::path out = argv[1];
  const bool large = argc > 2 && std::string(argv[2]) == "--large";
  try {
    const Island island = paint_island();
    write_png(out / "maps" / "map.png", stored(island.map));
    write_png(out / "maps" / "water_mask.png", stored(island.water_mask));
    write_png(out / "maps" / "roads.png",
              stored(stroke_layer(MAP_SIZE, road_strokes(island.towns, 1))));
    write_png(out / "maps" / "grid.png", stored(grid_layer()));
    write_icon(out / "icon.ico");
    write_png(out / "branding" / "gvl.png",
              badge({512, 256}, "GVL", cv::Scalar(28, 64, 96, 255), 4.0, 8));
    write_png(out / "branding" / "tolvreth.png",
              badge({512, 256}, "TOLVRETH", cv::Scalar(90, 40, 110, 255), 2.2, 5));
    if (large) {
      const int scale = LARGE_SIZE / MAP_SIZE;
      write_png(out / "bench" / "roads_8192.png",
                stored(stroke_layer(LARGE_SIZE, road_strokes(island.towns, scale))));
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "make_assets: %s\n", error.what());
    return 1;
  }
  return 0;
}
