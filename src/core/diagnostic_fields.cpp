/*
 * Decides what a diagnostic record may contain and which categories it belongs to. For a new
 * event, record_metadata filters the fields through safe_fields, then derives apps, subsystems and
 * source from the call chain, the event name and the endpoint. For a stored line, clean_record
 * parses and filters it again, and filtered_paths turns its categories into archive folders.
 * Filtering works by allow lists: a field whose name is not listed is dropped. The only changing
 * state is a per-thread stack of source locations, filled by AttributionScope and read by
 * calling_chain.
 */
#include "core/diagnostic_fields.h"

#include <cxxabi.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <set>
#include <typeinfo>
#include <unordered_set>

#include "core/diagnostic_response.h"
#include "core/errors.h"
#include "core/iso_time.h"
#include "core/numbers.h"
#include "core/split_text.h"
#include "core/text_pattern.h"
#include "core/token_prefixes.h"
#include "core/uuid.h"

namespace wendral::core::diagnostics {
namespace {

// Under these names unsuitable text is replaced by REDACTED, whereas a number or boolean field of
// the wrong type is left out. A name added here passes both record_metadata and clean_record.
constexpr std::array<std::string_view, 15> TEXT_FIELDS = {
    "app",           "edition", "endpoint", "event_id",  "exception",
    "function",      "method",  "module",   "operation", "request_ref",
    "response_kind", "runtime", "state",    "system",    "version"};
constexpr std::array<std::string_view, 15> NUMBER_FIELDS = {"count",
                                                            "dropped",
                                                            "duration_ms",
                                                            "elapsed_ms",
                                                            "interval_ms",
                                                            "line",
                                                            "pid",
                                                            "players",
                                                            "qos",
                                                            "queue_depth",
                                                            "response_bytes",
                                                            "response_omitted_fields",
                                                            "retry_seconds",
                                                            "server_clock_skew_ms",
                                                            "status"};
constexpr std::array<std::string_view, 8> BOOL_FIELDS = {
    "connected", "frozen", "powered", "retain", "retryable", "stream", "success", "terminal"};

constexpr std::size_t FRAME_ENTRIES = 20;

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& set, std::string_view name) {
  return std::find(set.begin(), set.end(), name) != set.end();
}

struct ModuleGroup {
  std::vector<std::string_view> prefixes;
  std::string_view app;        // empty: none
  std::string_view subsystem;  // empty: none
};

// Code owners: a module belongs to the first entry one of whose prefixes its name starts with.
const std::vector<ModuleGroup>& module_groups() {
  // Order matters because the first match wins: longer prefixes stand before the shorter ones they
  // contain. "phone_mqtt" gives messaging and mqtt here; behind the last entry's "phone_" it would
  // give only ui. "casino_client" must likewise precede "casino".
  static const std::vector<ModuleGroup> groups = {
      {{"phone_mqtt"}, "messaging", "mqtt"},
      {{"wendral_mqtt_auth", "mqtt_security", "live_location", "squad_locations"}, "", "mqtt"},
      {{"phone_messages", "phone_history"}, "messaging", "storage"},
      {{"messages_app"}, "messaging", "ui"},
      {{"rovik_network"}, "rovik", "mqtt"},
      {{"rovik_payment"}, "rovik", "payments"},
      {{"rovik"}, "rovik", ""},
      {{"casino_client"}, "casino", "http"},
      {{"casino", "slots_view", "slot_receipts"}, "casino", ""},
      {{"squad_bank", "bank_"}, "coffra", "payments"},
      {{"premium_taxi", "premier_access"}, "premier", ""},
      {{"taxi"}, "taxis", ""},
      {{"shop_", "brumzo"}, "brumzo", ""},
      {{"tracking_app"}, "tracking", ""},
      {{"vehicle_client", "vehicle_tracking"}, "tracking", "vehicles"},
      {{"sos_"}, "sos", ""},
      {{"race"}, "races", ""},
      {{"garnavel_fm"}, "garnavelwave", "audio"},
      {{"browser_"}, "browser", ""},
      {{"gallery_"}, "gallery", ""},
      {{"settings_"}, "settings", "ui"},
      {{"weather_"}, "weather", ""},
      {{"gps_", "navigation", "road_router", "water_router", "route_progress"},
       "navigation",
       "gps"},
      {{"map_", "zone_", "coordinates", "waypoint"}, "maps", "map"},
      {{"boat_", "flight_", "hotkey_", "phone_input", "phone_drag", "overlay_controls"},
       "",
       "input"},
      {{"snapshot_"}, "", "sse"},
      {{"account_identity", "token_"}, "", "auth"},
      {{"phone_inventory", "phone_battery", "phone_supplies"}, "", "inventory"},
      {{"app_updates"}, "", "updates"},
      {{"admin_"}, "admin", ""},
      {{"phone_", "overlay_", "usage_guide", "fullscreen_warning", "display_"}, "", "ui"},
  };
  return groups;
}

// Returns a pointer into the static table, valid for the life of the program, or null when no
// prefix matches.
const ModuleGroup* group_of(std::string_view module) {
  for (const ModuleGroup& group : module_groups()) {
    for (std::string_view prefix : group.prefixes) {
      if (module.starts_with(prefix)) return &group;
    }
  }
  return nullptr;
}

// An unmapped name comes back as the same view, so the text behind the argument must outlive the
// result.
std::string_view app_alias(std::string_view app) {
  if (app == "messages") return "messaging";
  if (app == "bank") return "coffra";
  if (app == "premium_taxi") return "premier";
  if (app == "garnavel_fm") return "garnavelwave";
  return app;
}

// Compares one whole path word, so "taxis" matches but "taxis2" does not; an empty result means no
// app.
std::string_view endpoint_word_app(std::string_view word) {
  if (word == "casino") return "casino";
  if (word == "getbank" || word == "transfer" || word == "squad") return "coffra";
  if (word == "buytaxi" || word == "taxis") return "taxis";
  if (word == "getpacks" || word == "buypack") return "brumzo";
  if (word == "tracking") return "tracking";
  if (word == "sos") return "sos";
  if (word == "races") return "races";
  return {};
}

// The result is only a candidate: "mqtt.connected" gives "mqtt" and "casino.action_sent" gives
// "payments", but an unmapped first word is returned as it is. record_metadata keeps it only if it
// is a known subsystem.
std::string_view name_category(std::string_view name) {
  std::string_view first = name.substr(0, name.find('.'));
  if (first == "error") return "errors";
  if (first == "app") return "lifecycle";
  if (first == "account") return "auth";
  if (first == "phone") return "ui";
  if (first == "casino") return name.find("action") != std::string_view::npos ? "payments" : "ui";
  return first;
}

// The folder that holds the program's own modules ("…/src/"), found from this file's own path.
std::string_view source_root() {
  static const std::string root = [] {
    // A path such as "/work/src/core/diagnostic_fields.cpp" gives "/work/src/". The text searched
    // for must match this file's place in the tree; otherwise the root is empty and
    // record_metadata recognises modules by name alone.
    std::string self = std::source_location::current().file_name();
    std::size_t at = self.rfind("core/diagnostic_fields.cpp");
    return at == std::string::npos ? std::string() : self.substr(0, at);
  }();
  return root;
}

// The diagnostics' own modules never count as the source of a record. Test programs do not either:
// their files are named "*_test".
bool excluded_module(std::string_view module) {
  return module == "wendral_diagnostics" || module == "diagnostic_fields" ||
         module == "diagnostic_recorder" || module == "diagnostic_archive" ||
         module.starts_with("test_") || module.ends_with("_test");
}

// The set has already removed duplicates and sorted the names, so equal categories give equal
// lists.
Json sorted_list(const std::set<std::string>& names) {
  Json list = Json::array();
  for (const std::string& name : names) list.push_back(name);
  return list;
}

// Without an array there is no result and the caller omits the field; an array with no known name
// gives an empty list. Unknown or non-text items are dropped singly.
template <std::size_t N>
std::optional<Json> known_categories(const Json& value,
                                     const std::array<std::string_view, N>& categories) {
  if (!value.is_array()) return std::nullopt;
  std::set<std::string> names;
  for (const Json& item : value) {
    if (item.is_string() && contains(categories, item.get_ref<const std::string&>())) {
      names.insert(item.get<std::string>());
    }
  }
  return sorted_list(names);
}

Json frame_entries(const Json& frames) {
  Json entries = Json::array();
  // Keeps the end of the list: of 25 frames the first 5 are skipped. Entries that are not objects
  // use up places too, so fewer than FRAME_ENTRIES may remain.
  std::size_t skip = frames.size() > FRAME_ENTRIES ? frames.size() - FRAME_ENTRIES : 0;
  for (std::size_t i = skip; i < frames.size(); ++i) {
    const Json& frame = frames[i];
    if (!frame.is_object()) continue;
    Json entry = Json::object();
    // A missing name is passed on as null, which safe_text turns into REDACTED, so each entry has
    // all three keys.
    entry["file"] = safe_text(frame.contains("file") ? frame["file"] : Json());
    entry["function"] = safe_text(frame.contains("function") ? frame["function"] : Json());
    const Json line = frame.contains("line") ? frame["line"] : Json();
    entry["line"] = line.is_number_integer() ? line : Json(0);
    entries.push_back(std::move(entry));
  }
  return entries;
}

// A time without an offset is refused, because it does not fix a moment.
bool has_utc_offset(std::string_view text) {
  std::optional<IsoDateTime> parsed = parse_iso_datetime(text);
  return parsed && parsed->has_offset();
}

// Needs at least two non-empty parts of lower-case letters, digits and underscores, the first
// starting with a letter: "phone.open" passes, "phone" and "phone..open" do not.
bool valid_event_name(std::string_view name) {
  auto word_char = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
  };
  if (name.empty() || name[0] < 'a' || name[0] > 'z') return false;
  std::vector<std::string_view> parts = split_at(name, '.');
  if (parts.size() < 2) return false;
  for (std::string_view part : parts) {
    if (part.empty() || !std::all_of(part.begin(), part.end(), word_char)) return false;
  }
  return true;
}

