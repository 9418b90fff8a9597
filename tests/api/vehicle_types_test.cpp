#include "api/vehicle_types.h"

#include <gtest/gtest.h>

#include <string>

namespace wendral::api {
namespace {

core::Json json(const char* text) { return core::Json::parse(text); }

TEST(VehicleKind, OnlyExactKindsPassOthersAreCar) {
  EXPECT_EQ(vehicle_kind(json(R"("plane")")), "plane");
  EXPECT_EQ(vehicle_kind(std::string_view("wheelbarrow")), "wheelbarrow");
  for (const char* other : {R"("Plane")", R"(" boat")", R"("truck")", R"("")", "null", "3"}) {
    EXPECT_EQ(vehicle_kind(json(other)), "car") << other;
  }
}

TEST(VehicleClassKind, NormalisesPathPrefixSuffixAndCase) {
  const struct {
    std::string input;
    std::string_view kind;
  } cases[] = {
      {"BPC_Laika_C", "car"},
      {"/Game/Vehicles/Quad/BP_Quad_01_A.BP_Quad_01_A_C", "atv"},
      {"BPC_Kinglet_Duster_C_2", "plane"},
      {"BP_Dirtbike_C", "motorcycle"},
      {" bpc_SidecarBike ", "sidecar"},
      {"BPC_SUP_C", "boat"},
      {"CityBike_C_12", "bicycle"},
      {"Wheelbarrow_Metal", "wheelbarrow"},
      {"ris", "atv"},
      {"BP_BPC_Quad", "car"},        // only one prefix is removed
      {"Quad_C_C", "car"},           // only one suffix is removed
      {"BPC_Quad_01_A_C_x", "car"},  // the suffix must end the text
      {"BP_Quad.", "car"},           // nothing after the last "."
      {"quad_01_c", "atv"},          // a row that itself ends like a suffix
      {std::string(250, 'x') + "BP_Kinglet_Duster_C", "car"},  // over 256 characters
  };
  for (const auto& c : cases) EXPECT_EQ(vehicle_class_kind(c.input), c.kind) << c.input;

  EXPECT_EQ(vehicle_class_kind(std::string(255, '.') + "x"), "car");
  EXPECT_EQ(vehicle_class_kind(std::string(252, '.') + "ris"), "atv");  // 255 characters
  EXPECT_EQ(vehicle_class_kind(std::string(253, '.') + "ris"), "atv");  // exactly 256
  EXPECT_EQ(vehicle_class_kind(json("null")), "car");
  EXPECT_EQ(vehicle_class_kind(json("12")), "car");
}

TEST(SnapshotVehicleKind, NeedsExactlyMountedAndReadsClassThenName) {
  const char* plane = R"({"class": "BPC_Kinglet_Mariner_C"})";
  const auto entry = [&](const char* mounted, const char* vehicle) {
    std::string text = std::string("{\"vehicle\": ") + vehicle;
    if (mounted) text += std::string(", \"mounted\": ") + mounted;
    return json((text + "}").c_str());
  };
  EXPECT_EQ(snapshot_vehicle_kind(entry("true", plane)), "plane");
  EXPECT_EQ(snapshot_vehicle_kind(entry("1", plane)), "car");
  EXPECT_EQ(snapshot_vehicle_kind(entry(R"("true")", plane)), "car");
  EXPECT_EQ(snapshot_vehicle_kind(entry(nullptr, plane)), "car");
  EXPECT_EQ(snapshot_vehicle_kind(entry("true", R"({"class": "", "name": "BP_Barba_C"})")), "boat");
  EXPECT_EQ(snapshot_vehicle_kind(entry("true", R"({"class": 7, "name": "BP_Barba_C"})")), "car");
  EXPECT_EQ(snapshot_vehicle_kind(entry("true", "null")), "car");
}

}  // namespace
}  // namespace wendral::api
