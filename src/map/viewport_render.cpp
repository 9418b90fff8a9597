#include "map/viewport_render.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <opencv2/core/hal/intrin.hpp>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "map/map_orientation.h"

namespace wendral::map {
namespace {

// OpenCV's bilinear affine warp works in fixed point: positions in 1/1024 pixel, sampled at
// 1/32 pixel, with the weights of its remap table. The bands below build exactly the maps that
// cv::warpAffine builds, so the pixels are bit for bit those of one warpAffine call.
constexpr int AB_BITS = 10;
constexpr int AB_SCALE = 1 << AB_BITS;
constexpr int TAB_BITS = cv::INTER_BITS;
constexpr int TAB_SIZE = 1 << TAB_BITS;
constexpr int ROUND_DELTA = AB_SCALE / TAB_SIZE / 2;

// Rows per parallel band. warpAffine splits a phone-sized canvas into about five parts
// for the pool and calls remap, with its set-up and buffers, once per 4k-pixel block; the
// calling thread (Tk's) waited for the slowest part. Bands of 16 rows share the work evenly and
// keep each band's maps (16 x width x 6 bytes) in cache.
constexpr int BAND_ROWS = 16;
// Pictures under 64k pixels (thumbnails, strips) resample faster on the calling thread than
// through the pool's hand-over.
constexpr double PARALLEL_PIXELS = 1 << 16;

// Sums in 32 bits as the library's vector code does; they wrap only for positions millions of
// pixels off the image, where the unsigned form keeps the result defined.
inline int add_wrapping(int a, int b) {
  return static_cast<int>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}

// One row of source positions: whole pixels in `xy` (x, y pairs) and the 1/32 fractions in
// `fractions`, for canvas row positions x0 + column deltas.
void build_map_row(int x0, int y0, const int* x_deltas, const int* y_deltas, int width, short* xy,
                   std::uint16_t* fractions) {
  int x = 0;
#if CV_SIMD128
  const cv::v_int32x4 vx0 = cv::v_setall_s32(x0);
  const cv::v_int32x4 vy0 = cv::v_setall_s32(y0);
  const cv::v_int32x4 mask = cv::v_setall_s32(TAB_SIZE - 1);
  for (; x + 8 <= width; x += 8) {
    const cv::v_int32x4 xs0 = cv::v_shr<AB_BITS - TAB_BITS>(vx0 + cv::v_load(x_deltas + x));
    const cv::v_int32x4 ys0 = cv::v_shr<AB_BITS - TAB_BITS>(vy0 + cv::v_load(y_deltas + x));
    const cv::v_int32x4 xs1 = cv::v_shr<AB_BITS - TAB_BITS>(vx0 + cv::v_load(x_deltas + x + 4));
    const cv::v_int32x4 ys1 = cv::v_shr<AB_BITS - TAB_BITS>(vy0 + cv::v_load(y_deltas + x + 4));
    cv::v_int16x8 pairs0;
    cv::v_int16x8 pairs1;
    cv::v_zip(cv::v_pack(cv::v_shr<TAB_BITS>(xs0), cv::v_shr<TAB_BITS>(xs1)),
              cv::v_pack(cv::v_shr<TAB_BITS>(ys0), cv::v_shr<TAB_BITS>(ys1)), pairs0, pairs1);
    cv::v_store(xy + x * 2, pairs0);
    cv::v_store(xy + x * 2 + 8, pairs1);
    const cv::v_int32x4 f0 = cv::v_shl<TAB_BITS>(ys0 & mask) | (xs0 & mask);
    const cv::v_int32x4 f1 = cv::v_shl<TAB_BITS>(ys1 & mask) | (xs1 & mask);
    cv::v_store(reinterpret_cast<short*>(fractions + x), cv::v_pack(f0, f1));
  }
#endif
  for (; x < width; ++x) {
    const int sx = add_wrapping(x0, x_deltas[x]) >> (AB_BITS - TAB_BITS);
    const int sy = add_wrapping(y0, y_deltas[x]) >> (AB_BITS - TAB_BITS);
    xy[x * 2] = cv::saturate_cast<short>(sx >> TAB_BITS);
    xy[x * 2 + 1] = cv::saturate_cast<short>(sy >> TAB_BITS);
    fractions[x] =
        static_cast<std::uint16_t>((sy & (TAB_SIZE - 1)) * TAB_SIZE + (sx & (TAB_SIZE - 1)));
  }
}

}  // namespace

void render_viewport(const cv::Mat& image, const Viewport& view, const cv::Scalar& outside,
                     cv::Mat& out) {
  const Point2 pivot{view.width / 2.0, view.height / 2.0};
  const std::array<double, 6> m =
      inverse_affine(view.scale, {view.offset_x, view.offset_y}, pivot, view.rotation);
  // The coefficients map canvas positions to image positions; the remap samples pixel centres
  // at whole coordinates, so shift by half a pixel on both sides.
  const std::array<double, 6> inverse{m[0], m[1], m[0] * 0.5 + m[1] * 0.5 + m[2] - 0.5,
                                      m[3], m[4], m[3] * 0.5 + m[4] * 0.5 + m[5] - 0.5};
  out.create(view.height, view.width, image.type());
  const int width = out.cols;
  const int height = out.rows;
  std::vector<int> x_deltas(static_cast<std::size_t>(width));
  std::vector<int> y_deltas(static_cast<std::size_t>(width));
  for (int x = 0; x < width; ++x) {
    x_deltas[x] = cv::saturate_cast<int>(inverse[0] * x * AB_SCALE);
    y_deltas[x] = cv::saturate_cast<int>(inverse[3] * x * AB_SCALE);
  }
  // The pool's threads hand their bands back through TBB's own waits, which ThreadSanitizer
  // cannot see; counting the bands with release and acquire makes the hand-back visible to it
  // before the loop's body, its captures and the buffers go.
  std::atomic<int> bands_done{0};
  const auto render_bands = [&](const cv::Range& range) {
    for (int band = range.start; band < range.end; ++band) {
      const int top = band * BAND_ROWS;
      const int rows = std::min(BAND_ROWS, height - top);
      cv::Mat xy(rows, width, CV_16SC2);
      cv::Mat fractions(rows, width, CV_16UC1);
      for (int row = 0; row < rows; ++row) {
        const int y = top + row;
        const int x0 =
            cv::saturate_cast<int>((inverse[1] * y + inverse[2]) * AB_SCALE) + ROUND_DELTA;
        const int y0 =
            cv::saturate_cast<int>((inverse[4] * y + inverse[5]) * AB_SCALE) + ROUND_DELTA;
        build_map_row(x0, y0, x_deltas.data(), y_deltas.data(), width, xy.ptr<short>(row),
                      fractions.ptr<std::uint16_t>(row));
      }
      cv::Mat part = out.rowRange(top, top + rows);
      cv::remap(image, part, xy, fractions, cv::INTER_LINEAR, cv::BORDER_CONSTANT, outside);
    }
    bands_done.fetch_add(range.end - range.start, std::memory_order_release);
  };
  const int bands = (height + BAND_ROWS - 1) / BAND_ROWS;
  if (static_cast<double>(width) * height < PARALLEL_PIXELS) {
    render_bands(cv::Range(0, bands));
    return;
  }
  // OpenCV does not nest parallel loops: each band's remap runs on the thread that took it.
  const cv::ParallelLoopBodyLambdaWrapper body(render_bands);
  cv::parallel_for_(cv::Range(0, bands), body, bands);
  [[maybe_unused]] const int rendered = bands_done.load(std::memory_order_acquire);
}

}  // namespace wendral::map
