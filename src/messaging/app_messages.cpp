/*
 * Checks a bank transfer notification against its topic and owner and turns it into a notice with
 * an id, a UTC time and a readable text. The checks run in a fixed order and the first to fail
 * throws, so it decides the refusal text. The notice is built only after the last check, so a
 * caller gets a complete one or an exception. Nothing is kept between calls.
 */
#include "messaging/app_messages.h"

#include <algorithm>

#include "core/errors.h"
#include "core/iso_time.h"
#include "core/numbers.h"
#include "core/unicode_text.h"
#include "messaging/phone_messages.h"

namespace wendral::messaging {
namespace {

// The returned reference points into doc, so doc must outlive it unchanged. A key that holds null
// counts as present and is left to the caller's type check.
const core::Json& required(const core::Json& doc, const char* key, const char* refusal) {
  const auto entry = doc.find(key);
  if (entry == doc.end()) throw core::ValueError(refusal);
  return *entry;
}

// True for empty text, so both callers test for emptiness first.
bool all_of_chars(const std::string& text, bool (*allowed)(char)) {
  return std::all_of(text.begin(), text.end(), allowed);
}

// The account must be text, not a JSON number, so leading zeros survive: "0042" passes, 42 does
// not.
bool account_digits(const core::Json& value) {
  if (!value.is_string()) return false;
  const auto& text = value.get_ref<const std::string&>();
  return !text.empty() && text.size() <= 32 &&
         all_of_chars(text, [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::string notice_topic(std::string_view owner, std::string_view id) {
  return std::string(APP_ROOT) + "/" + std::string(owner) + "/" + std::string(id);
}

AppNotice decode_app_notification(std::string_view topic, std::string_view payload,
                                  std::string_view owner) {
  constexpr const char* INVALID = "Invalid notification";
  if (payload.empty() || payload.size() > MAX_PAYLOAD) throw core::ValueError(INVALID);
  if (!core::is_valid_utf8(payload)) throw core::ValueError(INVALID);
  const core::Json doc = core::parse_json(payload);
  if (!doc.is_object()) throw core::ValueError(INVALID);
  const auto version = doc.find("version");
  const auto app = doc.find("app");
  // The integer test is needed because 1.0 would compare equal to 1.
  if (version == doc.end() || !version->is_number_integer() || *version != 1 ||
      app == doc.end() || *app != "coffra") {
    throw core::ValueError(INVALID);
  }
  constexpr const char* INBOX = "Wrong notification inbox";
  const core::Json& id = required(doc, "id", INBOX);
  const core::Json& recipient = required(doc, "recipient_steam_id", INBOX);
  // Rebuilding the topic from the payload's id refuses a notice published under another id or for
  // another owner. Each is_string test must come before its get_ref, which throws on other types.
  if (!id.is_string() || !is_message_id(id.get_ref<const std::string&>()) ||
      !recipient.is_string() || recipient.get_ref<const std::string&>() != owner ||
      topic != notice_topic(owner, id.get_ref<const std::string&>())) {
    throw core::ValueError(INBOX);
  }
  const core::Json& type = required(doc, "type", "Unknown notification");
  const bool incoming = type == "bank.transfer_received";
  if (!incoming && type != "bank.transfer_sent") throw core::ValueError("Unknown notification");
  const core::Json& amount = required(doc, "amount", "Invalid amount");
  // Both ends are included: 1 and 1000000000 pass, 0 and 1000000001 do not.
  if (!amount.is_number_integer() || amount.get<long long>() < 1 ||
      amount.get<long long>() > 1'000'000'000 ||
      (amount.is_number_unsigned() && amount.get<unsigned long long>() > 1'000'000'000ULL)) {
    throw core::ValueError("Invalid amount");
  }
  const core::Json& from_account = required(doc, "from_account", "Invalid account");
  const core::Json& to_account = required(doc, "to_account", "Invalid account");
  if (!account_digits(from_account) || !account_digits(to_account)) {
    throw core::ValueError("Invalid account");
  }
  // The account and name shown are the other side's: the payer of an incoming transfer, the payee
  // of an outgoing one.
  const std::string& account =
      (incoming ? from_account : to_account).get_ref<const std::string&>();
  const auto name_entry = doc.find(incoming ? "from_name" : "to_name");
  std::string name = "account " + account;
  if (name_entry != doc.end() && name_entry->is_string()) {
    const auto& text = name_entry->get_ref<const std::string&>();
    const std::string trimmed = core::strip(text);
    // An unusable name does not refuse the notice; the account number stands in for it. Length is
    // counted before trimming, so 60 letters with 5 spaces around them make 65 and fall back.
    if (!trimmed.empty() && core::code_point_length(text) <= 64 && core::is_printable(text)) {
      name = trimmed;
    }
  }
  const core::Json& created = required(doc, "created_at", "Invalid date");
  if (!created.is_string() || core::code_point_length(created.get_ref<const std::string&>()) > 40) {
    throw core::ValueError("Invalid date");
  }
  std::string stamp = created.get<std::string>();
  // "12:00:00Z" becomes "12:00:00+00:00"; the search resumes 6 characters on, just past the
  // inserted text.
  for (std::size_t at = stamp.find('Z'); at != std::string::npos; at = stamp.find('Z', at + 6)) {
    stamp.replace(at, 1, "+00:00");
  }
  const core::IsoDateTime instant = core::require_iso_datetime(stamp);
  // Without an offset the time names no definite instant and could not be turned into UTC below.
  if (!instant.has_offset()) throw core::ValueError("Missing timezone");
  const core::Json& transfer = required(doc, "transfer_id", "Invalid transfer reference");
  if (!transfer.is_string() || transfer.get_ref<const std::string&>().empty() ||
      transfer.get_ref<const std::string&>().size() > 128 ||
      !all_of_chars(transfer.get_ref<const std::string&>(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
               c == '_' || c == '-';
      })) {
    throw core::ValueError("Invalid transfer reference");
  }
  AppNotice notice;
  notice.id = std::string(COFFRA) + ":" + id.get<std::string>();
  notice.time = core::format_iso_utc_microseconds(instant.epoch_microseconds(),
                                                  core::IsoFraction::microseconds_if_nonzero,
                                                  core::UtcDesignator::z);
  // An incoming 250 from Ann starts "You received 250 coins from Ann."
  notice.message = std::string("You ") + (incoming ? "received" : "sent") + " " +
                   core::group_digits(amount.get<long long>()) + " coins " +
                   (incoming ? "from" : "to") + " " + name + ".\nAccount " + account +
                   "\nTransfer reference: " + transfer.get<std::string>();
  return notice;
}

}  // namespace wendral::messaging
