/*
 * Reads the shop catalog from JSON into checked, sorted packs, and posts one order and words its
 * receipt. fetch_packs builds the headers, makes the call and hands the reply to parse_packs,
 * which pulls each item through the small readers below. An item without a usable ID, name,
 * category or price is skipped, while a bad limit, description or picture only leaves that field
 * at its default. buy_pack checks the pack ID and the key before it builds headers, so bad input
 * costs no request. Calls share only constants and patterns that are built once.
 */
#include "shop/shop_client.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <map>
#include <set>

#include "api/http_session.h"
#include "core/build_hosts.h"
#include "core/json_values.h"
#include "core/text_pattern.h"
#include "core/unicode_text.h"
#include "shop/taxi_client.h"

namespace wendral::shop {
namespace {

// Kept in case-folded form, because excluded_category folds only the incoming name; an entry with
// a capital letter would match nothing.
constexpr std::array<std::string_view, 6> EXCLUDED_CATEGORIES = {
    "purgepacks", "coppercoins", "builder", "adminstuff", "deaddrops", "clth"};
const core::Decimal MAX_PRICE = core::Decimal::parse("1000000000000");
// Inclusive and in hours; a larger window falls back to DEFAULT_WINDOW without dropping the limit.
const core::Decimal MAX_WINDOW = core::Decimal::parse("100000");
const core::Decimal DEFAULT_WINDOW = core::Decimal(24);

// Points into `object`, so the result lasts only as long as that object stays unchanged. A member
// holding JSON null still gives a pointer, which read_limit treats differently from a missing
// member.
const core::Json* member(const core::Json& object, const char* name) {
  const auto found = object.find(name);
  return found == object.end() ? nullptr : &*found;
}

bool all_digits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The text a member stands for when read as a number: text as it is, integers by their digits,
// other numbers by their shortest text; nothing for the rest (which never reads as digits or as
// a decimal).
std::optional<std::string> text_form(const core::Json* value) {
  if (value == nullptr) return std::nullopt;
  if (value->is_string()) return value->get<std::string>();
  // Tested before the signed case, because is_number_integer is also true for unsigned values and
  // one above the signed 64-bit range would come out negative.
  if (value->is_number_unsigned()) return std::to_string(value->get<std::uint64_t>());
  if (value->is_number_integer()) return std::to_string(value->get<std::int64_t>());
  if (value->is_number_float()) {
    const double number = value->get<double>();
    if (std::isnan(number)) return "nan";
    if (std::isinf(number)) return number > 0 ? "inf" : "-inf";
    return core::float_text(number);
  }
  return std::nullopt;
}

// The decimal-number syntax, white space around it allowed, the words for infinity and NaN
// included: what reads as a number even where the decimal type cannot hold it.
bool decimal_syntax(std::string_view text) {
  static const core::TextPattern form(
      R"((?i)\s*[+-]?(?:(?:\d+(?:\.\d*)?|\.\d+)(?:e[+-]?\d+)?|inf(?:inity)?|s?nan\d*)\s*)");
  return form.full_match(text);
}

// A finite exact decimal read from a member's text form; none when it does not read.
std::optional<core::Decimal> exact_decimal(const std::string& text) {
  return core::Decimal::try_parse(core::strip(text));
}

std::optional<core::Decimal> price_of(const core::Json* value) {
  if (value == nullptr || value->is_boolean()) return std::nullopt;
  const std::optional<std::string> text = text_form(value);
  if (!text) return std::nullopt;
  const std::optional<core::Decimal> price = exact_decimal(*text);
  // Zero and the maximum itself pass. The exponent test allows six decimal places: 12.50 has
  // exponent -2 and is kept, 0.1234567 has -7 and is refused.
  if (!price || *price < core::Decimal(0) || *price > MAX_PRICE || price->exponent() < -6) {
    return std::nullopt;
  }
  return price;
}

// The pack ID without leading zeros; none unless 1 to 20 digits of a value above 0.
std::optional<std::string> id_of(const core::Json* value) {
  if (value == nullptr || value->is_boolean()) return std::nullopt;
  const std::optional<std::string> text = text_form(value);
  // The length is checked before leading zeros go, so 21 characters are refused even if most are
  // zeros. Dropping the zeros lets 7, "7" and "007" meet as one ID in parse_packs, where they
  // count as duplicates.
  if (!text || text->size() > 20 || !all_digits(*text)) return std::nullopt;
  const std::size_t first = text->find_first_not_of('0');
  if (first == std::string::npos) return std::nullopt;
  return text->substr(first);
}

// The purchase limit and its window; never a reason to skip the item.
void read_limit(const core::Json& item, Pack& pack) {
  // There are two ways to end up without a limit. A value that merely gives no number leaves
  // `limit` at 0 and still lets the window be read; clearing `limit_readable` resets both the
  // limit and the window at the end.
  long long limit = 0;
  bool limit_readable = true;
  if (const core::Json* value = member(item, "packLimit"); value != nullptr && !value->is_boolean()) {
    if (const std::optional<std::string> text = text_form(value); text && !text->empty()) {
      if (all_digits(*text)) {
        // The text is all digits here, so the one possible error is a value out of range, such as
        // 9999999999999999999.
        const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), limit);
        if (error != std::errc()) limit = 0;  // beyond what a limit can mean: none
        (void)end;
      } else if (!core::is_valid_utf8(*text)) {
        limit_readable = false;
      } else {
        // Digit characters that are no decimal digits (superscripts) read as no number at all.
        const std::u32string wide = core::to_u32string(*text);
        // "5²" is made up entirely of digit characters, so it clears `limit_readable` and the
        // window returns to 24 hours. "5x" is not, so it gives limit 0 but keeps the window that
        // packLimitTime names.
        const bool digit_like = std::all_of(wide.begin(), wide.end(), [](char32_t c) {
          return (c >= U'0' && c <= U'9') || c == U'\u00b2' || c == U'\u00b3' || c == U'\u00b9' ||
                 (c >= U'\u2070' && c <= U'\u2079') || (c >= U'\u2080' && c <= U'\u2089');
        });
        if (digit_like) limit_readable = false;
      }
    }
  }
  core::Decimal window = DEFAULT_WINDOW;
  if (const core::Json* value = member(item, "packLimitTime"); value != nullptr) {
    const std::optional<std::string> text = value->is_boolean() ? std::nullopt : text_form(value);
    // A missing window keeps the limit with 24 hours, but one that is null, boolean or not a
    // number discards the limit too: packLimit 3 with packLimitTime "soon" ends as 0. Numbers that
    // cannot serve as a window, such as "nan", "0" or "1.2345" (four decimal places), pass this
    // test, fail the next one and leave limit 3 with 24 hours.
    if (!text || !decimal_syntax(*text)) {
      limit_readable = false;
    } else if (const std::optional<core::Decimal> hours = exact_decimal(*text);
               hours && *hours > core::Decimal(0) && *hours <= MAX_WINDOW &&
               hours->exponent() >= -3) {
      window = *hours;
    }
  }
  pack.limit = limit_readable ? limit : 0;
  pack.limit_hours = limit_readable ? window : DEFAULT_WINDOW;
}

