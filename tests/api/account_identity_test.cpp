/*
 * Checks how an account reply becomes a PlayerIdentity, from the reading of single JSON values up
 * to the whole reply. The cases are JSON text turned into values by json(); reply() wraps a Player
 * object in an account that passes the earlier checks. failure() runs the path a caller takes,
 * wendral_discord_id first and its result into player_identity, and folds the outcome into a
 * message and a retryable flag. Many replies hold more than one fault, so the expected message
 * also fixes the order of the checks.
 */
#include "api/account_identity.h"

#include <gtest/gtest.h>

#include <string>
#include <unordered_set>

namespace wendral::api {
namespace {

core::Json json(const std::string& text) { return core::Json::parse(text); }

TEST(NormalizedBool, Readings) {
  // Text is read without regard to case or surrounding spaces, so "TRUE " and " 1" count as true.
  for (const char* yes : {"true", "1", R"("TRUE ")", R"(" 1")"})
    EXPECT_EQ(normalized_bool(json(yes)), true) << yes;
  for (const char* no : {"false", "0", R"("False")", R"("0")"})
    EXPECT_EQ(normalized_bool(json(no)), false) << no;
  // No reading is a third outcome, distinct from false: the number 2 and the float 1.0 give
  // nullopt although both are truthy in many languages.
  for (const char* other : {R"("yes")", "2", "1.0", "null", "[]", "{}"}) {
    EXPECT_EQ(normalized_bool(json(other)), std::nullopt) << other;
  }
}

TEST(Identifier, DigitsAboveZero) {
  // Numbers must be JSON integers above zero: 3.0 fails for being a float, true for being a
  // boolean. Text may hold digits alone, so a sign or a letter rejects it.
  for (const char* bad :
       {"0", R"("0")", R"("-5")", R"("12a")", "true", "3.0", "-5", "null", R"("")"}) {
    EXPECT_EQ(identifier(json(bad)), std::nullopt) << bad;
  }
  EXPECT_EQ(identifier(json(R"(" 123 ")")), "123");
  EXPECT_EQ(identifier(json("123")), "123");
  // An identifier is text, not a number: leading zeros survive, so "007" and "7" are different
  // identifiers.
  EXPECT_EQ(identifier(json(R"("007")")), "007");
  // This value lies above 2^53, where doubles are 16 apart, so a detour through a double would
  // change its last digits.
  EXPECT_EQ(identifier(json("76561198000000001")), "76561198000000001");
}

// Both arguments are pasted in as raw JSON, so extra has to bring its own leading comma, as in `,
// "role_ids": [5]`.
std::string reply(const std::string& player, const std::string& extra = "") {
  return R"({"isActive": true, "discord_id": "123", "Player": )" + player + extra + "}";
}

const std::string LINKED = R"({"IsLinked": true, "SteamID": "76561198000000001", "SquadID": 9})";

// Success comes back as an empty message with false, so a table row can expect "no error" in the
// same form as an error. Both calls sit inside the try because either step may be the one that
// refuses the reply.
std::pair<std::string, bool> failure(const std::string& text) {
  try {
    const core::Json payload = json(text);
    player_identity(payload, wendral_discord_id(payload));
  } catch (const IdentityError& error) {
    return {error.what(), error.retryable()};
  }
  return {"", false};
}

TEST(PlayerIdentityFromReply, ChecksInOrder) {
  const std::pair<std::string, bool> inactive{"Your Wendral account is inactive or unavailable.",
                                              false};
  const std::pair<std::string, bool> no_discord{
      "The account service did not include a valid Discord ID.", true};
  const std::pair<std::string, bool> not_linked{
      "No linked Steam account was found for your Discord account.", true};
  const std::pair<std::string, bool> mismatch{
      "The linked player does not match your Discord account.", true};
  const std::pair<std::string, bool> no_steam{
      "Your Discord account does not have a valid linked SteamID.", true};
  // Rows follow the order of the checks: activity, Discord ID, link, match, SteamID. A row for a
  // later check passes the earlier ones, as "TRUE " does before the Discord ID "0" is refused.
  // "0123" does not match "123" because identifiers are compared as text. The three bad SteamIDs
  // have 16 digits, 18 digits, and 17 digits with another prefix. A null DiscordID counts as
  // absent, so the last row succeeds.
  const struct {
    std::string reply;
    std::pair<std::string, bool> expected;
  } cases[] = {
      {"[]", inactive},
      {"null", inactive},
      {R"({"isActive": "yes", "discord_id": 1})", inactive},
      {R"({"isActive": 2, "discord_id": 1})", inactive},
      {R"({"isActive": 1.0, "discord_id": 1})", inactive},
      {R"({"discord_id": 1})", inactive},
      {R"({"isActive": "TRUE ", "discord_id": "0"})", no_discord},
      {R"({"isActive": 1, "discord_id": true})", no_discord},
      {R"({"isActive": true, "discord_id": 5})", not_linked},
      {reply(R"({"IsLinked": "no", "SteamID": "76561198000000001"})"), not_linked},
      {reply(R"({"IsLinked": true, "DiscordID": "0123", "SteamID": "76561198000000001"})"),
       mismatch},
      {reply(R"({"IsLinked": true, "DiscordID": 123, "SteamID": 7656119800000000})"), no_steam},
      {reply(R"({"IsLinked": true, "SteamID": 765611980000000012})"), no_steam},
      {reply(R"({"IsLinked": true, "SteamID": "76661198000000001"})"), no_steam},
      {reply(R"({"IsLinked": true, "DiscordID": null, "SteamID": 76561198000000001})"),
       {"", false}},
  };
  for (const auto& c : cases) EXPECT_EQ(failure(c.reply), c.expected) << c.reply;
}

TEST(PlayerIdentityFromReply, FieldsAndRoles) {
  // The number 5 and the text "5" become the same identifier and " 6 " is trimmed, so three
  // entries leave two role IDs. Role names keep their order and their duplicates.
  const core::Json payload = json(reply(
      LINKED, R"(, "role_ids": [5, " 6 ", "5"], "role_names": ["Médic", "Driver", "Driver"])"));
  const PlayerIdentity identity = player_identity(payload, wendral_discord_id(payload));
  EXPECT_EQ(identity.discord_id, "123");
  EXPECT_EQ(identity.steam_id, "76561198000000001");
  EXPECT_EQ(identity.squad_id, "9");
  EXPECT_EQ(identity.role_ids, (std::set<std::string>{"5", "6"}));
  EXPECT_EQ(identity.role_names, (std::vector<std::string>{"Médic", "Driver", "Driver"}));
  // A squad ID that is no identifier is left empty and does not fail the sign-in, unlike a bad
  // SteamID.
  EXPECT_EQ(player_identity(
                json(reply(R"({"IsLinked": 1, "SteamID": "76561198000000001", "SquadID": "abc"})")),
                "123")
                .squad_id,
            std::nullopt);
}

// A list is taken whole or not at all, so one unreadable entry costs the valid ones beside it too.
TEST(AccountRoles, OneBadEntryDropsTheList) {
  const auto roles = [](const std::string& members) {
    return account_roles(json("{" + members + "}"));
  };
  core::Json many = core::Json::array();
  // 256 entries are the most a list may have; the 257th empties it, and the list is not cut down
  // to the first 256.
  for (int i = 1; i <= 256; ++i) many.push_back(i);
  EXPECT_EQ(account_roles(core::Json{{"role_ids", many}}).role_ids.size(), 256u);
  many.push_back(257);
  EXPECT_TRUE(account_roles(core::Json{{"role_ids", many}}).role_ids.empty());
  // The second entry has 23 digits and is refused; the 22 digits in the next check are the longest
  // accepted.
  EXPECT_TRUE(roles(R"("role_ids": [1, "12345678901234567890123"])").role_ids.empty());
  EXPECT_EQ(roles(R"("role_ids": [1, "1234567890123456789012"])").role_ids.size(), 2u);
  EXPECT_TRUE(roles(R"("role_ids": [1, true])").role_ids.empty());
  EXPECT_TRUE(roles(R"("role_ids": "1")").role_ids.empty());
  EXPECT_TRUE(roles(R"("role_names": ["a", ""])").role_names.empty());
  // Names may have up to 120 characters: 121 drop the list, "a" included, while 120 pass below.
  EXPECT_TRUE(
      roles(R"("role_names": ["a", ")" + std::string(121, 'x') + R"("])").role_names.empty());
  EXPECT_EQ(roles(R"("role_names": [")" + std::string(120, 'x') + R"("])").role_names.size(), 1u);
  // Control characters are refused in names, both the tab and DEL (U+007F), which lies above the
  // usual range below U+0020.
  EXPECT_TRUE(roles(R"("role_names": ["a\tb"])").role_names.empty());
  EXPECT_TRUE(roles(R"("role_names": ["a\u007fb"])").role_names.empty());
}

// Two values with the same Discord ID and SteamID are the same player. The hash has to leave out
// the same fields as the comparison, or equal values could land in different buckets and the set
// would keep both.
TEST(PlayerIdentityValue, EqualityIgnoresSquadAndRoles) {
  const PlayerIdentity a{"1", "76561198000000001", "4", {"9"}, {"x"}};
  const PlayerIdentity b{"1", "76561198000000001", std::nullopt, {}, {}};
  EXPECT_EQ(a, b);
  EXPECT_EQ(std::hash<PlayerIdentity>{}(a), std::hash<PlayerIdentity>{}(b));
  EXPECT_EQ(std::unordered_set<PlayerIdentity>({a, b}).size(), 1u);
}

}  // namespace
}  // namespace wendral::api
