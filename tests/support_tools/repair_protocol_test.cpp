/*
 * Tests the rules for an offer packet from the bottom up: the canonical text of parsed JSON, the
 * fingerprint taken over that text, the version triple, and then verify on whole signed packets.
 * Offers come from offer() and are signed by OfferSigner, with NOW, OWNER and INSTALLATION as
 * fixed clock, account and installation, so a case differs from an accepted packet by the change
 * it makes. Refusals are compared by their message, because verify reports more than one kind of
 * failure through RepairError.
 */
#include "support/repair_protocol.h"

#include <gtest/gtest.h>

#include <functional>

#include "support_tools/offer_signing.h"

namespace wendral::support {
namespace {

using core::Json;
using namespace testing;

// Gives the text of a RepairError thrown by the call, or an empty string if the call returns. An
// exception of another type passes through and fails the test, so an empty result means
// acceptance.
std::string message_of(const std::function<void()>& call) {
  try {
    call();
  } catch (const RepairError& error) {
    return error.what();
  }
  return "";
}

TEST(Canonical, LayoutOfEveryKindOfValue) {
  const Json value = parse_offer_json(
      R"({"b": [1.0, 0.5, -0.0, 1e16, 1.5e-05, 123456789012345678901234567890, -7, 10],
          "a": "\u00e9\u007f\n/\"\\\ud83d\ude00", "c": {"z": true, "y": null}, "b": [1, 10.0]})");
  // The repeated key keeps its last value; members sorted; 10.0 stays a float.
  EXPECT_EQ(canonical(value),
            R"({"a":"\u00e9\u007f\n/\"\\\ud83d\ude00","b":[1,10.0],"c":{"y":null,"z":true}})");
  // A float keeps its fraction or exponent and -0.0 keeps its sign, while 1e16 gains a plus sign
  // and becomes 1e+16. The 30-digit integer does not fit in 64 bits and must still come back digit
  // for digit.
  const Json numbers = parse_offer_json(
      "[1.0, 0.5, -0.0, 1e16, 1.5e-05, 123456789012345678901234567890, -7, "
      "1.2345678901234568e+17]");
  EXPECT_EQ(
      canonical(numbers),
      "[1.0,0.5,-0.0,1e+16,1.5e-05,123456789012345678901234567890,-7,1.2345678901234568e+17]");
  // NaN has no JSON spelling. Canonical throws ValueError for it rather than RepairError, so
  // message_of would not catch this one.
  EXPECT_THROW(canonical(Json(std::nan(""))), core::ValueError);
  // The fingerprint covers the canonical triple, so blank space and member order do not count.
  EXPECT_EQ(fingerprint("slots/loot/spins", parse_offer_json(R"({"lines": 5, "amount": 10})")),
            fingerprint("slots/loot/spins", parse_offer_json(R"({"amount":10,"lines":5})")));
  // 10.0 and 10 are equal as numbers but differ in canonical text, so they give different
  // fingerprints.
  EXPECT_NE(fingerprint("slots/loot/spins", parse_offer_json(R"({"amount":10.0,"lines":5})")),
            fingerprint("slots/loot/spins", parse_offer_json(R"({"amount":10,"lines":5})")));
}

TEST(Version, ThreeRunsOfUpToFourDigits) {
  // A leading zero is dropped by value: "01" reads as 1.
  EXPECT_EQ(version(Json("01.5.2")), (VersionTriple{1, 5, 2}));
  EXPECT_EQ(version(Json("9999.0.10")), (VersionTriple{9999, 0, 10}));
  // Four digits is the limit for a run, so 9999 passes above and 10000 fails here. The number 152
  // is refused with the same message as malformed text, so a caller need not check the JSON type
  // first.
  for (const Json& bad : {Json("1.5"), Json("1.5.2.0"), Json("1.5.10000"), Json("1..2"),
                          Json(" 1.5.2"), Json("v1.5.2"), Json(152), Json("")}) {
    EXPECT_EQ(message_of([&] { version(bad); }), "Unsupported app version.") << bad.dump();
  }
}

// One row of the verify table. change_offer runs before signing, so the signature covers the
// change and a refusal comes from a rule on the offer itself. change_packet runs after signing, so
// it breaks the signature or the shape of the packet.
struct VerifyCase {
  std::string name;
  std::function<void(Json& offer)> change_offer;
  std::function<void(Json& packet)> change_packet;
  std::string message;  // empty: accepted
};

