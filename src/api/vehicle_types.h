// Small shared vehicle category vocabulary for snapshots, MQTT and map symbols.
//
// Every function answers with one of the eight kinds; an unknown or malformed input gives "car",
// so a vehicle is always drawn, with the generic car silhouette when its category cannot be read
// (also for peers that send a kind this program does not know). Pure; safe on any thread.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "core/json_text.h"

namespace wendral::api {

inline constexpr std::array<std::string_view, 8> VEHICLE_KINDS = {
    "car", "motorcycle", "sidecar", "atv", "bicycle", "wheelbarrow", "boat", "plane"};

// Normalised class name (case-folded, without asset path, blueprint prefix and class suffix) to
// kind.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 26> CLASS_KINDS = {{
    {"laika", "car"},
    {"wolfswagen", "car"},
    {"rager", "car"},
    {"tractor", "car"},
    {"dirtbike", "motorcycle"},
    {"cruiser", "motorcycle"},
    {"sidecarbike", "sidecar"},
    {"ris", "atv"},
    {"quad", "atv"},
    {"quad_01_a", "atv"},
    {"quad_01_b", "atv"},
    {"quad_01_c", "atv"},
    {"quad_01_d", "atv"},
    {"kinglet_duster", "plane"},
    {"kinglet_mariner", "plane"},
    {"kinglet_vehicle", "plane"},
    {"barba", "boat"},
    {"motorboat", "boat"},
    {"dinghy", "boat"},
    {"bigraft", "boat"},
    {"smallraft", "boat"},
    {"sup", "boat"},
    {"mountainbike", "bicycle"},
    {"citybike", "bicycle"},
    {"wheelbarrow_improvised", "wheelbarrow"},
    {"wheelbarrow_metal", "wheelbarrow"},
}};

// The returned views always point into VEHICLE_KINDS.

// `value` itself when it is exactly one of the kinds (case and white space count), else "car".
std::string_view vehicle_kind(std::string_view value);
std::string_view vehicle_kind(const core::Json& value);
inline std::string_view vehicle_kind(const std::string& value) {
  return vehicle_kind(std::string_view(value));
}
inline std::string_view vehicle_kind(const char* value) {
  return vehicle_kind(std::string_view(value));
}

// The kind of one of the game's vehicle class names, as received ("BPC_Quad_01_A_C",
// "/Game/.../BP_Barba.BP_Barba_C"); "car" for anything else, texts over 256 characters included.
std::string_view vehicle_class_kind(std::string_view value);
std::string_view vehicle_class_kind(const core::Json& value);
inline std::string_view vehicle_class_kind(const std::string& value) {
  return vehicle_class_kind(std::string_view(value));
}
inline std::string_view vehicle_class_kind(const char* value) {
  return vehicle_class_kind(std::string_view(value));
}

// The kind of a snapshot player entry: from its vehicle's class (or name) while `mounted` is
// exactly true, else "car".
std::string_view snapshot_vehicle_kind(const core::Json& player);

}  // namespace wendral::api
