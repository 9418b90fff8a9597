/*
 * Checks how the SOS alert choice is stored for one player and how the server is asked to confirm
 * it. The fixture's preferences object writes a single JSON file in a temporary folder, and the
 * tests damage or block that file to see which refusal text comes back and whether the old choice
 * survives. The last test calls enable_helper against a loopback server and reads the requests it
 * recorded.
 */
#include "features/sos_preferences.h"

#include <gtest/gtest.h>

#include <set>

#include "bank/bank_test_support.h"
#include "support/temp_dir.h"

namespace wendral::features {
namespace {

using core::Json;
using test_support::HttpReply;

const std::string UNREADABLE =
    "Could not read your saved SOS alert setting. Choose the setting again to save it.";

// Turns the exception a call throws into its text. A call that throws nothing gives an empty
// string, so comparing with a real message also fails when no refusal came.
template <typename Call>
std::string refusal(Call call) {
  try {
    call();
  } catch (const std::exception& error) {
    return error.what();
  }
  return "";
}

class SosPreferenceFile : public ::testing::Test {
 protected:
  std::vector<std::string> folder_names() {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
      names.push_back(entry.path().filename().string());
    return names;
  }
  // Members are built in declaration order: file needs dir, and preferences needs file.
  test_support::TempDir dir{"sos-preferences"};
  std::filesystem::path file = dir / "sos_preferences.json";
  SosPreferences preferences{file};
  std::optional<api::PlayerIdentity> player = bank::testing::identity();
};

TEST_F(SosPreferenceFile, SavesTheCompactDocumentAndLoadsIt) {
  EXPECT_FALSE(preferences.load(player));
  preferences.save(player, true);
  EXPECT_EQ(
      test_support::read_text_file(file),
      R"({"version":1,"discord_id":"123","steam_id":"76561198000000001","receive_alerts":true})");
  EXPECT_TRUE(preferences.load(player));
  // Another account's file counts as nothing saved.
  EXPECT_FALSE(preferences.load(bank::testing::identity("999")));
  EXPECT_EQ(folder_names(), std::vector<std::string>{"sos_preferences.json"});
}

TEST_F(SosPreferenceFile, RefusalsAndDamagedFiles) {
  EXPECT_EQ(refusal([&] { preferences.load(std::nullopt); }),
            "Sign in before changing SOS alerts.");
  // Both arguments are wrong here, a missing player and an int instead of a bool, and the text
  // about the choice wins. The choice is therefore checked before the sign-in.
  EXPECT_EQ(refusal([&] { preferences.save(std::nullopt, 1); }),
            "Choose whether to receive SOS alerts.");
  EXPECT_EQ(refusal([&] { preferences.save(std::nullopt, true); }),
            "Sign in before changing SOS alerts.");

  // This document is 85 bytes long, so 4,011 spaces bring it to 4,096. Trailing spaces are valid
  // JSON, which leaves the size as the only difference between the next two loads.
  const std::string valid =
      R"({"version":1,"discord_id":"123","steam_id":"76561198000000001","receive_alerts":true})";
  // Exactly 4,096 bytes are read; one more is refused unread.
  test_support::write_text_file(file, valid + std::string(4096 - valid.size(), ' '));
  EXPECT_TRUE(preferences.load(player));
  test_support::write_text_file(file, valid + std::string(4097 - valid.size(), ' '));
  EXPECT_EQ(refusal([&] { preferences.load(player); }), UNREADABLE);
  // A damaged file is refused, not treated as nothing saved, which would make load return false.
  for (
      const std::string& damaged :
      {std::string(""), std::string("\xff\xfe"), std::string("[]"),
       std::string(
           R"({"version":2,"discord_id":"123","steam_id":"76561198000000001","receive_alerts":true})"),
       std::string(
           R"({"version":1,"discord_id":"123","steam_id":"76561198000000001","receive_alerts":"true"})")}) {
    test_support::write_text_file(file, damaged);
    EXPECT_EQ(refusal([&] { preferences.load(player); }), UNREADABLE) << damaged;
  }
}

TEST_F(SosPreferenceFile, AFailedSaveKeepsTheOldFileAndLeavesNoTemporaryFile) {
  preferences.save(player, true);
  // A folder where the file should be makes the rename fail.
  const std::filesystem::path blocked = dir / "blocked.json";
  // The inner folder keeps blocked.json from being empty, so a rename cannot replace it.
  std::filesystem::create_directories(blocked / "inside");
  EXPECT_EQ(refusal([&] { SosPreferences(blocked).save(player, false); }),
            "Could not save your SOS alert setting on this computer. Try again shortly.");
  EXPECT_TRUE(preferences.load(player));
  for (const std::string& name : folder_names())
    EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
}

TEST(SosHelperRegistration, ConfirmedOnlyByTheServersValue) {
  bank::testing::BankServer bank;
  const api::PlayerIdentity player = bank::testing::identity();
  const std::string path = "/api/v2/wendral/sos/preferences";
  bank.server.reply("PUT", path, HttpReply::json(R"({"receive_alerts": true})"));
  enable_helper(bank.access(), player);
  enable_helper(bank.access(), player);
  // A set merges equal keys, so two entries prove that each call made a key of its own. A missing
  // header would be stored as an empty string, which sorts first and would fail the length check
  // on begin().
  std::set<std::string> keys;
  for (const auto& request : bank.server.requests()) {
    if (request.method != "PUT") continue;
    EXPECT_EQ(request.body, R"({"receive_alerts": true})");
    keys.insert(request.header("Idempotency-Key").value_or(""));
  }
  EXPECT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys.begin()->size(), 32u);

  HttpReply limited = HttpReply::json("{}", 429);
  limited.headers = {{"Retry-After", "30"}};
  // Each row holds the reply, then the expected status and delay. The first two replies are no
  // HTTP errors, so the error carries no status; the redirect is reported as 302 and not followed.
  const std::vector<std::tuple<HttpReply, std::optional<int>, std::optional<double>>> failures = {
      {HttpReply::json(R"({"receive_alerts": false})"), std::nullopt, std::nullopt},
      {HttpReply::text("<html>"), std::nullopt, std::nullopt},
      {limited, 429, 30.0},
      {HttpReply::text("", 302), 302, std::nullopt},
  };
  for (const auto& [reply, status, delay] : failures) {
    bank.server.reply("PUT", path, reply);
    try {
      enable_helper(bank.access(), player);
      // Reached only if enable_helper returns normally, which would mean it took a bad reply as a
      // confirmation.
      ADD_FAILURE();
    } catch (const api::WendralError& error) {
      EXPECT_STREQ(error.what(), "Could not connect to SOS alerts.");
      EXPECT_EQ(error.status(), status);
      EXPECT_EQ(error.retry_after(), delay);
    }
  }
}

}  // namespace
}  // namespace wendral::features
