/*
 * Checks how a Steam ID becomes a ten-digit phone number and a history path, and which shared
 * locations are accepted. Refusals are compared as text through one helper, so the wording of each
 * core::ValueError is part of what is tested. The number and the path give the same two messages:
 * one for text that is not a 17-digit ID, one for an ID outside the accepted range.
 */
#include "api/phone_address.h"

#include <gtest/gtest.h>

#include <limits>

#include "core/errors.h"
#include "core/os_calls.h"
#include "platform/scoped_environment.h"

namespace wendral::api {
namespace {

// A call that returns normally gives "(accepted)", so a missing refusal shows up as a text
// mismatch. Other exception types are not caught here and fail the test.
std::string refusal(const std::function<void()>& call) {
  try {
    call();
  } catch (const core::ValueError& error) {
    return error.what();
  }
  return "(accepted)";
}

TEST(PhoneNumber, LowThirtyTwoBitsOfPublicIndividualIdsOnly) {
  // 76561197960265729 - 76561197960265728 = 1, padded with zeros to ten digits.
  EXPECT_EQ(phone_number("76561197960265729"), "0000000001");
  EXPECT_EQ(phone_number("76561202255233023"), "4294967295");  // base + 4294967295
  const std::string linked = "A linked Steam account is required.";
  const std::string individual = "A public individual Steam account is required.";
  // The form is judged before the range. Length alone is not enough: the signed text below has 17
  // characters but only 16 digits.
  const struct {
    std::string id;
    std::string message;
  } refused[] = {
      {"76561197960265728", individual},  // account 0
      {"76561202255233024", individual},  // first ID above the range
      {"12345678901234567", individual},  // another universe or type
      {"7656119796026573", linked},       // 16 digits
      {"765611979602657290", linked},     // 18 digits
      {"+7656119796026572", linked},      // a sign
      {"76561197960265729\n", linked},    // a trailing line break
      {"", linked},
      {"7656119796026572a", linked},
  };
  for (const auto& c : refused) {
    EXPECT_EQ(refusal([&] { phone_number(c.id); }), c.message) << c.id;
  }
}

TEST(LocationPoint, NumbersWithinTenMillionOnly) {
  // The limit is inclusive on both sides, integers and floats are both read, and an extra member
  // such as "icon" is ignored.
  EXPECT_EQ(location_point(core::Json{{"x", 10000000}, {"y", -10000000.0}, {"icon", "tent"}}),
            (LocationPoint{10000000.0, -10000000.0}));
  EXPECT_EQ(location_point(core::Json{{"y", 2}, {"x", 1}}), (LocationPoint{1.0, 2.0}));
  const double inf = std::numeric_limits<double>::infinity();
  const core::Json refused[] = {
      {{"x", 10000000.5}, {"y", 0}}, {{"x", true}, {"y", 0}},
      {{"x", "12"}, {"y", 0}},       {{"x", 1}},
      {{"x", nullptr}, {"y", 0}},    {{"x", 0}, {"y", inf}},
      core::Json::array({1, 2}),     core::Json("x"),
  };
  for (const core::Json& value : refused) {
    EXPECT_EQ(refusal([&] { location_point(value); }), "Invalid shared location.") << value.dump();
  }
  // NaN compares false with every bound, so a check written only as "greater than the limit" would
  // let it through.
  EXPECT_EQ(refusal([] { location_point(std::nan(""), 0.0); }), "Invalid shared location.");
  EXPECT_EQ(refusal([] { location_point(0.0, -10000000.5); }), "Invalid shared location.");
}

TEST(HistoryPath, AccountFolderIsNamedBySteamId) {
  platform::testing::ScopedEnvironment environment;
  environment.set(core::os::HOME_VARIABLE, "/home/somebody");
  EXPECT_EQ(history_path("76561197960265729"),
            std::filesystem::path("/home/somebody/.gvl-wendral/phones/76561197960265729/"
                                  "messages.sqlite3"));
  // The ten-digit phone number is not accepted in place of the Steam ID.
  EXPECT_EQ(refusal([] { history_path("0000000001"); }), "A linked Steam account is required.");
  EXPECT_EQ(refusal([] { history_path("76561197960265728"); }),
            "A public individual Steam account is required.");
}

}  // namespace
}  // namespace wendral::api
