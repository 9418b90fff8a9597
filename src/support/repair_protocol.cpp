/*
 * Turns the text of a repair offer into JSON, writes JSON back as one fixed sequence of bytes, and
 * checks an offer packet against a signature and a list of field rules. Text enters through
 * parse_offer_json, which keeps large integers that an ordinary parse would round; canonical then
 * produces the bytes that both verify and fingerprint work on. verify goes from the outside in:
 * packet shape and size, signature, offer fields, time window, app version, and last the
 * parameters of the named action. No state is kept between calls.
 */
#include "support/repair_protocol.h"

#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "casino/slot_catalog.h"
#include "core/base64.h"
#include "core/sha256.h"
#include "core/unicode_text.h"
#include "support/support_keys.h"

namespace wendral::support {
namespace {

using core::Json;

// Integers past 64 bits are kept as binary values of this subtype holding their digits.
constexpr std::uint64_t BIG_INTEGER = 0x49;

// Builds the tree from parser events with a stack of open containers. Scalars go straight to
// put(), while a container is attached to its parent only when it closes. A callback that returns
// false stops the parse.
class OfferSax {
 public:
  bool null() { return put(Json(nullptr)); }
  bool boolean(bool value) { return put(Json(value)); }
  bool number_integer(std::int64_t value) { return put(Json(value)); }
  bool number_unsigned(std::uint64_t value) { return put(Json(value)); }
  // The parser also reports integers too large for 64 bits here, with their source text. Text
  // without a point or exponent is such an integer: 18446744073709551616 is stored as its 20
  // digits, while 1.5 and 1e3 become doubles.
  bool number_float(double value, const std::string& raw) {
    if (raw.find_first_of(".eE") == std::string::npos) {
      return put(Json::binary(std::vector<std::uint8_t>(raw.begin(), raw.end()), BIG_INTEGER));
    }
    return put(Json(value));
  }
  bool string(std::string& value) { return put(Json(value)); }
  bool binary(Json::binary_t&) { return false; }
  bool start_object(std::size_t) {
    stack_.push_back({Json::object(), {}});
    return true;
  }
  bool key(std::string& name) {
    stack_.back().key = name;
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) {
    stack_.push_back({Json::array(), {}});
    return true;
  }
  bool end_array() { return close(); }
  // Returning false instead of throwing lets parse_offer_json report every syntax error as its own
  // ValueError.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
    return false;
  }

  Json take() { return std::move(root_); }

 private:
  struct Frame {
    Json value;
    // Name of the member whose value comes next; unused while the frame is an array.
    std::string key;
  };

  bool put(Json value) {
    if (stack_.empty()) {
      root_ = std::move(value);
    } else if (stack_.back().value.is_object()) {
      // A repeated key keeps its last value.
      stack_.back().value[stack_.back().key] = std::move(value);
    } else {
      stack_.back().value.push_back(std::move(value));
    }
    return true;
  }
  bool close() {
    // The frame leaves the stack before put() runs, so that put() sees the parent container, or an
    // empty stack for the root.
    Frame frame = std::move(stack_.back());
    stack_.pop_back();
    return put(std::move(frame.value));
  }