// One stack per thread, so a scope opened on one thread never appears in another thread's chain
// and no lock is needed.
thread_local std::vector<std::source_location> open_scopes;

}  // namespace

bool is_app_category(std::string_view name) { return contains(APPS, name); }
bool is_subsystem_category(std::string_view name) { return contains(SUBSYSTEMS, name); }

bool passes_text_rule(std::string_view value) {
  // Built once, on first use. The character list below lets ":" and "/" through, so web addresses
  // and token prefixes need this separate search.
  static const TextPattern secret = [] {
    std::string pattern = "https?://|@";
    for (std::string_view prefix : token_prefixes::ALL) pattern += "|" + std::string(prefix);
    return TextPattern(pattern, true);
  }();
  if (value.empty() || value.size() > 100) return false;
  for (char c : value) {
    bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                   std::string_view("_.:/{}-").find(c) != std::string_view::npos;
    if (!allowed) return false;
  }
  if (secret.search(value)) return false;
  // Refuses ten digits in a row, while nine pass. Any other character restarts the count, so
  // "12345-67890" passes too.
  std::size_t run = 0;
  for (char c : value) {
    run = (c >= '0' && c <= '9') ? run + 1 : 0;
    if (run >= 10) return false;
  }
  return true;
}

// The value is kept whole or replaced whole; no part of a refused text remains.
std::string safe_text(std::string_view value) {
  return passes_text_rule(value) ? std::string(value) : std::string(REDACTED);
}

