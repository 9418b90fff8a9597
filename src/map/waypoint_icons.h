// Validated waypoint symbols and supersampled map artwork. The closed set of icons a saved
// waypoint can carry, with the labels of the picker, and each icon drawn as a small map marker.
// Stateless; any thread.
#pragma once

#include <array>
#include <opencv2/core.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace wendral::map {

// Icon key to the label shown to the user, in picker order. "dot" is the default.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 10> ICONS{{
    {"dot", "Dot"},
    {"house", "House"},
    {"star", "Star"},
    {"flag", "Flag"},
    {"tent", "Camp"},
    {"crate", "Supplies"},
    {"fuel", "Fuel"},
    {"wrench", "Repair"},
    {"danger", "Danger"},
    {"parking", "Parking"},
}};

inline constexpr std::string_view DEFAULT_ICON = "dot";
inline constexpr int WAYPOINT_IMAGE_SIZE = 34;

// The label of an icon key; none for anything that is not a key (letter case counts).
std::optional<std::string_view> icon_label(std::string_view key);

// `value` when it is a key of ICONS, else "dot" (no value, other letter case, anything else).
std::string waypoint_icon(std::string_view value);
std::string waypoint_icon(const std::optional<std::string>& value);

// The marker of an icon (normalised with waypoint_icon first) as a size x size RGBA image: a dark
// disc 28 pixels across with the icon's glyph, drawn at four times the size without blending and
// reduced with lanczos_resize. The artwork does not scale with `size`: a larger size adds a
// transparent margin, a smaller one crops the outer parts.
cv::Mat waypoint_image(std::string_view icon, int size = WAYPOINT_IMAGE_SIZE);

}  // namespace wendral::map
