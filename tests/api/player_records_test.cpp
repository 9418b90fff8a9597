/*
 * Checks how a players snapshot in JSON becomes an ordered map of player records. The helpers
 * assemble entries as JSON text, which goes either through parse_players as a whole snapshot or
 * through player_record as a single entry. With a tracked ID the result is that player followed by
 * eligible squadmates; without one it holds every usable entry. Later tests take one part of an
 * entry at a time: squad fields, position and heading, and flight data. The last test covers
 * squad_reference, which carries an earlier squad ID over when a snapshot says nothing about it.
 */
#include "api/player_records.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/api_json.h"

namespace wendral::api {
namespace {

core::Json json(const std::string& text) { return core::Json::parse(text); }

// Differs from PHONE_OFF only in usageRate, so a different outcome between the two comes from the
// phone state alone.
const std::string PHONE_ON =
    R"([{"phone": {"batteryInstalled": true, "batteryPercent": 70, "usageRate": 1}}])";
const std::string PHONE_OFF =
    R"([{"phone": {"batteryInstalled": true, "batteryPercent": 70, "usageRate": 0}}])";

// A usable, online, squad-12 entry; `extra` members are appended and override nothing.
std::string entry(const std::string& user_id, const std::string& extra = "",
                  const std::string& phone = PHONE_ON) {
  // user_id is pasted in as raw JSON: 7 makes a number, a quoted "8" makes a text, and a bare NaN
  // is possible too.
  std::string text = R"({"userId": )" + user_id + R"(, "location": {"x": 10, "y": 20})" +
                     R"(, "inventoryItems": )" + phone;
  if (!extra.empty()) text += ", " + extra;
  return text + "}";
}

const std::string ONLINE_SQUAD =
    R"("isLoggedIn": true, "squadLookupComplete": true, "squad": {"squadId": 12, "rank": 2})";

// The text must be standard JSON, so the test with NaN and Infinity assembles its snapshot itself
// and parses it with parse_api_json.
core::Json snapshot(const std::vector<std::string>& entries) {
  std::string text = R"({"players": [)";
  for (std::size_t i = 0; i < entries.size(); ++i) text += (i ? ", " : "") + entries[i];
  return json(text + "]}");
}

// Keeps the order of iteration, so comparing the result checks the order of the players as well as
// who is present.
std::vector<std::string> keys(const PlayerMap& players) {
  std::vector<std::string> result;
  for (const auto& [key, record] : players) result.push_back(key);
  return result;
}

TEST(ParsePlayers, MalformedSnapshotsGiveNothing) {
  for (const char* text : {"[]", R"({"players": {}})", R"({"players": null})", "null"}) {
    EXPECT_TRUE(parse_players(json(text)).empty()) << text;
    EXPECT_TRUE(parse_players(json(text), "7").empty()) << text;
    // A malformed snapshot yields no players but keeps the previous squad reference, so one bad
    // message does not look like leaving the squad.
    EXPECT_EQ(squad_reference(json(text), "7", "prev"), "prev") << text;
  }
}

TEST(ParsePlayers, WithoutTrackedIdEveryUsableEntryLaterWins) {
  // The second entry of user 7 has no location: the first record stays.
  auto players = parse_players(snapshot(
      {entry("7", R"("profileName": "First")"), R"({"userId": 7, "profileName": "Second"})"}));
  ASSERT_EQ(players.size(), 1u);
  EXPECT_EQ(players.find("7")->name, "First");

  // Two usable entries: the later record, in the key's first place.
  players = parse_players(snapshot({entry("7", R"("profileName": "First")"), entry(R"("8")"),
                                    entry("7", R"("profileName": "Second")")}));
  // The numeric ID 7 and the text ID "8" both end up as text keys.
  EXPECT_EQ(keys(players), (std::vector<std::string>{"7", "8"}));
  EXPECT_EQ(players.find("7")->name, "Second");

  // A phone that is off still gives a record; nobody is a squadmate here.
  players = parse_players(snapshot({entry("9", "", PHONE_OFF)}));
  // find gives a null pointer for an absent key, so this must stop the test before the
  // dereferences below.
  ASSERT_NE(players.find("9"), nullptr);
  EXPECT_FALSE(players.find("9")->phone_on);
  EXPECT_EQ(players.find("9")->phone_state, PhoneState::phone_off);
  EXPECT_FALSE(players.find("9")->is_squadmate);
  EXPECT_EQ(players.find("9")->name, "9");  // no profileName: the user ID text
}

// A non-finite number where a user ID or profile name is read costs only that entry (or only
// the name): the initial snapshot is read as the server wrote it, NaN and Infinity included.
TEST(ParsePlayers, NonFiniteIdentityValuesNeverThrow) {
  struct Case {
    std::string bad_entry;
    // The keys expected without a tracked ID. With "8" tracked the answer is the same in each
    // case, so it needs no column.
    std::vector<std::string> keys;
  };
  // The -Infinity entry is online and in squad 12, so it would join player 8 as a squadmate if its
  // ID were usable. A list as ID is kept as its JSON text, in which NaN is written as null.
  for (const Case& c : {
           Case{entry("NaN"), {"8"}},
           Case{entry("-Infinity", ONLINE_SQUAD), {"8"}},
           Case{entry("[1, NaN]"), {"[1,null]", "8"}},
           Case{entry("9", R"("profileName": NaN)"), {"9", "8"}},
       }) {
    // NonFiniteLiterals::numbers keeps NaN and Infinity as numbers, so the readers of IDs and
    // names really meet non-finite values.
    const core::Json players_snapshot = parse_api_json(
        R"({"players": [)" + c.bad_entry + ", " + entry("8", ONLINE_SQUAD) + "]}",
        NonFiniteLiterals::numbers);
    EXPECT_EQ(keys(parse_players(players_snapshot)), c.keys) << c.bad_entry;
    EXPECT_EQ(keys(parse_players(players_snapshot, "8")), (std::vector<std::string>{"8"}))
        << c.bad_entry;
    EXPECT_EQ(squad_reference(players_snapshot, "8", "prev"), "12") << c.bad_entry;
  }
  // Parsed in the default mode this time; the name has to fall back to the user ID here as well.
  const core::Json named =
      parse_api_json(R"({"players": [)" + entry("9", R"("profileName": NaN)") + "]}");
  EXPECT_EQ(parse_players(named).find("9")->name, "9");
}

// Player 1 stands last in the snapshot but comes out first; squadmates follow in snapshot order. A
// missing isLoggedIn shuts a squadmate out (3), but a missing squadLookupComplete does not (5).
// "012" and 12 match because squad IDs are normalized before they are compared.
TEST(ParsePlayers, TrackedPlayerFirstAndOnlyEligibleSquadmates) {
  const auto players = parse_players(
      snapshot({
          entry("2", ONLINE_SQUAD),                                                // admitted
          entry("3", R"("squadLookupComplete": true, "squad": {"squadId": 12})"),  // no isLoggedIn
          entry("4", ONLINE_SQUAD, PHONE_OFF),                                     // phone off
          entry("5", R"("isLoggedIn": true, "squad": {"squadId": "012"})"),  // same squad as 12
          entry("6", R"("isLoggedIn": true, "squad": {"squadId": 13})"),     // other squad
          entry("8", R"("isLoggedIn": true, "squad": {"squadId": 12, "squadAmbiguous": true})"),
          entry("1", ONLINE_SQUAD, PHONE_OFF),  // tracked, phone off
      }),
      "1");
  EXPECT_EQ(keys(players), (std::vector<std::string>{"1", "2", "5"}));
  // The phone rule that drops player 4 does not apply to the tracked player, who is also not
  // marked as a squadmate.
  EXPECT_FALSE(players.find("1")->phone_on);
  EXPECT_FALSE(players.find("1")->is_squadmate);
  EXPECT_TRUE(players.find("2")->is_squadmate);
}

// Two snapshots here append a member that ONLINE_SQUAD already holds. The last duplicate counts in
// the parsed object, so isLoggedIn and squadLookupComplete end up false.
TEST(ParsePlayers, TrackedEntrySelection) {
  // Logged out, or no usable location: nothing at all, squadmates included.
  EXPECT_TRUE(parse_players(snapshot({entry("2", ONLINE_SQUAD),
                                      entry("1", ONLINE_SQUAD + R"(, "isLoggedIn": false)")}),
                            "1")
                  .empty());
  // The tracked entry is online and in squad 12 but has no location. Player 2 must not appear
  // without the player whose squad admits them.
  EXPECT_TRUE(
      parse_players(snapshot({entry("2", ONLINE_SQUAD),
                              R"({"userId": 1, "isLoggedIn": true, "squad": {"squadId": 12}})"}),
                    "1")
          .empty());
  // The last entry of the tracked user lacks a location: the earlier one is used.
  const auto players = parse_players(snapshot({entry("1", R"("profileName": "Early")"),
                                               R"({"userId": "1", "profileName": "Late"})"}),
                                     "1");
  // Neither entry carries isLoggedIn: for the tracked player only an explicit false hides the
  // record, unlike for squadmates. The IDs 1 and "1" name the same user.
  ASSERT_EQ(players.size(), 1u);
  EXPECT_EQ(players.find("1")->name, "Early");
  // An incomplete squad lookup of the tracked entry: only the tracked record.
  EXPECT_EQ(
      parse_players(snapshot({entry("2", ONLINE_SQUAD),
                              entry("1", ONLINE_SQUAD + R"(, "squadLookupComplete": false)")}),
                    "1")
          .size(),
      1u);
  // Squad "abc" on both sides is the same squad.
  EXPECT_EQ(
      parse_players(snapshot({entry("2", R"("isLoggedIn": true, "squad": {"squadId": "abc"})"),
                              entry("1", R"("squad": {"squadId": " abc "})")}),
                    "1")
          .size(),
      2u);
}

TEST(SquadFields, ReadableRankAndIdentity) {
  // Supplies both flags as true, so the outcome depends on the squad object alone.
  const auto record_of = [](const std::string& extra) {
    return player_record(
        json(entry("1", R"("isLoggedIn": true, "squadLookupComplete": true, )" + extra)));
  };
  auto record = record_of(R"("squad": {"squadId": 12, "rank": 4})");
  EXPECT_TRUE(record->squad_readable);
  EXPECT_EQ(record->squad_rank, 4);
  EXPECT_EQ(record->squad_id, "12");
  // Ranks 0 and 5 lie just outside the accepted range, while 4 above is still inside. Text and
  // booleans are not converted.
  for (const char* rank : {"0", "5", R"("2")", "true"}) {
    record = record_of(std::string(R"("squad": {"squadId": 12, "rank": )") + rank + "}");
    EXPECT_FALSE(record->squad_readable) << rank;
    // A bad rank voids the ID and the rank together, so a record never shows half a squad. Only
    // the navigation hint still points to squad 12.
    EXPECT_EQ(record->squad_id, std::nullopt);
    EXPECT_EQ(record->squad_rank, std::nullopt);
    EXPECT_EQ(record->squad_navigation, SquadNavigation::squad("12")) << rank;
  }
  // Here 0 is an ID like any other; it is the navigation hint that reads 0 as having no squad.
  EXPECT_EQ(entry_squad_id(json(R"({"squad": {"squadId": 0}})")), "0");
  EXPECT_EQ(entry_squad_id(json(R"({"squad": {"squadId": " "}})")), std::nullopt);
  // Blanks are trimmed and leading zeros dropped, which makes " 012 " equal to the number 12.
  EXPECT_EQ(entry_squad_id(json(R"({"squad": {"squadId": " 012 "}})")), "12");
  // A float is refused even when its value is whole.
  EXPECT_EQ(entry_squad_id(json(R"({"squad": {"squadId": 12.0}})")), std::nullopt);
  EXPECT_EQ(entry_squad_id(json(R"({"squad": {"squadId": 1}, "squadLookupComplete": false})")),
            std::nullopt);
}

// The hint separates "has no squad" from "cannot tell". It needs both flags present and true,
// whereas entry_squad_id accepts an entry without squadLookupComplete.
TEST(SquadFields, NavigationHint) {
  const std::string base = R"("isLoggedIn": true, "squadLookupComplete": true)";
  // A null squad, an empty or missing squadId and numbers up to 0 mean no squad. A missing squad
  // member, letters, fractions, booleans and an ambiguous squad leave the answer unknown.
  const struct {
    std::string members;
    SquadNavigation hint;
  } cases[] = {
      {R"("squadLookupComplete": true, "squad": {"squadId": 7})", SquadNavigation::unknown()},
      {base + R"(, "squad": null)", SquadNavigation::no_squad()},
      {base + R"(, "squad": {"squadId": 0})", SquadNavigation::no_squad()},
      {base + R"(, "squad": {"squadId": -4})", SquadNavigation::no_squad()},
      {base + R"(, "squad": {"squadId": ""})", SquadNavigation::no_squad()},
      {base + R"(, "squad": {})", SquadNavigation::no_squad()},
      {base + R"(, "squad": {"squadId": "7"})", SquadNavigation::squad("7")},
      {base + R"(, "squad": {"squadId": " 7 "})", SquadNavigation::squad("7")},
      {base + R"(, "squad": {"squadId": "x"})", SquadNavigation::unknown()},
      {base + R"(, "squad": {"squadId": 7.5})", SquadNavigation::unknown()},
      {base + R"(, "squad": {"squadId": true})", SquadNavigation::unknown()},
      {base, SquadNavigation::unknown()},
      {R"("isLoggedIn": true, "squad": {"squadId": 7})", SquadNavigation::unknown()},
      {base + R"(, "squadAmbiguous": true, "squad": {"squadId": 7})", SquadNavigation::unknown()},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(entry_squad_navigation(json("{" + c.members + "}")), c.hint) << c.members;
  }
}

// The vehicle location is tried first when mounted, then location, then characterLocation. A
// candidate with an unusable value is passed over as a whole, and without a usable one there is no
// record.
TEST(Coordinates, CandidatesInOrder) {
  const auto record_of = [](const std::string& members) {
    return player_record(json(R"({"userId": 1, )" + members + "}"));
  };
  // Mounted with a usable vehicle location: vehicle position and heading.
  auto record = record_of(
      R"("mounted": true, "vehicle": {"location": {"x": 5, "y": 6, "rotation": {"yaw": 30}}},
                             "location": {"x": 1, "y": 2, "rotation": {"yaw": 90}})");
  // Position and heading come from the same candidate: (5, 6) with yaw 30, not the character's 90.
  EXPECT_EQ((std::pair{record->x, record->y}), (std::pair{5.0, 6.0}));
  EXPECT_EQ(record->yaw, 30.0);
  EXPECT_TRUE(record->yaw_readable);
  // The vehicle has no location: the character's place, its heading not trusted.
  record = record_of(
      R"("mounted": true, "vehicle": {}, "location": {"x": 1, "y": 2, "rotation": {"yaw": 90}})");
  EXPECT_EQ(record->x, 1.0);
  EXPECT_FALSE(record->yaw_readable);
  // Not mounted, location without x: the character location.
  record = record_of(R"("location": {"y": 2}, "characterLocation": {"x": 3, "y": 4})");
  EXPECT_EQ(record->x, 3.0);
  // Numeric text is accepted; null or letters skip the candidate.
  record = record_of(R"("location": {"x": "1200.5", "y": 2})");
  EXPECT_EQ(record->x, 1200.5);
  // No other candidate is left after the null, so the whole record is missing, not just its x.
  EXPECT_FALSE(player_record(json(R"({"userId": 1, "location": {"x": null, "y": 2}})")));
  EXPECT_FALSE(player_record(json(R"({"userId": 1, "location": {"x": "abc", "y": 2}})")));
  // Rotation without yaw: 0, not readable. Yaw null skips. Yaw as text: used, not readable.
  record = record_of(R"("location": {"x": 1, "y": 2, "rotation": {"pitch": 3}})");
  EXPECT_EQ(record->yaw, 0.0);
  EXPECT_FALSE(record->yaw_readable);
  // A null yaw spoils the location even though x and y are fine; a yaw that is merely absent does
  // not.
  EXPECT_FALSE(player_record(
      json(R"({"userId": 1, "location": {"x": 1, "y": 2, "rotation": {"yaw": null}}})")));
  record = record_of(R"("location": {"x": 1, "y": 2, "rotation": {"yaw": "90"}})");
  EXPECT_EQ(record->yaw, 90.0);
  EXPECT_FALSE(record->yaw_readable);
  // mounted 1: truthy for the position, but not a boolean and no vehicle kind.
  record = record_of(
      R"("mounted": 1, "vehicle": {"class": "BPC_Kinglet_Duster_C", "location": {"x": 5, "y": 6}},
                        "location": {"x": 1, "y": 2})");
  EXPECT_EQ(record->x, 5.0);
  EXPECT_TRUE(record->mounted);
  EXPECT_FALSE(record->mounted_readable);
  // The same class counts as "plane" in the flight tests, where mounted is the boolean true.
  EXPECT_EQ(record->vehicle_kind, "car");
  EXPECT_FALSE(record->vehicle_id);
}

// The character location (1, 2) is a fallback: a record exists even when the plane's own location
// is unusable, so the tests can look at its flight fields. vehicle_extra replaces the default
// entityId, it does not add to it.
std::string plane(const std::string& location,
                  const std::string& vehicle_extra = R"("entityId": 44)") {
  return R"({"userId": 1, "mounted": true, "location": {"x": 1, "y": 2},
             "vehicle": {"class": "BPC_Kinglet_Duster_C", )" +
         vehicle_extra + R"(, "location": )" + location + "}}";
}

TEST(FlightState, AttitudeOnlyFromThePlaneItself) {
  auto record = player_record(json(plane(
      R"({"x": 5, "y": 6, "z": 5000, "rotation": {"pitch": 190, "roll": -180, "yaw": 10}})")));
  EXPECT_EQ(record->z, 5000.0);
  // Angles are wrapped into -180 up to, but not including, 180: 190 - 360 = -170, while -180 stays
  // as it is.
  EXPECT_EQ(record->pitch, -170.0);
  EXPECT_EQ(record->roll, -180.0);
  EXPECT_TRUE(record->attitude_readable);
  EXPECT_EQ(record->vehicle_id, "44");
  EXPECT_EQ(record->vehicle_kind, "plane");
  record = player_record(json(
      plane(R"({"x": 5, "y": 6, "z": 1, "rotation": {"pitch": 180, "roll": 540, "yaw": 0}})")));
  // The upper end wraps too: 180 - 360 = -180, and 540 - 720 = -180.
  EXPECT_EQ(record->pitch, -180.0);
  EXPECT_EQ(record->roll, -180.0);

  // One unusable value drops the flight data as a group: with z as text, the valid pitch 1 is
  // dropped as well. Numeric text is good enough for x and y, but not for z. The third location
  // has no x, so the position comes from the character and no attitude may be taken from the
  // plane.
  for (const char* location :
       {R"({"x": 5, "y": 6, "z": "5000", "rotation": {"pitch": 1, "roll": 2, "yaw": 3}})",
        R"({"x": 5, "y": 6, "z": 5000, "rotation": {"pitch": 1, "yaw": 3}})",
        R"({"y": 6, "z": 5000, "rotation": {"pitch": 1, "roll": 2, "yaw": 3}})"}) {
    record = player_record(json(plane(location)));
    EXPECT_FALSE(record->attitude_readable) << location;
    EXPECT_EQ(record->z, std::nullopt);
    EXPECT_EQ(record->pitch, std::nullopt);
    // The identity comes from entityId, not from the location, so it survives a bad location.
    EXPECT_EQ(record->vehicle_id, "44") << location;
  }
}

TEST(FlightState, VehicleIdentity) {
  const std::string location = R"({"x": 5, "y": 6})";
  // An entityId of 0 does not identify anything, so the name takes over.
  EXPECT_EQ(player_record(json(plane(location, R"("entityId": 0, "name": "Duster")")))->vehicle_id,
            "Duster");
  // Blanks in a text ID are kept, unlike in a squadId.
  EXPECT_EQ(player_record(json(plane(location, R"("entityId": " 55 ")")))->vehicle_id, " 55 ");
  // Longer than the limit of 256 characters, so that the cut is visible.
  const std::string long_name(300, 'n');
  EXPECT_EQ(player_record(json(plane(location, R"("name": ")" + long_name + "\"")))->vehicle_id,
            std::string(256, 'n'));
  // Not a plane: all flight fields at their defaults.
  const auto boat = player_record(json(
      R"({"userId": 1, "mounted": true, "vehicle": {"class": "BP_Barba_C", "entityId": 3,
          "location": {"x": 5, "y": 6, "z": 1, "rotation": {"pitch": 1, "roll": 2, "yaw": 3}}}})"));
  // The boat has an entityId of 3, yet only a plane gets a vehicle_id.
  EXPECT_EQ(boat->vehicle_id, std::nullopt);
  EXPECT_FALSE(boat->attitude_readable);
  EXPECT_EQ(boat->vehicle_kind, "boat");
}