std::string safe_text(const Json& value) {
  if (!value.is_string()) return std::string(REDACTED);
  return safe_text(std::string_view(value.get_ref<const std::string&>()));
}

// Builds a new object from the listed names and leaves the input unchanged. An input that is not
// an object gives an empty one. The name alone is not enough: `true` under "count" is dropped
// because a boolean is not a number.
Json safe_fields(const Json& fields) {
  Json clean = Json::object();
  if (!fields.is_object()) return clean;
  for (const auto& [name, value] : fields.items()) {
    if (contains(TEXT_FIELDS, name)) {
      clean[name] = safe_text(value);
    } else if (contains(NUMBER_FIELDS, name) && value.is_number()) {
      if (value.is_number_float()) {
        double number = value.get<double>();
        // NaN and the infinities have no JSON form, so the field is left out; other fractions keep
        // two places, 0.126 becoming 0.13.
        if (std::isfinite(number)) clean[name] = round_half_even(number, 2);
      } else {
        clean[name] = value;
      }
    } else if (contains(BOOL_FIELDS, name) && value.is_boolean()) {
      clean[name] = value;
    } else if ((name == "response" || name == "report") && value.is_object()) {
      clean[name] = diagnostic_response::clean_response(value);
    } else if (name == "apps") {
      if (auto apps = known_categories(value, APPS)) clean[name] = std::move(*apps);
    } else if (name == "subsystems") {
      if (auto systems = known_categories(value, SUBSYSTEMS)) clean[name] = std::move(*systems);
    } else if (name == "frames" && value.is_array()) {
      clean[name] = frame_entries(value);
    }
  }
  return clean;
}

