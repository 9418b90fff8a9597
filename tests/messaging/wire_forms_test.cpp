// Live points, squad points and bank notices: exact bytes and strict decoders.
#include <gtest/gtest.h>

#include "core/errors.h"
#include "messaging/app_messages.h"
#include "messaging/live_location.h"
#include "messaging/squad_locations.h"

namespace wendral::messaging {
namespace {

using core::Json;

// Starts from a valid message of each kind, then varies its topic or a field and checks whether
// the decoder refuses the result, normalizes it or takes it as it is. The current time is passed
// in as an argument, so the tests reach both sides of an age limit without waiting. SquadLocations
// is the one object here with state: its test is a single sequence in which later steps rely on
// the members and watermark left by earlier ones.
constexpr double NOW = 1'800'000'000.0;
const std::string ANA = "0000000001";
const std::string BO = "0000000002";
const std::string ANA_STEAM = "76561197960265729";
const std::string BO_STEAM = "76561197960265730";

// Turns a call's outcome into a string, so that one comparison covers both whether it was refused
// and with which message. An exception of another type is not caught here and fails the test.
std::string refusal(const std::function<void()>& call) {
  try {
    call();
  } catch (const core::ValueError& error) {
    return error.what();
  }
  return "accepted";
}

TEST(Heading, StaysInRange) {
  EXPECT_EQ(heading(-90), 270.0);
  EXPECT_EQ(heading(720), 0.0);
  EXPECT_EQ(heading(450), 90.0);
  // Doubles near 360 lie about 5.7e-14 apart, so the sum would round up to 360.0, which is outside
  // the range.
  EXPECT_EQ(heading(-1e-15), 0.0);  // fmod + 360 would give 360.0
  // -0.0 compares equal to 0.0, so an equality check would miss it; the sign bit tells them apart.
  EXPECT_FALSE(std::signbit(heading(-0.0)));
}

TEST(LiveWire, EncodesAndDecodesStrictly) {
  const LiveLocation point{ANA, BO, 150.5, -250.25, 90, 12.5};
  // The topic names the recipient before the sender, the reverse of the constructor's order.
  EXPECT_EQ(point.topic(), "gvl/phone/v1/location/0000000002/0000000001");
  EXPECT_EQ(point.encode(),
            "{\"version\":1,\"from\":\"0000000001\",\"to\":\"0000000002\",\"location\":{\"x\":"
            "150.5,\"y\":-250.25},\"yaw\":90.0,\"timestampUnix\":12.5}");
  // The point is 7.5 s old here (20.0 - 12.5), well inside the age limit.
  EXPECT_EQ(decode_live(point.topic(), point.encode(), BO, 20.0), point);

  const std::string topic = point.topic();
  EXPECT_EQ(refusal([&] { live_sender("gvl/phone/v1/location/0000000002/0000000002", BO); }),
            "Invalid location sender.");
  EXPECT_EQ(refusal([&] { live_sender("gvl/phone/v1/location/0000000002/000-000-0001", BO); }),
            "Invalid location sender.");
  EXPECT_EQ(refusal([&] { live_sender("gvl/phone/v1/location/0000000003/0000000001", BO); }),
            "Invalid location topic.");
  // An extra level is refused with the phone number's message, not the topic's.
  EXPECT_EQ(refusal([&] { live_sender(topic + "/x", BO); }), "Enter a 10-digit phone number.");

  // Replaces one top-level field of the valid payload, so that a refusal can only come from that
  // field.
  auto payload = [&](const char* key, const Json& value) {
    Json doc = Json::parse(point.encode());
    doc[key] = value;
    return doc.dump();
  };
  // Types count as well as values: 1.0 and true do not pass for version 1. At time 20.0 the two
  // timestamps are 30.001 s old and 5.001 s ahead. The last entry replaces 12.5 with a 1 and 400
  // zeros, a number too large for a double.
  const std::vector<std::string> bad = {
      "", std::string(4097, ' '), "[1]", "{", payload("version", 1.0), payload("version", true),
      payload("to", "0000000003"), payload("yaw", "90"), payload("yaw", nullptr),
      payload("timestampUnix", 20.0 - 30.001), payload("timestampUnix", 25.001),
      point.encode().substr(0, point.encode().find("12.5")) + "1" + std::string(400, '0') + "}"};
  for (const auto& p : bad) {
    EXPECT_EQ(refusal([&] { decode_live(topic, p, BO, 20.0); }), "Invalid live location.") << p;
  }
  // Exactly 30 s old is still accepted, the other side of the 30.001 s case above.
  EXPECT_EQ(decode_live(topic, payload("timestampUnix", -10.0), BO, 20.0).timestamp, -10.0);
  // A yaw out of range is normalized, not refused: -90 becomes 270.
  EXPECT_EQ(decode_live(topic, payload("yaw", -90), BO, 20.0).yaw, 270.0);
}

TEST(SquadWire, IdsTopicsAndPayload) {
  for (const Json& value : {Json(42), Json("42"), Json(" 042 "), Json("0042")}) {
    EXPECT_EQ(squad_id(value), "42") << value.dump();
  }
  // Stripping leading zeros must leave one digit when there is nothing but zeros.
  EXPECT_EQ(squad_id("0000"), "0");
  for (const Json& value : {Json(true), Json(4.2), Json(-1), Json("4 2"), Json(""),
                            Json(std::string(21, '1'))}) {
    EXPECT_EQ(squad_id(value), std::nullopt) << value.dump();
  }
  EXPECT_EQ(refusal([] { squad_subscription("abc"); }), "Invalid squad location subscription.");
  const SquadPoint point{"42", ANA_STEAM, "Ána", 1, 2, 90, NOW, true, "boat"};
  EXPECT_EQ(point.topic(), "gvl/phone/v1/squads/42/locations/" + ANA_STEAM);
  // Unlike the live point's compact form, this one has a space after each colon and comma, and the
  // name stays as raw UTF-8.
  EXPECT_EQ(point.encode(),
            "{\"version\": 1, \"squad_id\": \"42\", \"steam_id\": \"" + ANA_STEAM +
                "\", \"name\": \"Ána\", \"location\": {\"x\": 1.0, \"y\": 2.0}, \"yaw\": 90.0, "
                "\"timestamp\": 1800000000.0, \"mounted\": true, \"vehicle_kind\": \"boat\"}");
  // The expected squad is normalized before the comparison, so "042" matches the payload's "42".
  EXPECT_EQ(decode_squad_point(point.topic(), point.encode(), "042", NOW), point);
  // Another member's topic, another squad, stale, and a bad name are refused.
  EXPECT_THROW(decode_squad_point("gvl/phone/v1/squads/42/locations/" + BO_STEAM, point.encode(),
                                  "42", NOW),
               core::ValueError);
  EXPECT_THROW(decode_squad_point(point.topic(), point.encode(), "43", NOW), core::ValueError);
  EXPECT_THROW(decode_squad_point(point.topic(), point.encode(), "42", NOW + 30.001),
               core::ValueError);
  SquadPoint tabbed = point;
  // encode() lets the tab through, so the refusal comes from the decoder.
  tabbed.name = "A\tna";
  EXPECT_THROW(decode_squad_point(point.topic(), tabbed.encode(), "42", NOW), core::ValueError);
}

TEST(SquadLocations, ReceiveWatermarksAndLimits) {
  SquadLocations squad;
  squad.steam_id = ANA_STEAM;
  squad.context("42", Json{{"name", "  Ana \t  K "}, {"phone_on", true}});
  EXPECT_EQ(squad.name, "Ana K");
  const SquadPoint bo{"42", BO_STEAM, "Bo", 1, 2, 0, NOW, false, "car"};
  squad.receive(bo.topic(), bo.encode(), NOW);
  ASSERT_TRUE(squad.members.contains(BO_STEAM));
  SquadPoint echo = bo;
  echo.steam_id = ANA_STEAM;
  squad.receive(echo.topic(), echo.encode(), NOW);  // own echo
  EXPECT_FALSE(squad.members.contains(ANA_STEAM));
  // An empty payload removes the member but keeps the watermark, so a replay of the old point
  // cannot bring the member back.
  squad.receive(bo.topic(), "", NOW);  // cleared
  EXPECT_FALSE(squad.members.contains(BO_STEAM));
  squad.receive(bo.topic(), bo.encode(), NOW);  // same time as the watermark: not re-admitted
  EXPECT_FALSE(squad.members.contains(BO_STEAM));
  SquadPoint later = bo;
  later.timestamp = NOW + 1;
  squad.receive(bo.topic(), later.encode(), NOW + 1);
  EXPECT_TRUE(squad.members.contains(BO_STEAM));
  // The last point is stamped NOW + 1: 29 s old here and kept, 30.5 s old in the next check and
  // removed.
  EXPECT_FALSE(squad.expire(NOW + 30));
  EXPECT_TRUE(squad.expire(NOW + 31.5));

  // An own position 12 s old is still shared, and one 13 s old is not.
  const auto own = squad.point(OwnPosition{5, 6, 450, NOW}, NOW + 12);
  ASSERT_TRUE(own.has_value());
  EXPECT_EQ(own->yaw, 90.0);
  EXPECT_FALSE(squad.point(OwnPosition{5, 6, 0, NOW}, NOW + 13).has_value());
  // The position is fresh, so it is the control character in the name that prevents a point.
  squad.context("42", Json{{"name", "Ana\x7f"}, {"phone_on", true}});
  EXPECT_FALSE(squad.point(OwnPosition{5, 6, 0, NOW}, NOW).has_value());
}

TEST(BankNotices, DecodeAndRefusalOrder) {
  const std::string id(32, 'c');
  const std::string topic = notice_topic(ANA_STEAM, id);
  Json base{{"version", 1},          {"app", "coffra"},
            {"id", id},              {"recipient_steam_id", ANA_STEAM},
            {"type", "bank.transfer_received"}, {"amount", 1500},
            {"from_account", "12345"}, {"to_account", "67890"},
            {"created_at", "2024-05-01T20:30:00+02:00"}, {"transfer_id", "T_1-a"}};
  const AppNotice notice = decode_app_notification(topic, base.dump(), ANA_STEAM);
  EXPECT_EQ(notice.id, "app:coffra:" + id);
  // 20:30 at +02:00 is stored as 18:30 UTC.
  EXPECT_EQ(notice.time, "2024-05-01T18:30:00Z");
  EXPECT_EQ(notice.message,
            "You received 1,500 coins from account 12345.\nAccount 12345\nTransfer reference: T_1-a");
  Json sent = base;
  sent["type"] = "bank.transfer_sent";
  sent["to_name"] = " Bo ";
  sent["created_at"] = "2024-05-01T18:30:00.250Z";
  sent["amount"] = 1000000000;
  const AppNotice out = decode_app_notification(topic, sent.dump(), ANA_STEAM);
  // The 38 characters end two letters into the second line: 36 for the first with its line break,
  // then "Ac".
  EXPECT_EQ(out.message.substr(0, 38), "You sent 1,000,000,000 coins to Bo.\nAc");
  EXPECT_EQ(out.time, "2024-05-01T18:30:00.250000Z");

  auto with = [&](const char* key, const Json& value) {
    Json doc = base;
    doc[key] = value;
    return doc.dump();
  };
  const std::pair<std::string, const char*> cases[] = {
      {"", "Invalid notification"},
      {with("version", 1.0), "Invalid notification"},
      {with("app", "Coffra"), "Invalid notification"},
      {with("id", std::string(32, 'C')), "Wrong notification inbox"},
      {with("recipient_steam_id", 76561197960265729ULL), "Wrong notification inbox"},
      {with("type", "Bank.transfer_received"), "Unknown notification"},
      {with("amount", 0), "Invalid amount"},
      {with("amount", 10.5), "Invalid amount"},
      {with("amount", true), "Invalid amount"},
      {with("from_account", std::string(33, '1')), "Invalid account"},
      {with("created_at", std::string(41, '1')), "Invalid date"},
      {with("created_at", "2024-05-01T18:30:00"), "Missing timezone"},
      {with("transfer_id", "a.b"), "Invalid transfer reference"},
  };
  for (const auto& [payload, message] : cases) {
    EXPECT_EQ(refusal([&] { decode_app_notification(topic, payload, ANA_STEAM); }), message)
        << payload;
  }
  // Another account's inbox: refused even when the payload names this account.
  EXPECT_EQ(refusal([&] {
              decode_app_notification(notice_topic(BO_STEAM, id), base.dump(), ANA_STEAM);
            }),
            "Wrong notification inbox");
  // An unusable name does not cost the user the notice: the message falls back to the account
  // number.
  Json unnamed = base;
  unnamed["from_name"] = "A\u00a0B";  // a no-break space is not printable here
  EXPECT_NE(decode_app_notification(topic, unnamed.dump(), ANA_STEAM).message.find("from account"),
            std::string::npos);
}

}  // namespace
}  // namespace wendral::messaging
