// What a diagnostic record may hold: the category sets, the field whitelists and the text rule that
// keep credentials, addresses and personal numbers out of the logs, the attribution of a record to
// the code that produced it, and the re-validation of a stored record line.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_text.h"

namespace wendral::core::diagnostics {

// App categories under which every record is filed.
inline constexpr std::array<std::string_view, 21> APPS = {
    "admin",        "browser", "brumzo",   "casino",    "coffra",     "contacts", "gallery",
    "garnavelwave", "home",    "maps",     "messaging", "navigation", "phone",    "premier",
    "races",        "rovik",   "settings", "sos",       "taxis",      "tracking", "weather"};

// Subsystem categories under which every record is filed.
inline constexpr std::array<std::string_view, 18> SUBSYSTEMS = {
    "audio", "auth", "diagnostics", "errors",   "gps", "http",    "input", "inventory", "lifecycle",
    "map",   "mqtt", "network",     "payments", "sse", "storage", "ui",    "updates",   "vehicles"};

bool is_app_category(std::string_view name);
bool is_subsystem_category(std::string_view name);

inline constexpr std::string_view REDACTED = "[redacted]";

// The text rule: `value` unchanged when it is text of 1 to 100 characters from
// [A-Za-z0-9_.:/{}-], holds no token prefix, "http://", "https://" or "@" (in any case) and no run
// of ten digits; "[redacted]" otherwise.
std::string safe_text(const Json& value);
std::string safe_text(std::string_view value);
bool passes_text_rule(std::string_view value);

// The field rules: whitelisted fields only, in their given order and safe forms (texts through the
// text rule, finite numbers with floats rounded half to even to two places, booleans, cleaned
// response/report objects, known categories, frames); everything else is dropped.
Json safe_fields(const Json& fields);

// One frame of the calling code: its source file path, its function (as the compiler spells it,
// or a plain name) and its line.
struct SourceFrame {
  std::string_view file;
  std::string_view function;
  std::uint_least32_t line = 0;
};
SourceFrame frame_of(const std::source_location& location);

// The base name of a source file without its extension ("src/bank/bank_client.cpp" ->
// "bank_client").
std::string module_name(std::string_view file);
// The bare name of a function from the compiler's spelling ("void wendral::x::Y::run(int)" ->
// "run", a lambda -> "lambda").
std::string short_function_name(std::string_view function);

// Marks the code owner of work done on this thread for as long as it lives: records made inside it
// are filed under its module's categories too (the calling chain that std::source_location alone
// cannot give). Scopes nest; the innermost is examined first.
class AttributionScope {
 public:
  explicit AttributionScope(std::source_location location = std::source_location::current());
  ~AttributionScope();
  AttributionScope(const AttributionScope&) = delete;
  AttributionScope& operator=(const AttributionScope&) = delete;
};

// The calling chain for a record: `caller` first, then the thread's open scopes, innermost first.
std::vector<SourceFrame> calling_chain(const std::source_location& caller);

// Frames examined at most, counting the recorder's own two calls as the chain's first frames.
inline constexpr std::size_t CHAIN_FRAMES = 24;

// The field rules plus the attribution: source module/function/line from the first qualifying
// frame, apps and subsystems from the fields, every qualifying frame, the event name and the
// endpoint, then a fresh event_id.
Json record_metadata(std::string_view name, const Json& fields,
                     const std::vector<SourceFrame>& chain);

// A random version 4 UUID that passes the text rule (drawn again when it holds ten digits in a
// row).
std::string fresh_event_id();

// A stored log line checked again: nullopt unless it is one JSON object without repeated keys,
// with a `time` carrying a UTC offset and a valid event name; then time, event and the safe fields
// of the stored object.
std::optional<Json> clean_record(std::string_view raw);

// The relative folders of a record's filtered copies: "apps/<app>" for each known app of its
// `apps`, then "subsystems/<name>" for each known subsystem of its `subsystems`.
std::vector<std::string> filtered_paths(const Json& record);

// The unqualified name of an exception's dynamic type ("WendralError").
std::string exception_type_name(const std::exception& error);

}  // namespace wendral::core::diagnostics