SourceFrame frame_of(const std::source_location& location) {
  return {location.file_name(), location.function_name(), location.line()};
}

// "src/core/phone_mqtt.cpp" gives "phone_mqtt". Both slash kinds are accepted, only the last
// extension goes, and a name whose sole dot comes first stays whole.
std::string module_name(std::string_view file) {
  std::size_t slash = file.find_last_of("/\\");
  std::string_view base = slash == std::string_view::npos ? file : file.substr(slash + 1);
  std::size_t dot = base.rfind('.');
  return std::string(dot == std::string_view::npos || dot == 0 ? base : base.substr(0, dot));
}

// Cuts the compiler's full signature down step by step. "std::vector<int> ns::Box<T>::get(int)
// const [with T = int]" loses the " [with " part, then " const", then "(int)", and what follows
// the last outer "::" is "get".
std::string short_function_name(std::string_view function) {
  if (function.find("<lambda") != std::string_view::npos) return "lambda";
  if (std::size_t with = function.find(" [with "); with != std::string_view::npos) {
    function = function.substr(0, with);
  }
  // Drop qualifiers after the parameter list (" const", " noexcept"), then the list itself: the
  // parenthesis that matches the last ")".
  if (std::size_t close = function.rfind(')'); close != std::string_view::npos) {
    function = function.substr(0, close + 1);
  }
  if (function.ends_with(')')) {
    // Scanning backwards with a depth count finds the parenthesis that opens the parameter list
    // even when a parameter has its own: "run(void (*)(int))" becomes "run".
    int depth = 0;
    for (std::size_t i = function.size(); i-- > 0;) {
      if (function[i] == ')') ++depth;
      if (function[i] == '(' && --depth == 0) {
        function = function.substr(0, i);
        break;
      }
    }
  }
  // Then any template arguments, the qualifiers and the return type.
  auto last_at_depth_zero = [&](std::string_view token) {
    int depth = 0;
    std::size_t found = std::string_view::npos;
    for (std::size_t i = 0; i < function.size(); ++i) {
      char c = function[i];
      if (c == '<')
        ++depth;
      else if (c == '>' && depth > 0)
        --depth;
      else if (depth == 0 && function.substr(i, token.size()) == token)
        found = i;
    }
    return found;
  };
  // Removes the function's own template arguments, "parse<int>" becoming "parse". A name ending in
  // "operator>" is left alone, as its last character is no closing bracket.
  if (function.ends_with('>') && !function.ends_with("operator>")) {
    int depth = 0;
    for (std::size_t i = function.size(); i-- > 0;) {
      if (function[i] == '>') ++depth;
      if (function[i] == '<' && --depth == 0) {
        function = function.substr(0, i);
        break;
      }
    }
  }
  if (std::size_t scope = last_at_depth_zero("::"); scope != std::string_view::npos) {
    function = function.substr(scope + 2);
  }
  // Without qualifiers the return type is still in front: "int main" becomes "main". A conversion
  // such as "operator bool" keeps its blank, or only the type would be left.
  if (std::size_t blank = last_at_depth_zero(" ");
      blank != std::string_view::npos && !function.starts_with("operator")) {
    function = function.substr(blank + 1);
  }
  // Angle brackets fail the text rule, so those left at the ends are stripped. A name with nothing
  // else becomes empty, which safe_text later redacts.
  std::size_t begin = function.find_first_not_of("<>");
  if (begin == std::string_view::npos) return {};
  std::size_t end = function.find_last_not_of("<>");
  return std::string(function.substr(begin, end - begin + 1));
}

// Meant for a local variable: the destructor pops whatever is on top of the current thread's
// stack, so scopes must end in reverse order on the thread that opened them.
AttributionScope::AttributionScope(std::source_location location) {
  open_scopes.push_back(location);
}

