// The special cabinets: Scrapyard (hold and respin) and Dead Man's (clusters and cascades), with
// their high-roller ids. One total bet per spin, faster reel stops, then the receipt's respin or
// cascade steps one after another; their own themes, board, symbols and sound cues.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "casino/casino_audio.h"
#include "casino/slots_view.h"

namespace wendral::casino {

namespace new_slots_view {

struct Theme {
  std::string_view name;
  std::string_view bg;
  std::string_view panel;
  std::string_view accent;
  std::vector<std::string_view> symbols;
};

// The four machine ids and their themes.
const std::vector<std::pair<std::string_view, Theme>>& THEMES();
// The theme of a machine id; none for an id that is not a special machine.
const Theme* theme_of(std::string_view machine);
// The icon colour of each special symbol; none for another name.
std::optional<std::string_view> symbol_color(std::string_view symbol);
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 12> SYMBOL_COLORS = {{
    {"tire", "#b9b1a8"}, {"gear", "#ffa247"}, {"piston", "#b8d3e4"}, {"engine", "#dc9866"},
    {"magnet", "#ff785c"}, {"skull", "#f5e5bb"}, {"coin", "#f5cb67"}, {"compass", "#7fd9d0"},
    {"dagger", "#c0d8e2"}, {"chest", "#d9a663"}, {"anchor", "#83b7d4"}, {"map", "#ead69c"},
}};
// The carried cascade level's multiplier (levels 0 to 3).
inline constexpr std::array<int, 4> CASCADE_MULTIPLIERS = {1, 2, 3, 5};

// The cues, their lengths in seconds and the Scrapyard pitches.
struct CueShape {
  std::string_view cue;
  double seconds;
  int scrapyard_hz;
};
inline constexpr std::array<CueShape, 7> SPECIAL_DURATIONS = {{
    {"spin", 0.3, 90},
    {"stop", 0.065, 180},
    {"pop", 0.13, 240},
    {"bonus", 1.25, 360},
    {"win", 0.65, 420},
    {"loss", 0.18, 70},
    {"jackpot", 1.7, 540},
}};
inline constexpr std::array<int, 6> DEADMANS_NOTES = {523, 659, 784, 1047, 1319, 1568};

// The WAV clip of a cue for a machine id, synthesized once per (machine, cue). Throws
// core::LookupError for a cue outside SPECIAL_DURATIONS.
Clip audio(std::string_view machine, std::string_view cue);
// Queues the cue on the effects player; false when nothing was queued.
bool sound(host::CasinoSound* effects, std::string_view machine, std::string_view cue);

}  // namespace new_slots_view

class SpecialSlotsView final : public SlotsView {
 public:
  using SlotsView::SlotsView;

  const new_slots_view::Theme& theme() const;
  bool scrapyard() const;

  void detach() override;
  void cue(std::string_view name) override;
  void begin() override;
  core::Json request_body() override;
  void build(const tk::Widget& parent) override;
  void update_controls() override;
  void tick() override;
  void draw() override;
  static void icon(const tk::Canvas& canvas, std::string_view symbol, double x, double y,
                   double size, std::string_view color);

  // The receipt step the reveal handled last; none before the first spin (counts as -1).
  std::optional<long> last_phase;
  using SpecialKey = std::tuple<int, int, long, std::string, long, bool, bool>;
  std::optional<SpecialKey> special_key;
};

}  // namespace wendral::casino