TEST(Verify, RulesOfThePacketAndTheOffer) {
  const OfferSigner signer;
  // Sets both times relative to NOW, in seconds. The allowed window is 604,800 s: at(-604'000,
  // 800) spans exactly that and passes, while at(-604'001, 800) spans 604,801 and fails.
  const auto at = [](std::int64_t issued_delta, std::int64_t expires_delta) {
    return [=](Json& o) {
      o["issued"] = static_cast<std::int64_t>(NOW) + issued_delta;
      o["expires"] = static_cast<std::int64_t>(NOW) + expires_delta;
    };
  };
  const std::string invalid(INVALID_OFFER);
  const auto none = [](Json&) {};
  // Turns the offer into a casino receipt whose fingerprint has a valid length, leaving the
  // request id, machine and receipt as the things under test. A request id passes with 16 to 128
  // characters.
  const auto casino = [](std::string request_id, Json machine, Json receipt) {
    return [=](Json& o) {
      o["action"] = "casino_receipt";
      o["parameters"] = {{"machine", machine},
                         {"fingerprint", std::string(64, 'a')},
                         {"request_id", request_id},
                         {"receipt", receipt}};
    };
  };
  const std::vector<VerifyCase> cases = {
      {"plain connections offer", none, none, ""},
      {"issued 300 s ahead", at(300, 3600), none, ""},
      {"issued 301 s ahead", at(301, 3600), none, invalid},
      {"at the instant of expiry", at(-60, 0), none, invalid},
      {"one second before expiry", at(-60, 1), none, ""},
      {"window of seven days", at(-604'000, 800), none, ""},
      {"window one second longer", at(-604'001, 800), none, invalid},
      {"empty window", [](Json& o) { o["expires"] = o["issued"]; }, none, invalid},
      {"issued as a float", [](Json& o) { o["issued"] = o["issued"].get<double>(); }, none,
       invalid},
      {"issued as true", [](Json& o) { o["issued"] = true; }, none, invalid},
      {"min_version above the program",
       [](Json& o) {
         // 1.6.0 is above the 1.5.2 that the loop passes in. The parameters are wrong for this
         // action too, yet the expected message is the one about updating, so the version must be
         // compared before the parameters are examined.
         o["min_version"] = "1.6.0";
         o["parameters"] = {{"x", 1}};
       },
       none, "Update Wendral before using this repair."},
      {"min_version with leading zeros", [](Json& o) { o["min_version"] = "1.05.2"; }, none, ""},
      {"min_version of two runs", [](Json& o) { o["min_version"] = "1.5"; }, none,
       "Unsupported app version."},
      {"min_version of four runs", [](Json& o) { o["min_version"] = "1.5.0.0"; }, none,
       "Unsupported app version."},
      {"min_version with five digits", [](Json& o) { o["min_version"] = "1.5.10000"; }, none,
       "Unsupported app version."},
      {"bad signature beats min_version", [](Json& o) { o["min_version"] = "9.9.9"; },
       [](Json& p) { p["offer"]["id"] = std::string(32, 'b'); }, invalid},
      {"third member", none, [](Json& p) { p["extra"] = 1; }, invalid},
      {"signature with a line break", none,
       [](Json& p) {
         // A decoder that skips white space would recover the same signature bytes, so this case
         // requires the text to be read strictly.
         std::string s = p["signature"];
         p["signature"] = s.substr(0, 40) + "\n" + s.substr(40);
       },
       invalid},
      {"signature without padding", none,
       [](Json& p) {
         std::string s = p["signature"];
         // Cuts the last two characters. A lenient decoder could fill them in again, but the
         // packet must be refused.
         p["signature"] = s.substr(0, s.size() - 2);
       },
       invalid},
      {"signature outside the alphabet", none,
       [](Json& p) {
         std::string s = p["signature"];
         s[3] = '*';
         p["signature"] = s;
       },
       invalid},
      {"owner as a number", [](Json& o) { o["owner"] = 76561198000000001LL; }, none, invalid},
      {"other owner", [](Json& o) { o["owner"] = "76561198000000002"; }, none, invalid},
      {"upper-case id", [](Json& o) { o["id"] = std::string(32, 'A'); }, none, invalid},
      {"unknown action", [](Json& o) { o["action"] = "wipe"; }, none, invalid},
      {"missing member", [](Json& o) { o.erase("min_version"); }, none, invalid},
      {"connections with a member",
       [](Json& o) {
         o["parameters"] = {{"a", 1}};
       },
       none, invalid},
      {"request_id of 15", casino(std::string(15, 'k'), "loot", Json::object()), none, invalid},
      {"request_id of 16", casino(std::string(16, 'k'), "loot", Json::object()), none, ""},
      {"request_id of 128", casino(std::string(128, 'k'), "loot_high", Json::object()), none, ""},
      {"request_id of 129", casino(std::string(129, 'k'), "loot", Json::object()), none, invalid},
      {"machine outside the catalog", casino(std::string(20, 'k'), "roulette", Json::object()),
       none, invalid},
      {"receipt as an array", casino(std::string(20, 'k'), "loot", Json::array()), none, invalid},
  };
  for (const VerifyCase& entry : cases) {
    // Each row starts from a new offer, so no change carries over to the next one. The order
    // matters: change the offer, sign it, then change the packet.
    Json o = offer();
    entry.change_offer(o);
    Json packet = signer.packet(o);
    entry.change_packet(packet);
    // Stays empty when verify returns, which is what the accepted rows expect.
    std::string message;
    try {
      const Json& verified = verify(packet, OWNER, "1.5.2", INSTALLATION, signer.public_hex(), NOW);
      // Compares addresses, not values: verify hands back a reference to the offer inside the
      // packet, so the packet has to outlive the result.
      EXPECT_EQ(&verified, &packet.at("offer")) << entry.name;
    } catch (const RepairError& error) {
      message = error.what();
    }
    EXPECT_EQ(message, entry.message) << entry.name;
  }
  // Another key, or an installation argument in capitals, never verifies.
  const Json packet = signer.packet(offer());
  // With std::nullopt in place of the signer's public key, a packet from this signer is refused
  // with the same message as a bad signature.
  EXPECT_EQ(message_of([&] { verify(packet, OWNER, "1.5.2", INSTALLATION, std::nullopt, NOW); }),
            invalid);
  EXPECT_EQ(message_of([&] {
              verify(signer.packet(offer()), OWNER, "1.5.2", "0123456789ABCDEF0123456789ABCDEF",
                     signer.public_hex(), NOW);
            }),
            invalid);
}

TEST(Verify, ReceivedFormAndSizeLimit) {
  const OfferSigner signer;
  // Members in another order and escaped text still verify; 10 rewritten as 10.0 does not.
  Json o = offer("casino_receipt", {{"machine", "loot"},
                                    {"fingerprint", std::string(64, 'c')},
                                    {"request_id", "abcdefghijklmnop"},
                                    {"receipt", {{"payout", 10}, {"note", "Gr\u00fc\u00dfe"}}}});
  // The signature is taken over the canonical text alone. The received text below is put together
  // by hand with other member order and spacing, so it verifies only if verify builds the
  // canonical text again from the parsed values.
  const std::string signature = signer.sign(canonical(o));
  const std::string received =
      R"({"signature": ")" + signature +
      R"(", "offer": {"parameters": {"receipt": {"note": "Gr\u00fc\u00dfe", "payout": 10}, "request_id": "abcdefghijklmnop", "fingerprint": ")" +
      std::string(64, 'c') + R"(", "machine": "loot"}, "min_version": "1.5.0", "expires": )" +
      std::to_string(static_cast<std::int64_t>(NOW) + 3600) + R"(, "issued": )" +
      std::to_string(static_cast<std::int64_t>(NOW) - 60) +
      R"(, "action": "casino_receipt", "installation": ")" + INSTALLATION + R"(", "owner": ")" +
      OWNER + R"(", "id": ")" + OFFER_ID + R"("}})";
  EXPECT_NO_THROW(
      verify(parse_offer_json(received), OWNER, "1.5.2", INSTALLATION, signer.public_hex(), NOW));
  std::string rewritten = received;
  // The 12 characters replaced are exactly "payout": 10 with its quotes and blank. The value stays
  // equal as a number, but its canonical text becomes 10.0 and the signature no longer matches.
  rewritten.replace(rewritten.find("\"payout\": 10"), 12, "\"payout\": 10.0");
  EXPECT_THROW(
      verify(parse_offer_json(rewritten), OWNER, "1.5.2", INSTALLATION, signer.public_hex(), NOW),
      RepairError);

  // A service that signs the raw UTF-8 text does not verify.
  Json packet = signer.packet(o);
  packet["signature"] = signer.sign(o.dump());
  EXPECT_THROW(verify(packet, OWNER, "1.5.2", INSTALLATION, signer.public_hex(), NOW), RepairError);

  // The canonical packet may hold 65,536 bytes, not one more.
  const auto sized = [&](std::size_t bytes) {
    // Builds a signed packet of an exact canonical size. The size is measured with an empty
    // filler, then one ASCII character, which is one byte, is added for each byte still needed.
    // The requested size must be at least that base, or the unsigned subtraction wraps round.
    Json big = o;
    big["parameters"]["receipt"]["filler"] = "";
    const std::size_t base = canonical(signer.packet(big)).size();
    big["parameters"]["receipt"]["filler"] = std::string(bytes - base, 'x');
    Json p = signer.packet(big);
    // Confirms the arithmetic, so that the limit checks below really sit on either side of the
    // boundary.
    EXPECT_EQ(canonical(p).size(), bytes);
    return p;
  };
  EXPECT_NO_THROW(verify(sized(65'536), OWNER, "1.5.2", INSTALLATION, signer.public_hex(), NOW));
  EXPECT_THROW(verify(sized(65'537), OWNER, "1.5.2", INSTALLATION, signer.public_hex(), NOW),
               RepairError);
}

}  // namespace
}  // namespace wendral::support