// Compares the whole folded name, so "Builder" is excluded and "Builder Tools" is not.
bool excluded_category(const std::string& category) {
  const std::string folded = core::case_fold(category);
  return std::find(EXCLUDED_CATEGORIES.begin(), EXCLUDED_CATEGORIES.end(), folded) !=
         EXCLUDED_CATEGORIES.end();
}

// A missing member and one that is not text both give "", so callers need to test only for
// emptiness.
std::string text_member(const core::Json& item, const char* name, std::size_t limit) {
  const core::Json* value = member(item, name);
  return value ? shop_text(*value, limit) : std::string();
}

// Every occurrence of `from` replaced, exactly and case-sensitively.
std::string replace_every(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  std::size_t start = 0;
  for (std::size_t found; (found = text.find(from, start)) != std::string_view::npos;
       start = found + from.size()) {
    out.append(text.substr(start, found - start)).append(to);
  }
  out.append(text.substr(start));
  return out;
}

// Changes only A to Z, whatever the locale, so the bytes of multi-byte characters stay as they
// are.
char lower_ascii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](char c) { return lower_ascii(c); });
  return out;
}

// The parts of an address that decide whether it is accepted.
struct AddressParts {
  std::string scheme;
  std::string user_info;
  std::string host;
  // No value when the address has no port or ends its host with a bare ":".
  std::optional<std::string> port;
  std::string path;
};

