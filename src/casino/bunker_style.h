// Bunker-only presentation. Canonical receipt symbols and payouts stay untouched: the palette,
// the shape and display name of each receipt symbol, the symbol icons and the Bunker sound cues.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "casino/casino_audio.h"
#include "host/casino_sound.h"
#include "tk/widgets.h"

namespace wendral::casino::bunker_style {

inline constexpr std::string_view BG = "#070e17";
inline constexpr std::string_view PANEL = "#122332";
inline constexpr std::string_view ACCENT = "#66f5dc";
inline constexpr std::string_view MUTED = "#8098ad";
inline constexpr std::string_view TEXT = "#e4f5ff";
inline constexpr std::string_view DIM = "#61798b";

struct Skin {
  std::string_view symbol;  // receipt symbol
  std::string_view shape;
  std::string_view name;
  std::string_view color;  // the shape's colour
};
inline constexpr std::array<Skin, 7> SKINS = {{
    {"ammo", "bolt", "Blast bolt", "#d1ddeb"},
    {"battery", "circuit", "Circuit board", "#65f5bc"},
    {"medkit", "mask", "Gas mask", "#82baff"},
    {"fuel", "reactor", "Reactor core", "#7cf4ef"},
    {"gold", "hazard", "Hazard seal", "#ffd279"},
    {"phone", "vault", "Vault", "#bfa3ff"},
    {"scatter", "keycard", "Keycard", ACCENT},
}};

// The skin of a receipt symbol; none for a symbol outside the table.
std::optional<Skin> skin(std::string_view symbol);
// The display name of a receipt symbol; none outside the table.
std::optional<std::string_view> name(std::string_view symbol);

// Draws `symbol` centred on (x, y) filling a cell of `size`. Throws core::LookupError, before any
// item is made, for a symbol outside the table (callers check with skin() first).
void icon(const tk::Canvas& canvas, std::string_view symbol, double x, double y, double size,
          const std::vector<std::string>& tags = {}, bool dim = false);

// ---- Sound cues ----

// The seven cues and their lengths in seconds.
inline constexpr std::array<std::pair<std::string_view, double>, 7> DURATIONS = {{
    {"stop", 0.07},
    {"spin", 0.32},
    {"win", 0.65},
    {"loss", 0.18},
    {"bonus", 1.35},
    {"jackpot", 1.8},
    {"tier", 0.5},
}};

// The WAV clip of a cue, synthesized once per run. Throws core::LookupError for another cue.
Clip audio(std::string_view cue);
// Queues the cue on the effects player; false (nothing queued) for a cue outside DURATIONS, a
// silent player, a full queue or no player.
bool sound(host::CasinoSound* effects, std::string_view cue);

}  // namespace wendral::casino::bunker_style