  std::vector<Frame> stack_;
  Json root_;
};

// Appends `text` as a quoted JSON string made of ASCII only, and throws ValueError on malformed
// UTF-8. Output already appended stays in `out` when that happens.
void append_escaped(std::string& out, std::string_view text) {
  static constexpr char DIGITS[] = "0123456789abcdef";
  auto unit = [&](std::uint32_t value) {
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out += DIGITS[(value >> shift) & 0xf];
  };
  out += '"';
  std::size_t i = 0;
  while (i < text.size()) {
    // Runs of plain printable ASCII are copied as they stand.
    std::size_t run = i;
    // Bytes of multi-byte characters fail this test whether char is signed (they are negative) or
    // unsigned (they exceed 0x7e), so they reach the decoder below.
    while (run < text.size() && text[run] >= 0x20 && text[run] <= 0x7e && text[run] != '"' &&
           text[run] != '\\') {
      ++run;
    }
    out.append(text.substr(i, run - i));
    i = run;
    if (i >= text.size()) break;
    const core::Utf8Step step = core::decode_utf8_at(text, i);
    if (!step.valid) throw core::ValueError("Text is not valid UTF-8");
    i += step.length;
    const char32_t c = step.code_point;
    switch (c) {
      case '"':
        out += "\\\"";
        // In these cases `continue` moves the outer loop on, which skips the numeric escape after
        // the switch.
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '\b':
        out += "\\b";
        continue;
      case '\f':
        out += "\\f";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\t':
        out += "\\t";
        continue;
      default:
        break;
    }
    if (c > 0xffff) {
      const std::uint32_t v = static_cast<std::uint32_t>(c) - 0x10000;
      unit(0xd800 + (v >> 10));
      unit(0xdc00 + (v & 0x3ff));
    } else {
      unit(static_cast<std::uint32_t>(c));
    }
  }
  out += '"';
}

// Appends the canonical text of `value`, calling itself for array items and object members. A
// `break` in the switch means the value has no canonical form and leads to the throw at the end.
void write_canonical(std::string& out, const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      out += "null";
      return;
    case Json::value_t::boolean:
      out += value.get<bool>() ? "true" : "false";
      return;
    case Json::value_t::number_integer:
      out += std::to_string(value.get<std::int64_t>());
      return;
    case Json::value_t::number_unsigned:
      out += std::to_string(value.get<std::uint64_t>());
      return;
    case Json::value_t::number_float:
      out += core::float_text(value.get<double>());
      return;
    case Json::value_t::string:
      append_escaped(out, value.get_ref<const std::string&>());
      return;
    case Json::value_t::binary: {
      const Json::binary_t& digits = value.get_binary();
      if (!digits.has_subtype() || digits.subtype() != BIG_INTEGER) break;
      // The digits go out without quotes, so an oversized integer reads as the same number it was
      // in the input.
      out.append(digits.begin(), digits.end());
      return;
    }
    case Json::value_t::array: {
      out += '[';
      bool first = true;
      for (const Json& item : value) {
        if (!first) out += ',';
        first = false;
        write_canonical(out, item);
      }
      out += ']';
      return;
    }
    case Json::value_t::object: {
      // UTF-8 byte order is code-point order.
      std::vector<const std::string*> keys;
      for (auto it = value.begin(); it != value.end(); ++it) keys.push_back(&it.key());
      // Sorting makes the text independent of the order in which the object holds its members, so
      // equal objects give equal bytes.
      std::sort(keys.begin(), keys.end(), [](const auto* a, const auto* b) { return *a < *b; });
      out += '{';
      bool first = true;
      for (const std::string* key : keys) {
        if (!first) out += ',';
        first = false;
        append_escaped(out, *key);
        out += ':';
        write_canonical(out, value.at(*key));
      }
      out += '}';
      return;
    }
    case Json::value_t::discarded:
      break;
  }
  throw core::ValueError("Value cannot be written in canonical form");
}

// Equal counts plus the presence of each listed name rule out extra members, provided the list has
// no duplicates.
bool exact_keys(const Json& value, std::initializer_list<std::string_view> keys) {
  if (!value.is_object() || value.size() != keys.size()) return false;
  return std::all_of(keys.begin(), keys.end(),
                     [&](std::string_view key) { return value.contains(std::string(key)); });
}