TEST(SquadReference, LastTrackedEntryDecides) {
  // Each snapshot starts with an entry that puts user 1 in squad 9. No expected result is "9",
  // which shows that the search does not fall back to an earlier entry.
  const auto reference = [](const std::string& tracked_entry,
                            const std::optional<std::string>& tracked) {
    return squad_reference(snapshot({R"({"userId": 1, "squad": {"squadId": 9}})", tracked_entry}),
                           tracked, "prev");
  };
  EXPECT_EQ(reference(R"({"userId": 1, "squad": {"squadId": 5}})", "1"), "5");
  // An explicit null or an incomplete lookup clears the reference, while a missing squad member
  // two lines below keeps the previous one.
  EXPECT_EQ(reference(R"({"userId": 1, "squad": null})", "1"), std::nullopt);
  EXPECT_EQ(reference(R"({"userId": 1, "squadLookupComplete": false})", "1"), std::nullopt);
  EXPECT_EQ(reference(R"({"userId": 1})", "1"), "prev");
  EXPECT_EQ(reference(R"({"userId": 2})", "2"), "prev");
  EXPECT_EQ(reference(R"({"userId": 1})", "3"), "prev");
  // An empty or absent tracked ID matches no entry, so squad 5 is not picked up.
  EXPECT_EQ(reference(R"({"userId": 1, "squad": {"squadId": 5}})", ""), "prev");
  EXPECT_EQ(reference(R"({"userId": 1, "squad": {"squadId": 5}})", std::nullopt), "prev");
}

}  // namespace
}  // namespace wendral::api