std::optional<AddressParts> split_address(std::string_view text) {
  AddressParts parts;
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  const std::string_view scheme = text.substr(0, colon);
  const auto scheme_char = [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
  };
  if (!std::isalpha(static_cast<unsigned char>(scheme.front())) ||
      !std::all_of(scheme.begin(), scheme.end(), scheme_char)) {
    return std::nullopt;
  }
  parts.scheme = lower_ascii(scheme);
  std::string_view rest = text.substr(colon + 1);
  if (!rest.starts_with("//")) return std::nullopt;
  rest.remove_prefix(2);
  const std::size_t authority_end = rest.find_first_of("/?#");
  const std::string_view authority = rest.substr(0, authority_end);
  const std::string_view after =
      authority_end == std::string_view::npos ? std::string_view() : rest.substr(authority_end);
  std::string_view host_port = authority;
  // The last "@" ends the user information, so in "a@b@c" the host is "c" and "a@b" is the user
  // part.
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    parts.user_info = std::string(authority.substr(0, at));
    host_port = authority.substr(at + 1);
  }
  const std::size_t open = host_port.find('[');
  const std::size_t close = host_port.find(']');
  if ((open == std::string_view::npos) != (close == std::string_view::npos)) return std::nullopt;
  // With a bracketed IPv6 host the search starts at "]", so the colons inside the brackets are not
  // mistaken for the port separator.
  const std::size_t port_colon =
      host_port.find(':', close == std::string_view::npos ? 0 : close);
  parts.host = lower_ascii(host_port.substr(0, port_colon));
  if (port_colon != std::string_view::npos) {
    const std::string_view port = host_port.substr(port_colon + 1);
    if (!port.empty()) {
      // Must come before std::stoi, which throws on text without digits or on a number too large
      // for int; five digits fit.
      if (!all_digits(port) || port.size() > 5) return std::nullopt;
      if (std::stoi(std::string(port)) > 65535) return std::nullopt;
      parts.port = std::string(port);
    }
  }
  parts.path = std::string(after.substr(0, after.find_first_of("?#")));
  return parts;
}

// A path segment "." or "..", also percent-encoded.
bool dot_segment(std::string_view segment) {
  // Lowercased so that "%2E" matches as well. Only whole segments count, so "..." and ".a" are
  // ordinary names.
  const std::string folded = lower_ascii(segment);
  for (const std::string_view dots : {".", "..", "%2e", "%2e%2e", ".%2e", "%2e."}) {
    if (folded == dots) return true;
  }
  return false;
}

}  // namespace

std::string Pack::cost() const { return price_text(price); }

std::string Pack::limit_hours_text() const {
  // grouped_text puts in thousands separators, so 1500 hours would read "1,500"; they are removed
  // to leave "1500".
  std::string text = core::grouped_text(limit_hours);
  std::erase(text, ',');
  return text;
}

std::string shop_text(const core::Json& value, std::size_t limit) {
  if (!value.is_string()) return {};
  const std::string& raw = value.get_ref<const std::string&>();
  std::string kept;
  kept.reserve(raw.size());
  for (char c : raw) {
    const auto code = static_cast<unsigned char>(c);
    // Works on bytes: every byte of a multi-byte UTF-8 character is 0x80 or above and passes. A
    // carriage return is dropped, so "\r\n" becomes "\n".
    if ((code >= 0x20 && code != 0x7f) || c == '\n' || c == '\t') kept.push_back(c);
  }
  // Decoded leniently so that a lone surrogate survives to the last test.
  struct Step {
    // One decoded code point and its byte range in `kept`, so that trimming and cutting can count
    // characters while the result is taken by bytes.
    std::size_t start;
    std::size_t length;
    bool space;
    bool valid;
  };
  std::vector<Step> steps;
  for (std::size_t position = 0; position < kept.size();) {
    const core::Utf8Step step = core::decode_utf8_at(kept, position);
    steps.push_back({position, step.length, step.valid && core::is_unicode_space(step.code_point),
                     step.valid});
    position += step.length;
  }
  std::size_t first = 0;
  while (first < steps.size() && steps[first].space) ++first;
  std::size_t last = steps.size();
  while (last > first && steps[last - 1].space) --last;
  // Cutting follows trimming, so leading spaces do not use up the limit, but the cut itself can
  // leave a space at the end: "ab cd" with limit 3 gives "ab ". Only what remains is then tested
  // for validity, so a bad sequence beyond the cut does no harm.
  last = std::min(last, first + limit);
  if (first >= last) return {};
  for (std::size_t i = first; i < last; ++i) {
    if (!steps[i].valid) return {};
  }
  const std::size_t begin = steps[first].start;
  const std::size_t end = steps[last - 1].start + steps[last - 1].length;
  return kept.substr(begin, end - begin);
}