AttributionScope::~AttributionScope() { open_scopes.pop_back(); }

// Runs from the innermost place outwards: the caller first, then the open scopes from newest to
// oldest. record_metadata relies on this when it takes the first fitting frame as the source.
std::vector<SourceFrame> calling_chain(const std::source_location& caller) {
  std::vector<SourceFrame> chain;
  chain.push_back(frame_of(caller));
  for (auto scope = open_scopes.rbegin(); scope != open_scopes.rend(); ++scope) {
    chain.push_back(frame_of(*scope));
  }
  return chain;
}

std::string fresh_event_id() {
  // A random identifier with ten digits in a row would itself fall to the text rule.
  while (true) {
    std::string id = uuid4();
    if (passes_text_rule(id)) return id;
  }
}

// Collects categories in steps: those the caller gave, then the call chain, the event name and
// last the endpoint. The results replace "apps", "subsystems" and "event_id" in the cleaned
// fields.
Json record_metadata(std::string_view name, const Json& fields,
                     const std::vector<SourceFrame>& chain) {
  Json clean = safe_fields(fields);
  std::set<std::string> apps;
  std::set<std::string> systems;
  if (clean.contains("apps")) {
    for (const Json& app : clean["apps"]) apps.insert(app.get<std::string>());
  }
  if (clean.contains("subsystems")) {
    for (const Json& system : clean["subsystems"]) systems.insert(system.get<std::string>());
  }
  // The alias is applied first, so "bank" counts as "coffra". An unknown name stays in the "app"
  // field but adds no category.
  if (clean.contains("app")) {
    std::string_view app = app_alias(clean["app"].get_ref<const std::string&>());
    if (is_app_category(app)) apps.emplace(app);
  }

  // The recorder's own record and event calls are the chain's first two frames.
  std::optional<Json> source;
  std::size_t examined = 2;
  for (const SourceFrame& frame : chain) {
    // Counting starts at 2, so at most CHAIN_FRAMES - 2 entries of `chain` are looked at. Skipped
    // frames count as well, because the counter rises before the tests below.
    if (examined++ >= CHAIN_FRAMES) break;
    if (frame.file.empty()) continue;
    std::string module = module_name(frame.file);
    const ModuleGroup* group = group_of(module);
    std::string_view root = source_root();
    bool own = !root.empty() && frame.file.starts_with(root);
    // A frame counts if its path lies under the source root, its module is "app" or a group claims
    // it; the exclusions override all three.
    if (!(own || module == "app" || group != nullptr) || excluded_module(module)) continue;
    // The first fitting frame alone becomes the source, but the loop goes on, since frames further
    // out may still add categories.
    if (!source) {
      source = Json::object();
      (*source)["module"] = module;
      (*source)["function"] = short_function_name(frame.function);
      (*source)["line"] = frame.line;
    }
    if (group != nullptr) {
      if (!group->app.empty()) apps.emplace(group->app);
      if (!group->subsystem.empty()) systems.emplace(group->subsystem);
    }
  }

  std::string_view category = name_category(name);
  if (is_subsystem_category(category)) systems.emplace(category);

  std::string endpoint =
      clean.contains("endpoint") ? clean["endpoint"].get<std::string>() : std::string();
  // The endpoint is a fallback for the app: a word counts only while no app is known, so the first
  // match wins. For "/taxis/mqtt" with no app so far the app is taxis, while mqtt and auth are
  // added as subsystems in any case.
  for (std::string_view word : split_at(endpoint, '/')) {
    std::string_view app = endpoint_word_app(word);
    if (!app.empty() && apps.empty()) apps.emplace(app);
    if (word == "mqtt") {
      systems.emplace("mqtt");
      systems.emplace("auth");
    }
  }

  // The source passes the same filter as caller data and overwrites any module, function or line
  // the caller supplied.
  if (source) {
    Json source_fields = safe_fields(*source);
    for (auto& [key, value] : source_fields.items()) clean[key] = value;
  }
  // Neither list is ever left empty: a record that matched nothing is filed under phone and
  // diagnostics.
  clean["apps"] = apps.empty() ? Json::array({"phone"}) : sorted_list(apps);
  clean["subsystems"] = systems.empty() ? Json::array({"diagnostics"}) : sorted_list(systems);
  clean["event_id"] = fresh_event_id();
  return clean;
}