// Accepts both letter cases, so "1f" and "1F" both give 1 * 16 + 15 = 31. Odd length or a foreign
// character gives none; empty text gives an empty vector, so callers check the length themselves.
std::optional<std::vector<unsigned char>> hex_bytes(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  std::vector<unsigned char> bytes;
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int high = digit(text[i]);
    const int low = digit(text[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes.push_back(static_cast<unsigned char>(high * 16 + low));
  }
  return bytes;
}

// Checks an Ed25519 signature over the whole message. A malformed key, a wrong length and an
// OpenSSL failure all count as no match.
bool signature_matches(std::string_view key_hex, const std::vector<std::uint8_t>& signature,
                       const std::string& message) {
  const auto key = hex_bytes(key_hex);
  if (!key || key->size() != 32 || signature.size() != 64) return false;
  struct FreeKey {
    void operator()(EVP_PKEY* k) const noexcept { EVP_PKEY_free(k); }
  };
  struct FreeContext {
    void operator()(EVP_MD_CTX* c) const noexcept { EVP_MD_CTX_free(c); }
  };
  std::unique_ptr<EVP_PKEY, FreeKey> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key->data(), key->size()));
  std::unique_ptr<EVP_MD_CTX, FreeContext> context(EVP_MD_CTX_new());
  if (!pkey || !context) return false;
  // Ed25519 does its own hashing, so the digest argument has to be null and the message is passed
  // in a single call.
  if (EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  // Only 1 means verified; OpenSSL may return negative values for errors, which a plain truth test
  // would accept.
  return EVP_DigestVerify(context.get(), signature.data(), signature.size(),
                          reinterpret_cast<const unsigned char*>(message.data()),
                          message.size()) == 1;
}

bool request_id_ok(const Json& value) {
  if (!value.is_string()) return false;
  const std::string& text = value.get_ref<const std::string&>();
  if (text.size() < 16 || text.size() > 128) return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-';
  });
}

bool text_equals(const Json& value, std::string_view expected) {
  return value.is_string() && value.get_ref<const std::string&>() == expected;
}

[[noreturn]] void invalid() { throw RepairError(std::string(INVALID_OFFER)); }

}  // namespace

// The match is exact, and the pointer refers to the static table, so it stays valid for the whole
// run.
const RepairAction* find_action(std::string_view name) {
  for (const RepairAction& action : ACTIONS) {
    if (action.name == name) return &action;
  }
  return nullptr;
}

std::string_view public_key() { return REPAIR_PUBLIC_KEY; }

core::Json parse_offer_json(std::string_view text) {
  OfferSax sax;
  // The final `true` demands that the whole text is one JSON value, so trailing characters make
  // the parse fail.
  if (!Json::sax_parse(text.begin(), text.end(), &sax, nlohmann::detail::input_format_t::json,
                       true)) {
    throw core::ValueError("Invalid JSON");
  }
  return sax.take();
}

std::string canonical(const core::Json& value) {
  std::string out;
  write_canonical(out, value);
  return out;
}

std::string fingerprint(std::string_view route, const core::Json& body) {
  // Putting the three parts in one array keeps their borders clear. Route "/a" with body
  // {"b":1,"a":2} hashes ["POST","/a",{"a":2,"b":1}], whatever the member order.
  const Json triple = Json::array({"POST", std::string(route), body});
  return core::sha256_hex(canonical(triple));
}

