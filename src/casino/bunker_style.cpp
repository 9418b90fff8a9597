/*
 * Draws the Bunker game's symbols on a canvas and synthesises its sound cues. icon looks a symbol
 * up in SKINS and builds its figure from canvas items scaled to the requested size. For sound, the
 * entry point rejects unknown cues and hands the player a callback; that callback goes through
 * audio, which asks the clip cache and supplies render as the way to build the clip. DURATIONS
 * decides which cues exist, and NOTES holds the melodies for the cues without a formula of their
 * own.
 */
#include "casino/bunker_style.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "core/errors.h"
#include "phone/phone_notifications.h"

namespace wendral::casino::bunker_style {
namespace {

// Zeros only pad the rows to six and are dropped in render, so "win" has four notes, each lasting
// a quarter of the clip.
constexpr std::array<std::pair<std::string_view, std::array<int, 6>>, 4> NOTES = {{
    {"win", {660, 880, 1320, 1760, 0, 0}},
    {"bonus", {440, 880, 440, 880, 1174, 1568}},
    {"jackpot", {294, 440, 587, 880, 1174, 1760}},
    {"tier", {784, 1174, 1568, 0, 0, 0}},
}};

double duration_of(std::string_view cue) {
  for (const auto& [name, seconds] : DURATIONS) {
    if (name == cue) return seconds;
  }
  throw core::LookupError("Unknown Bunker cue: " + std::string(cue));
}

// Terms left to right as written; the library is built without fused multiply-add.
Clip render(std::string_view cue, double duration) {
  const auto n = static_cast<long>(22050.0 * duration);
  // The seed depends on the cue name alone, with no clock or other outside input.
  SeededNoise noise("bunker:" + std::string(cue));
  const bool noisy = cue == "stop" || cue == "spin";
  std::vector<int> notes;
  for (const auto& [name, list] : NOTES) {
    if (name == cue) {
      for (const int note : list) {
        if (note > 0) notes.push_back(note);
      }
    }
  }
  constexpr double PI = std::numbers::pi;
  std::vector<double> samples;
  samples.reserve(static_cast<std::size_t>(n));
  for (long i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / 22050.0;
    const double progress = t / duration;
    const double u = noisy ? noise.next() : 0.0;
    double v = 0.0;
    if (cue == "stop") {
      // Noise over a 1650 Hz tone with a steep decay: after 0.05 seconds the factor is exp(-3.25),
      // about 4 percent.
      v = (0.65 * u + 0.35 * std::sin(2.0 * PI * 1650.0 * t)) * std::exp(-65.0 * t);
    } else if (cue == "spin") {
      // The pitch is the derivative of the phase, 85 + 260t Hz, so it climbs to 215 Hz at half a
      // second. The half sine over progress fades the clip in and out.
      v = (0.65 * std::sin(2.0 * PI * (85.0 * t + 130.0 * t * t)) + 0.25 * u) *
          std::sin(PI * progress);
    } else if (cue == "loss") {
      // Here the pitch falls as 210 - 440t Hz, reaching 100 Hz after a quarter of a second.
      v = std::sin(2.0 * PI * (210.0 * t - 220.0 * t * t)) * std::sin(PI * progress) * 0.45;
    } else {
      // Each cue reaching this branch needs at least one positive note in NOTES; with none, k is 0
      // and the index would be -1. A new cue in DURATIONS therefore needs a melody or its own
      // branch above.
      const auto k = static_cast<long>(notes.size());
      const double position = progress * static_cast<double>(k);
      // For "win" at progress 0.6 the position is 2.4, which picks note 2, 1320 Hz, at phase 0.4.
      // The min keeps rounding at the very end from stepping past the last note.
      const long index = std::min(k - 1, static_cast<long>(position));
      const double frequency = notes[static_cast<std::size_t>(index)];
      const double phase = std::fmod(position, 1.0);
      // Each note rises over its first eighteenth and falls over its last eighth. The level is
      // near zero where the frequency jumps, which avoids a click between notes.
      const double envelope = std::min(1.0, 18.0 * phase) * std::min(1.0, 8.0 * (1.0 - phase));
      v = (0.6 * std::sin(2.0 * PI * frequency * t) + 0.2 * std::sin(2.0 * PI * frequency * 2.0 * t)) *
          envelope;
    }
    // Clamping before scaling bounds every sample to 0.32 in size, at most 10485 after the 16-bit
    // conversion.
    samples.push_back(std::max(-1.0, std::min(1.0, v)) * 0.32);
  }
  // Scaled by 32,767 and truncated toward zero there.
  return std::make_shared<const std::vector<std::uint8_t>>(phone::wav_from_samples(samples));
}

}  // namespace

std::optional<Skin> skin(std::string_view symbol) {
  for (const Skin& entry : SKINS) {
    if (entry.symbol == symbol) return entry;
  }
  return std::nullopt;
}

std::optional<std::string_view> name(std::string_view symbol) {
  if (const std::optional<Skin> found = skin(symbol)) return found->name;
  return std::nullopt;
}

// Figures are written in units of r around the centre (x, y), with y growing downwards. Items
// created later lie above earlier ones, so the filled backgrounds have to come first.
void icon(const tk::Canvas& c, std::string_view symbol, double x, double y, double s,
          const std::vector<std::string>& tags, bool dim) {
  const std::optional<Skin> found = skin(symbol);
  const double r = 0.39 * s;
  if (!found) throw core::LookupError("Unknown Bunker symbol: " + std::string(symbol));
  const std::string shape_name(found->shape);
  // Dimming replaces the skin's colour only; the dark background fills written out below stay the
  // same.
  const std::string color(dim ? DIM : found->color);
  // For s = 100 the line is 4.5 wide; below a size of about 31 the minimum of 1.4 takes over.
  const double line = std::max(1.4, 0.045 * s);
  std::vector<std::string> own = tags;
  own.emplace_back("bunker_symbol");
  // Every item carries the caller's tags, the common tag and one for its shape, so a whole icon
  // can be moved or deleted by tag.
  own.push_back("bunker_" + shape_name);
  // With s = 100, r is 39, so the point (-0.55, -1) lands 21.45 left of the centre and 39 above
  // it.
  const auto at = [&](std::initializer_list<std::pair<double, double>> points) {
    tk::Coords coords;
    for (const auto& [dx, dy] : points) {
      coords.push_back(x + dx * r);
      coords.push_back(y + dy * r);
    }
    return coords;
  };
  const auto shape = [&](tk::ItemKind kind, const tk::Coords& coords, tk::Args options) {
    options.emplace_back("-tags");
    options.emplace_back(own);
    return c.create_item(kind, coords, options);
  };
  const auto stroke = [&](const tk::Coords& coords) {
    shape(tk::ItemKind::line, coords, {"-fill", color, "-width", line});
  };
  using K = tk::ItemKind;
  if (shape_name == "bolt") {
    shape(K::polygon, at({{-0.55, -1}, {0.55, -1}, {1, 0}, {0.55, 1}, {-0.55, 1}, {-1, 0}}),
          {"-fill", "#15273a", "-outline", color, "-width", line});
    shape(K::oval, at({{-0.42, -0.42}, {0.42, 0.42}}), {"-outline", color, "-width", line});
    stroke(at({{-0.8, 0.7}, {0.8, -0.7}}));
  } else if (shape_name == "circuit") {
    shape(K::rectangle, at({{-0.7, -0.7}, {0.7, 0.7}}),
          {"-fill", "#102c2a", "-outline", color, "-width", line});
    shape(K::rectangle, at({{-0.3, -0.3}, {0.3, 0.3}}), {"-outline", color, "-width", line});
    // Two sides times three offsets, vertical and horizontal, make twelve pins running from the
    // chip's edge at 0.7 out to 1.
    for (const double sign : {-1.0, 1.0}) {
      for (const double offset : {-0.4, 0.0, 0.4}) {
        stroke(at({{offset, 0.7 * sign}, {offset, sign}}));
        stroke(at({{0.7 * sign, offset}, {sign, offset}}));
      }
    }
  } else if (shape_name == "mask") {
    shape(K::polygon, at({{-0.7, -0.75}, {0.7, -0.75}, {0.9, 0.2}, {0.4, 1}, {-0.4, 1}, {-0.9, 0.2}}),
          {"-fill", "#10253b", "-outline", color, "-width", line});
    for (const double sign : {-1.0, 1.0}) {
      shape(K::oval, at({{0.4 * sign - 0.25, -0.5}, {0.4 * sign + 0.25, 0.03}}),
            {"-fill", "#25475e", "-outline", color, "-width", line});
    }
    shape(K::oval, at({{-0.3, 0.2}, {0.3, 0.8}}), {"-outline", color, "-width", line});
  } else if (shape_name == "reactor") {
    // Three full diameters 60 degrees apart form six spokes; the flat ellipse is drawn once, on
    // the first pass.
    for (const int degrees : {0, 60, 120}) {
      if (degrees == 0) {
        shape(K::oval, at({{-1, -0.4}, {1, 0.4}}), {"-outline", color, "-width", line});
      }
      const double a = degrees * std::numbers::pi / 180.0;
      stroke(at({{-std::cos(a), -std::sin(a)}, {std::cos(a), std::sin(a)}}));
    }
    shape(K::oval, at({{-0.35, -0.35}, {0.35, 0.35}}), {"-fill", color, "-outline", color});
    shape(K::oval, at({{-1, -1}, {1, 1}}), {"-outline", color, "-width", line});
  } else if (shape_name == "hazard") {
    shape(K::polygon, at({{0, -1}, {1, 0.85}, {-1, 0.85}}),
          {"-fill", "#30291a", "-outline", color, "-width", line});
    stroke(at({{0, -0.35}, {0, 0.25}}));
    shape(K::oval, at({{-0.09, 0.45}, {0.09, 0.63}}), {"-fill", color, "-outline", color});
  } else if (shape_name == "vault") {
    shape(K::rectangle, at({{-1, -1}, {1, 1}}),
          {"-fill", "#211c35", "-outline", color, "-width", line});
    shape(K::rectangle, at({{-0.75, -0.75}, {0.75, 0.75}}),
          {"-outline", color, "-width", std::max(1.0, 0.6 * line)});
    shape(K::oval, at({{-0.45, -0.45}, {0.45, 0.45}}), {"-outline", color, "-width", line});
    stroke(at({{-0.65, 0}, {0.65, 0}}));
    stroke(at({{0, -0.65}, {0, 0.65}}));
    // These two hinges reach 1.1r to the left, past the box, but 1.1 * 0.39s is 0.429s, still
    // inside half the icon size.
    for (const double sign : {-1.0, 1.0}) stroke(at({{-1.1, 0.5 * sign}, {-0.8, 0.5 * sign}}));
  } else {
    shape(K::rectangle, at({{-1, -0.7}, {1, 0.7}}),
          {"-fill", "#103b39", "-outline", color, "-width", line});
    shape(K::rectangle, at({{-0.7, -0.4}, {-0.2, 0.1}}), {"-fill", color, "-outline", color});
    for (const double offset : {0.0, 0.3, 0.6}) stroke(at({{offset, -0.4}, {offset, 0.1}}));
    stroke(at({{-0.65, 0.4}, {0.65, 0.4}}));
  }
}

Clip audio(std::string_view cue) {
  static ClipCache cache(7);
  const double duration = duration_of(cue);  // an unknown cue fails before the cache sees it
  // The callback holds `cue` as a view into the caller's text, so it must run before audio
  // returns.
  return cache.get(std::string(cue), [cue, duration] { return render(cue, duration); });
}

bool sound(host::CasinoSound* effects, std::string_view cue) {
  if (effects == nullptr) return false;
  // The cue is checked up front because audio throws for an unknown one, and that would surface
  // inside the player's callback instead of as a false here.
  const auto known = std::find_if(DURATIONS.begin(), DURATIONS.end(),
                                  [cue](const auto& entry) { return entry.first == cue; });
  if (known == DURATIONS.end()) return false;
  // The callback owns a copy of the name, so it stays valid even if the player runs it after the
  // caller's text is gone.
  return effects->play([name = std::string(cue)] { return audio(name); });
}

}  // namespace wendral::casino::bunker_style