std::string image_url(const core::Json& value) {
  if (!value.is_string()) return {};
  const std::string& text = value.get_ref<const std::string&>();
  if (text.empty() || core::code_point_length(text) > MAX_IMAGE_URL) return {};
  // Nothing that could change the request line or the folder: no control character, space or
  // DEL anywhere, no backslash and no encoded slash or backslash.
  for (char c : text) {
    const auto code = static_cast<unsigned char>(c);
    if (code <= 0x20 || code == 0x7f || c == '\\') return {};
  }
  // The folded copy serves only this search; the address is returned exactly as it came, which
  // fetch_image relies on when it compares the two.
  const std::string folded = lower_ascii(text);
  if (folded.find("%2f") != std::string::npos || folded.find("%5c") != std::string::npos) return {};
  const std::optional<AddressParts> parts = split_address(text);
  // split_address has lowercased the host, so PANEL_HOST has to be lower case to match.
  if (!parts || parts->scheme != "https" || parts->host != core::build_hosts::PANEL_HOST) return {};
  if (!parts->user_info.empty() && parts->user_info != ":") return {};
  // split_address left one to five digits here, so std::stoi cannot throw.
  if (parts->port && std::stoi(*parts->port) != 443) return {};
  if (!parts->path.starts_with(IMAGE_FOLDER)) return {};
  std::string_view path = parts->path;
  while (!path.empty()) {
    // The folder prefix guarantees a leading "/" on the first round, and later rounds start at the
    // slash just found. "/bot_images/a/../b" is tested as "bot_images", "a" and then "..", where
    // it is refused.
    path.remove_prefix(1);  // the "/"
    const std::size_t slash = path.find('/');
    if (dot_segment(path.substr(0, slash))) return {};
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash);
  }
  return text;
}

std::vector<Pack> parse_packs(const core::Json& payload) {
  const core::Json* list = &payload;
  if (payload.is_object()) list = member(payload, "packData");
  if (list == nullptr || !list->is_array()) {
    throw ShopError("The shop returned an unexpected item list.");
  }
  std::vector<Pack> records;  // in first-appearance order of their IDs
  std::map<std::string, std::size_t> index;
  std::set<std::string> duplicates;
  for (const core::Json& item : *list) {
    if (!item.is_object()) continue;
    // Only a JSON true counts; a missing member, 1 or "true" leaves the item out.
    if (const core::Json* enabled = member(item, "enabled");
        enabled == nullptr || !enabled->is_boolean() || !enabled->get<bool>()) {
      continue;
    }
    Pack pack;
    pack.category = text_member(item, "categoryName", MAX_CATEGORY);
    if (pack.category.empty() || excluded_category(pack.category)) continue;
    const std::optional<std::string> id = id_of(member(item, "packID"));
    if (!id) continue;
    pack.id = *id;
    pack.name = text_member(item, "name", MAX_PACK_NAME);
    if (pack.name.empty()) continue;
    const std::optional<core::Decimal> price = price_of(member(item, "price"));
    if (!price) continue;
    pack.price = *price;
    read_limit(item, pack);
    pack.description = text_member(item, "description", 1200);
    if (const core::Json* image = member(item, "imageURL")) pack.image = image_url(*image);
    if (const core::Json* linked = member(item, "packLinkedLimit")) {
      pack.linked_limit = core::json_truthy(*linked);
    }
    pack.excluded = text_member(item, "excludedRegions", MAX_REGIONS);
    pack.exclusive = text_member(item, "exclusiveRegions", MAX_REGIONS);
    // A repeated ID overwrites its record and is noted for removal after the loop. Erasing at once
    // would shift the positions held in `index` and let a third copy pass as new. Items skipped
    // above never get here, so a disabled item does not make an enabled one a duplicate.
    if (const auto found = index.find(pack.id); found != index.end()) {
      duplicates.insert(pack.id);
      records[found->second] = std::move(pack);
    } else {
      // The ID is copied into the index before the pack is moved, since the move may leave it
      // empty.
      index.emplace(pack.id, records.size());
      records.push_back(std::move(pack));
    }
  }
  std::erase_if(records, [&](const Pack& pack) { return duplicates.contains(pack.id); });
  // Holds the folded names beside the pack, so they are computed once per pack and not in each
  // comparison.
  struct Keyed {
    std::string category;
    std::string name;
    Pack pack;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(records.size());
  for (Pack& pack : records) {
    keyed.push_back({core::case_fold(pack.category), core::case_fold(pack.name), std::move(pack)});
  }
  // UTF-8 byte order is code-point order; the ID text makes the order total.
  std::sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
    // IDs are compared as text, so "10" sorts before "9". They are unique by now, which makes the
    // result the same for any input order.
    return std::tie(a.category, a.name, a.pack.id) < std::tie(b.category, b.name, b.pack.id);
  });
  std::vector<Pack> sorted;
  sorted.reserve(keyed.size());
  for (Keyed& entry : keyed) sorted.push_back(std::move(entry.pack));
  return sorted;
}