bool lower_hex(std::string_view text, std::size_t count) {
  return text.size() == count && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

VersionTriple version(const core::Json& value) {
  const auto fail = [] { throw RepairError("Unsupported app version."); };
  if (!value.is_string()) fail();
  const std::string& text = value.get_ref<const std::string&>();
  VersionTriple parts{};
  std::size_t part = 0;
  std::size_t run = 0;
  for (const char c : text) {
    if (c == '.') {
      // The third dot fails here, before `part` could index past the array.
      if (run == 0 || ++part > 2) fail();
      run = 0;
    } else if (c >= '0' && c <= '9') {
      // A fifth digit is refused before it is added, which keeps each number at 9999 or less.
      if (++run > 4) fail();
      parts[part] = parts[part] * 10 + (c - '0');
    } else {
      fail();
    }
  }
  if (part != 2 || run == 0) fail();
  return parts;
}

// The returned reference points into `packet`, so the packet has to outlive it. Failures are
// thrown as RepairError, and normal return means all checks passed.
const core::Json& verify(const core::Json& packet, std::string_view owner,
                         std::string_view app_version, std::string_view installation,
                         std::optional<std::string_view> public_key_hex,
                         std::optional<double> now) {
  // Steps 1 to 5: every failure is the one generic message.
  try {
    if (!exact_keys(packet, {"offer", "signature"})) invalid();
    // The packet's canonical form is {"offer":<offer>,"signature":<signature>}: written once.
    const Json& offer = packet.at("offer");
    // The signature covers this rebuilt text, not the bytes received, so spacing and member order
    // in transit do not matter.
    const std::string offer_form = canonical(offer);
    std::string signature_form;
    write_canonical(signature_form, packet.at("signature"));
    // The 23 bytes are the wrapping around the two forms: 9 for {"offer":, 13 for ,"signature":
    // and 1 for the closing brace.
    if (offer_form.size() + signature_form.size() + 23 > MAX_PACKET_BYTES) invalid();
    const Json& signature_text = packet.at("signature");
    if (!signature_text.is_string()) invalid();
    const auto signature = core::decode_base64_strict(signature_text.get_ref<const std::string&>());
    if (!signature || !offer.is_object()) invalid();
    // The signature is checked before the members of the offer are looked at.
    if (!signature_matches(public_key_hex.value_or(public_key()), *signature, offer_form)) {
      invalid();
    }
    if (!exact_keys(offer, {"id", "owner", "installation", "action", "issued", "expires",
                            "min_version", "parameters"})) {
      invalid();
    }
    const Json& id = offer.at("id");
    if (!id.is_string() || !lower_hex(id.get_ref<const std::string&>(), 32)) invalid();
    if (!text_equals(offer.at("owner"), owner)) invalid();
    // The format test also refuses an empty installation, which would otherwise equal an empty
    // string in the offer.
    if (!text_equals(offer.at("installation"), installation) || !lower_hex(installation, 32)) {
      invalid();
    }
    const Json& action = offer.at("action");
    if (!action.is_string() || !find_action(action.get_ref<const std::string&>())) invalid();
    const Json& issued = offer.at("issued");
    const Json& expires = offer.at("expires");
    // Integers past 64 bits are far outside any validity window.
    if (!issued.is_number_integer() || !expires.is_number_integer()) invalid();
    const double time = now.value_or(
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count());
    // Floating values keep the subtractions below from overflowing on extreme 64-bit input.
    const long double issued_at = issued.get<std::int64_t>();
    const long double expires_at = expires.get<std::int64_t>();
    // With issued 1000 and expires 1600, times from 700 up to but not including 1600 pass. The 300
    // seconds allow for a local clock that runs behind. The negated form also refuses a NaN time.
    if (!(issued_at - 300 <= time && time < expires_at)) invalid();
    const long double window = expires_at - issued_at;
    // Needed besides the time test: issued 1000, expires 900 and time 800 would pass that one. The
    // longest window is seven days.
    if (!(window > 0 && window <= 604'800)) invalid();
  } catch (const RepairError&) {
    throw;
  } catch (const std::exception&) {
    invalid();
  }

  const Json& offer = packet.at("offer");
  // Step 6: the version errors keep their own messages.
  if (version(Json(std::string(app_version))) < version(offer.at("min_version"))) {
    throw RepairError("Update Wendral before using this repair.");
  }

  try {
    const Json& parameters = offer.at("parameters");
    if (!parameters.is_object()) invalid();
    if (offer.at("action").get_ref<const std::string&>() == "casino_receipt") {
      if (!exact_keys(parameters, {"machine", "fingerprint", "request_id", "receipt"})) invalid();
      if (!request_id_ok(parameters.at("request_id"))) invalid();
      const Json& print = parameters.at("fingerprint");
      if (!print.is_string() || !lower_hex(print.get_ref<const std::string&>(), 64)) invalid();
      const Json& machine = parameters.at("machine");
      if (!machine.is_string() ||
          std::find(casino::slot_catalog::MACHINES.begin(), casino::slot_catalog::MACHINES.end(),
                    machine.get_ref<const std::string&>()) ==
              casino::slot_catalog::MACHINES.end()) {
        invalid();
      }
      // Only the type of the receipt is checked here, so code that reads its members has to allow
      // for missing ones.
      if (!parameters.at("receipt").is_object()) invalid();
    } else if (!parameters.empty()) {
      invalid();
    }
  } catch (const RepairError&) {
    throw;
  } catch (const std::exception&) {
    invalid();
  }
  return offer;
}

}  // namespace wendral::support