// Judges a stored line afresh rather than relying on how it was written. Broken JSON, a repeated
// key, a missing time or a bad event name gives nullopt, so the archive skips that line and goes
// on with the others.
std::optional<Json> clean_record(std::string_view raw) {
  try {
    // Keys seen in each open object, so that a repeated key anywhere fails the line.
    std::vector<std::unordered_set<std::string>> open_objects;
    Json::parser_callback_t unique_keys = [&](int depth, Json::parse_event_t event, Json& parsed) {
      // The exception leaves Json::parse and ends in the catch below, so the line is dropped as
      // soon as the limit is passed.
      if (depth > 512) throw ValueError("Diagnostic record nested too deep.");
      switch (event) {
        case Json::parse_event_t::object_start:
          open_objects.emplace_back();
          break;
        case Json::parse_event_t::object_end:
          if (!open_objects.empty()) open_objects.pop_back();
          break;
        case Json::parse_event_t::key:
          // The parser would accept a repeated key silently. Only the innermost open object is
          // checked, so two sibling objects may each have a "b", but one object may not have it
          // twice.
          if (!open_objects.back().insert(parsed.get<std::string>()).second) {
            throw ValueError("Duplicate diagnostic field.");
          }
          break;
        default:
          break;
      }
      return true;
    };
    Json stored = Json::parse(raw, unique_keys);
    if (!stored.is_object()) return std::nullopt;
    const Json* time = stored.contains("time") ? &stored["time"] : nullptr;
    if (time == nullptr || !time->is_string() ||
        !has_utc_offset(time->get_ref<const std::string&>())) {
      return std::nullopt;
    }
    const Json* event = stored.contains("event") ? &stored["event"] : nullptr;
    if (event == nullptr || !event->is_string()) return std::nullopt;
    const std::string& name = event->get_ref<const std::string&>();
    if (!passes_text_rule(name) || !valid_event_name(name)) return std::nullopt;
    // Time and event are copied by hand because safe_fields lists neither; for the same reason the
    // loop below cannot overwrite them.
    Json record = Json::object();
    record["time"] = *time;
    record["event"] = name;
    Json kept = safe_fields(stored);
    for (auto& [key, value] : kept.items()) record[key] = value;
    return record;
  } catch (...) {
    return std::nullopt;
  }
}

// A record with app "taxis" and subsystem "mqtt" gives "apps/taxis" and "subsystems/mqtt". Lists
// that come from clean_record hold no duplicates, so the paths differ from each other, as the
// archive's member count requires. Without known categories the result is empty and the record
// goes into main/ alone.
std::vector<std::string> filtered_paths(const Json& record) {
  std::vector<std::string> paths;
  if (!record.is_object()) return paths;
  if (record.contains("apps") && record["apps"].is_array()) {
    for (const Json& app : record["apps"]) {
      if (app.is_string() && is_app_category(app.get_ref<const std::string&>())) {
        paths.push_back("apps/" + app.get<std::string>());
      }
    }
  }
  if (record.contains("subsystems") && record["subsystems"].is_array()) {
    for (const Json& system : record["subsystems"]) {
      if (system.is_string() && is_subsystem_category(system.get_ref<const std::string&>())) {
        paths.push_back("subsystems/" + system.get<std::string>());
      }
    }
  }
  return paths;
}

std::string exception_type_name(const std::exception& error) {
  // Through a reference to a polymorphic class, typeid gives the type actually thrown, not
  // std::exception.
  const char* mangled = typeid(error).name();
  int status = 0;
  // __cxa_demangle returns memory from malloc, hence std::free as the deleter. If it fails, the
  // mangled name is used instead.
  std::unique_ptr<char, void (*)(void*)> demangled(
      abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
  std::string name = (status == 0 && demangled) ? demangled.get() : mangled;
  // Template arguments go first because they may contain "::" themselves:
  // "ns::Failure<std::string>" becomes "ns::Failure", then "Failure".
  if (std::size_t template_start = name.find('<'); template_start != std::string::npos) {
    name.resize(template_start);
  }
  if (std::size_t scope = name.rfind("::"); scope != std::string::npos)
    name = name.substr(scope + 2);
  return name;
}

}  // namespace wendral::core::diagnostics