core::HttpHeaders shop_headers(const core::Json& config,
                               const api::CredentialReader& credentials) {
  return no_cache_headers<ShopError>(config, credentials);
}

std::vector<Pack> fetch_packs(const core::Json& config, const api::CredentialReader& credentials) {
  // Built outside the try block, so a failure here keeps its own message and does not turn into
  // the loading one. buy_pack does the same.
  const core::HttpHeaders headers = shop_headers(config, credentials);
  try {
    return parse_packs(shop_call(config, headers, "packs", std::nullopt, 20));
  } catch (...) {
    // Errors from the call and from parse_packs both arrive here. Nothing is returned after it, so
    // rethrow_as must leave by throwing.
    rethrow_as<ShopError>("Could not load the shop. Try Refresh shortly.");
  }
}

OrderReceipt buy_pack(const core::Json& config, const api::CredentialReader& credentials,
                      const std::variant<Pack, std::string>& pack,
                      const std::string& idempotency_key) {
  const std::string id =
      std::holds_alternative<Pack>(pack) ? std::get<Pack>(pack).id : std::get<std::string>(pack);
  // The same rule as id_of, but leading zeros are kept: "0012" is sent as it stands, while "00" is
  // refused.
  if (id.size() > 20 || !all_digits(id) || id.find_first_not_of('0') == std::string::npos) {
    throw ShopError("Choose an item first.", 400);
  }
  static const core::TextPattern key_form("[A-Za-z0-9_-]{16,128}");
  // The whole key must match, so no space or line break can reach the header.
  if (!key_form.full_match(idempotency_key)) throw ShopError("Invalid saved purchase key.", 400);
  core::HttpHeaders headers = shop_headers(config, credentials);
  api::set_header(headers, "Idempotency-Key", idempotency_key);
  api::set_header(headers, "Content-Type", "application/json");
  try {
    const core::Json payload =
        shop_call(config, headers, "buypack", core::to_json_text(core::Json{{"packID", id}}), 25);
    const TaxiReceipt read = parse_receipt(payload);
    // `accepted` has three states: no value means the reply did not say, which must not be shown
    // as a decline.
    std::string title = !read.accepted  ? "Server response"
                        : *read.accepted ? "Order request accepted"
                                         : "Order declined";
    // Comes after the choice by `accepted` because it overrides it; an unconfirmed result stays
    // unconfirmed in the title.
    if (read.title == "Booking not confirmed") title = "Order not confirmed";
    // parse_receipt words its messages for taxis. "Check your location and balance before booking
    // again" becomes "Check your items and balance before ordering again"; a capitalized "Booking"
    // is left alone. `raw` keeps the reply unchanged.
    std::string message = replace_every(read.message, "booking", "ordering");
    message = replace_every(message, "location and balance", "items and balance");
    return OrderReceipt{.title = title,
                        .message = message,
                        .accepted = read.accepted,
                        .raw = payload,
                        .transaction_key = {},
                        .pending = false};
  } catch (...) {
    // By this point the order may already have reached the server, so the text asks for a check
    // and points to the original request, not a new one.
    rethrow_as<ShopError>(
        "The order reply did not arrive. Check your in-game items and balance before retrying "
        "the original request.");
  }
}

}  // namespace wendral::shop
