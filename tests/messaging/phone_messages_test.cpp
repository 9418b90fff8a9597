/*
 * Checks how phone numbers, message text and contact cards are cleaned or refused, and how a
 * message is turned into a topic and JSON payload and read back. Refusals are compared by their
 * exact text, so the wording and the order of the checks are both fixed here. The wire tests first
 * compare literal bytes, then pass built messages through encoding and decoding, and last alter
 * one good payload to see what decoding refuses and what it tolerates.
 */
#include "messaging/phone_messages.h"

#include <gtest/gtest.h>

#include "core/errors.h"

namespace wendral::messaging {
namespace {

using core::Json;

// Only a ValueError becomes text; another exception type leaves the helper and fails the test. A
// call that wrongly succeeds shows up as "accepted" in the comparison.
std::string refusal(const std::function<void()>& call) {
  try {
    call();
  } catch (const core::ValueError& error) {
    return error.what();
  }
  return "accepted";
}

TEST(PhoneNumbers, NormaliseAndDisplay) {
  EXPECT_EQ(normalize_number("(000) 000-0001"), "0000000001");
  // 4294967295 is 2^32 - 1, the largest number accepted; the table below refuses the next one.
  EXPECT_EQ(normalize_number(" 429 496 7295 "), "4294967295");
  EXPECT_EQ(display_number("0000000012"), "000-000-0012");
  // The two texts tell two stages apart. A non-string, an empty string or a foreign character such
  // as a dot gets the first; permitted characters that do not give ten digits in range get the
  // second. So three spaces pass the first stage and fail the second.
  const std::pair<Json, const char*> refused[] = {
      {"000.000.0001", "Enter a 10-digit phone number."},
      {"", "Enter a 10-digit phone number."},
      {1234567890, "Enter a 10-digit phone number."},
      {"   ", "Enter a valid 10-digit phone number."},
      {"123456789", "Enter a valid 10-digit phone number."},
      {"0000000000", "Enter a valid 10-digit phone number."},
      {"4294967296", "Enter a valid 10-digit phone number."},
  };
  for (const auto& [value, message] : refused) {
    EXPECT_EQ(refusal([&] { normalize_number(value); }), message) << value.dump();
  }
}

TEST(MessageContent, CleanTextRefusesInOrder) {
  EXPECT_EQ(clean_text("  word\n"), "word");
  EXPECT_EQ(clean_text("a\tb\nc"), "a\tb\nc");
  const std::string length = "Messages must contain 1–2000 characters.";
  EXPECT_EQ(refusal([] { clean_text(" \n "); }), length);
  // A lone carriage return is trimmed away and leaves nothing, so it counts as a length error;
  // inside the text, as in "a\r\nb", it is a control character.
  EXPECT_EQ(refusal([] { clean_text("\r"); }), length);
  // The length is also measured before trimming: these 2001 characters would be 2000 without the
  // leading space, yet are refused.
  EXPECT_EQ(refusal([] { clean_text(" " + std::string(2000, 'a')); }), length);
  EXPECT_EQ(refusal([] { clean_text(Json(5)); }), length);
  EXPECT_EQ(refusal([] { clean_text("a\r\nb"); }),
            "Message contains unsupported control characters.");
  EXPECT_EQ(refusal([] { clean_text("a\x7f"); }),
            "Message contains unsupported control characters.");
  EXPECT_EQ(refusal([] { clean_text("a\xff"); }), "Message contains unsupported text.");
  // Each of these characters takes four bytes, so the accepted text is 8000 bytes long.
  std::string wide;
  for (int i = 0; i < 2000; ++i) wide += "\xF0\x9F\x98\x80";
  EXPECT_EQ(clean_text(wide), wide);  // code points, not bytes
}

TEST(MessageContent, ContactCard) {
  const ContactCard card = contact_card(Json{{"number", "000-000-0007"}, {"name", "  Ana "}});
  EXPECT_EQ(card, (ContactCard{"0000000007", "Ana"}));
  EXPECT_EQ(refusal([] { contact_card(Json{{"number", "0000000007"}, {"name", "A"}, {"x", 1}}); }),
            "Invalid shared contact.");
  const std::string name = "Enter a contact name (1–48 characters).";
  // Spaces around a name are trimmed, but a trailing tab is refused, unlike the trailing newline
  // that message text may have.
  EXPECT_EQ(refusal([] { contact_card(Json{{"number", "0000000007"}, {"name", "Ana\t"}}); }), name);
  EXPECT_EQ(refusal([] {
              contact_card(Json{{"number", "0000000007"}, {"name", std::string(49, 'n')}});
            }),
            name);
}

TEST(MessageWire, EncodesExactKeysAndBytes) {
  Message m;
  m.id = "0123456789abcdef0123456789abcdef";
  m.sender = "0000000001";
  m.recipient = "0000000002";
  m.time = "2026-01-02T03:04:05.006Z";
  m.message = "héllo \"x\"/";
  EXPECT_EQ(m.topic(),
            "gvl/phone/v1/inbox/0000000002/0000000001/0123456789abcdef0123456789abcdef");
  // The whole string is compared, so key order counts, and neither the accented letter nor the
  // slash may be escaped.
  EXPECT_EQ(m.encode(),
            "{\"id\":\"0123456789abcdef0123456789abcdef\",\"time\":\"2026-01-02T03:04:05.006Z\","
            "\"message\":\"héllo \\\"x\\\"/\",\"from\":\"0000000001\",\"to\":\"0000000002\","
            "\"version\":1}");
  m.location_x = 100.0;
  m.location_y = -2.5;
  m.location_icon = "dot";
  // The closing brace right after y shows that the "dot" icon is left out.
  EXPECT_NE(m.encode().find("\"location\":{\"x\":100.0,\"y\":-2.5}"), std::string::npos);
  m.location_icon = "tent";
  EXPECT_NE(m.encode().find("\"location\":{\"x\":100.0,\"y\":-2.5,\"icon\":\"tent\"}"),
            std::string::npos);
  m.location_icon = "castle";
  EXPECT_NE(m.encode().find("{\"x\":100.0,\"y\":-2.5}"), std::string::npos);
}

TEST(MessageWire, NewMessageRefusalOrderAndRoundTrip) {
  EXPECT_EQ(refusal([] { new_message("0000000001", "000-000-0001", "hi"); }),
            "Choose someone else's phone number.");
  EXPECT_EQ(refusal([] {
              new_message("0000000001", "0000000002", "hi", Json{{"x", 1}, {"y", 2}},
                          Json{{"number", "0000000003"}, {"name", "C"}});
            }),
            "Share a contact or a location in each message.");
  EXPECT_EQ(refusal([] { new_message("0000000001", "0000000002", " ", Json{{"x", 1}, {"y", 2}}); }),
            "Messages must contain 1–2000 characters.");
  // Both the number and the text are bad here; the number is reported first.
  EXPECT_EQ(refusal([] { new_message("0000000001", "12", ""); }),
            "Enter a valid 10-digit phone number.");

  // The fraction .1239 must become .123: milliseconds are cut off, where rounding would give .124.
  core::FakeClock clock(1'700'000'000.1239);
  const Message plain = new_message("0000000001", "0000000002", " hi ", std::nullopt,
                                    std::nullopt, clock);
  EXPECT_EQ(plain.time, "2023-11-14T22:13:20.123Z");
  EXPECT_TRUE(is_message_id(plain.id));
  const Message pin = new_message("0000000001", "0000000002", "pin",
                                  Json{{"x", 10}, {"y", 20.5}, {"icon", "star"}});
  const Message card = new_message("0000000001", "0000000002", "card", std::nullopt,
                                   Json{{"number", "0000000009"}, {"name", "Bo"}});
  for (const Message& m : {plain, pin, card}) {
    EXPECT_EQ(decode_message(m.topic(), m.encode(), m.recipient), m);
  }
}

TEST(MessageWire, DecodeRefusesForeignAndMalformed) {
  const Message m = new_message("0000000001", "0000000002", "hi", Json{{"x", 1}, {"y", 2}});
  const Json good = Json::parse(m.encode());
  EXPECT_EQ(refusal([&] { decode_message(m.topic(), "", "0000000002"); }), "Invalid message size.");
  EXPECT_EQ(refusal([&] { decode_message(m.topic(), std::string(16385, ' '), "0000000002"); }),
            "Invalid message size.");
  // 16384 bytes pass the size check and fail only as JSON, which puts the limit between this and
  // the 16385 above.
  EXPECT_EQ(refusal([&] { decode_message(m.topic(), std::string(16384, ' '), "0000000002"); }),
            "Invalid phone message.");
  // Changes one key in a copy of the good payload, so the other fields stay as encoded.
  auto with = [&](const char* key, const Json& value) {
    Json doc = good;
    doc[key] = value;
    return doc.dump();
  };
  // The version must be the integer 1, not 1.0, "1" or true. The contact is a valid card, refused
  // because the good payload already has a location.
  const std::vector<std::string> bad = {
      with("version", 1.0),  with("version", "1"), with("version", true),
      with("id", "0123456789ABCDEF0123456789ABCDEF"), with("to", "0000000003"),
      with("from", "0000000002"), with("time", "2026-01-02T03:04:05.0000000000000Z"),
      with("time", "2026-01-02T03:04:05+00:00"), with("location", nullptr),
      with("contact", Json{{"number", "0000000003"}, {"name", "C"}}), "[1]", "{\"a\":",
  };
  for (const auto& payload : bad) {
    EXPECT_EQ(refusal([&] { decode_message(m.topic(), payload, "0000000002"); }),
              "Invalid phone message.")
        << payload;
  }
  // Another inbox, sender or ID on the topic: never accepted.
  EXPECT_EQ(refusal([&] { decode_message(m.topic(), m.encode(), "0000000003"); }),
            "Invalid phone message.");
  // The topic is built from the message's fields, so it now names 0000000005 while the payload
  // still says 0000000001.
  Message spoofed = m;
  spoofed.sender = "0000000005";
  EXPECT_EQ(refusal([&] { decode_message(spoofed.topic(), m.encode(), "0000000002"); }),
            "Invalid phone message.");
  // Lenient where the sender's phone may differ: spaced number, no fraction, unknown icon.
  Json lenient = good;
  // The spaced number still matches the topic's sender because it is normalised before the two are
  // compared.
  lenient["from"] = "000 000 0001";
  lenient["time"] = "2026-01-02T03:04:05Z";
  lenient["location"]["icon"] = "castle";
  const Message decoded = decode_message(m.topic(), lenient.dump(), "0000000002");
  EXPECT_EQ(decoded.time, "2026-01-02T03:04:05.000Z");
  EXPECT_EQ(decoded.location_icon, "dot");
}

}  // namespace
}  // namespace wendral::messaging
