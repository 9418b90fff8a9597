#include "features/sos_app.h"

#include <algorithm>

#include "api/phone_address.h"
#include "bank/wendral_records.h"
#include "core/decimal.h"
#include "core/json_values.h"
#include "core/unicode_text.h"
#include "core/worker.h"
#include "gps/gps_controller.h"
#include "phone/phone_notifications.h"

namespace wendral::features {
namespace {

constexpr const char* HELPER_ERROR = "Could not connect to SOS alerts. Retrying automatically.";
constexpr const char* NOT_VERIFIED =
    "Could not verify SOS status. Actions are paused; refresh to try again.";
constexpr const char* REWARD_TEXT = "Enter a positive whole coin reward.";
constexpr std::size_t MAX_ROWS = 200;

constexpr auto member = &core::json_member_or_null;

std::string text_member(const core::Json& object, std::string_view name,
                        std::string fallback = "") {
  const core::Json value = member(object, name);
  return value.is_string() ? value.get<std::string>() : fallback;
}

// Whole coins with thousands separators: "2,500".
std::string coins_text(std::int64_t coins) { return core::grouped_text(core::Decimal(coins), 0); }

// "1,000" for an integer reward; none for anything else (booleans included).
std::optional<std::string> reward_text(const core::Json& record) {
  const core::Json reward = member(record, "reward");
  if (!reward.is_number_integer()) return std::nullopt;
  return coins_text(reward.get<std::int64_t>());
}

std::string spaced(std::string state) {
  std::replace(state.begin(), state.end(), '_', ' ');
  return state;
}

// Each word with a capital first letter and the rest in lower case.
std::string capitalised(const std::string& text) {
  std::string out;
  bool start = true;
  for (char c : text) {
    if (c == ' ') {
      start = true;
      out += c;
      continue;
    }
    out += start && c >= 'a' && c <= 'z'    ? static_cast<char>(c - 'a' + 'A')
           : !start && c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a')
                                            : c;
    start = false;
  }
  return out;
}

bool allows(const core::Json& record, std::string_view action) {
  const core::Json actions = member(record, "allowed_actions");
  if (!actions.is_array()) return false;
  return std::any_of(actions.begin(), actions.end(),
                     [&](const core::Json& item) { return item.is_string() && item == action; });
}

bool needs_reason(std::string_view action) {
  return action == "cancel" || action == "dispute" || action == "withdraw";
}

std::string configured_server(const core::Json& config) {
  return api::server_name(core::json_object_member(config, "live_feed"));
}

}  // namespace

SosApp::SosApp(host::Host& host, PanelOptions options,
               std::optional<std::filesystem::path> preferences_path)
    : FeaturePanel(host, "SosApp", options),
      message_(host.interp().unique_name("::sos_message")),
      reward_(host.interp().unique_name("::sos_reward")),
      reason_(host.interp().unique_name("::sos_reason")),
      receive_(host.interp().unique_name("::sos_receive")),
      preferences_(std::move(preferences_path)) {
  for (const std::string& variable : {message_, reward_, reason_}) interp().set_var(variable, "");
  interp().set_var(receive_, 0);
}

SosApp::~SosApp() {
  switch_.reset();
  for (const std::string& variable : {message_, reward_, reason_, receive_})
    interp().unset_var(variable);
}

std::string SosApp::text_of(const std::string& variable) const {
  const auto value = interp().get_var(variable);
  return value ? value->to_string() : "";
}

bool SosApp::receiving() const {
  const auto value = interp().get_var(receive_);
  try {
    return value && value->to_bool();
  } catch (const std::exception&) {
    return false;
  }
}

void SosApp::set_identity(const std::optional<api::PlayerIdentity>& identity) {
  if (identity == this->identity()) return;
  for (const std::string& variable : {message_, reward_, reason_}) interp().set_var(variable, "");
  selected_.reset();
  seen_.clear();
  next_refresh_ = 0.0;
  ++alert_revision_;
  alerts_enabled_ = false;
  helper_sync_after_ = 0.0;
  FeaturePanel::set_identity(identity);
  if (identity) {
    try {
      alerts_enabled_ = preferences_.load(identity);
    } catch (const PreferenceError& failure) {
      error_ = failure.what();
    }
  }
  interp().set_var(receive_, alerts_enabled_ ? 1 : 0);
  helper_sync_needed_ = alerts_enabled_;
}

core::Json SosApp::records() const {
  const core::Json requests = member(member(data_, "sos"), "requests");
  return requests.is_array() ? requests : core::Json::array();
}

bool SosApp::refresh(bool background) {
  const std::optional<api::PlayerIdentity> player = identity();
  const bank::BankAccess request_access = access();
  std::optional<std::string> selected_id;
  if (selected_ && member(*selected_, "id").is_string())
    selected_id = (*selected_)["id"].get<std::string>();
  const std::uint64_t revision = alert_revision_;
  const bool alerts = alerts_enabled_;
  const bool previous_error = !text_member(data_, "_helper_error").empty();
  const bool due =
      alerts_enabled_ && helper_sync_needed_ && clock().monotonic_seconds() >= helper_sync_after_;
  return start(
      [player, request_access, selected_id, journal = ledger(), revision, alerts, previous_error,
       due]() -> RequestResult {
        std::optional<bool> registered;
        if (due) {
          try {
            enable_helper(request_access, *player);
            registered = true;
          } catch (const api::WendralError&) {
            registered = false;
          }
        }
        core::Json result = core::Json::object();
        result["sos"] = bank::read(request_access, *player, "sos");
        if (registered) result["_helper_sync"] = core::Json::array({revision, *registered});
        if (alerts && (registered == false || (!due && previous_error)))
          result["_helper_error"] = HELPER_ERROR;
        if (selected_id) {
          try {
            result["sos_selected"] = bank::read(request_access, *player, "sos_one",
                                                bank::identifier(*selected_id))["sos"];
          } catch (const api::WendralError& failure) {
            if (failure.status() != 404) throw;
            result["sos_selected"] = nullptr;
          }
        }
        core::Json observed = core::Json::array();
        for (const core::Json& record : result["sos"]["requests"])
          observed.push_back(journal.observe_sos(*player, record));
        result["sos"]["requests"] = std::move(observed);
        if (result.contains("sos_selected") && !result["sos_selected"].is_null())
          result["sos_selected"] = journal.observe_sos(*player, result["sos_selected"]);
        return result;
      },
      "read", background);
}

core::Json SosApp::visible_state(const core::Json& read) const {
  const core::Json requests = member(member(read, "sos"), "requests");
  return core::Json::array({requests.is_null() ? core::Json::array() : requests,
                            member(read, "sos_selected"), member(read, "_helper_error")});
}

void SosApp::consume() {
  interp().set_var(receive_, alerts_enabled_ ? 1 : 0);
  core::Json rows = core::Json::array();
  for (const core::Json& record : records())
    if (record.is_object()) rows.push_back(record);
  if (data_.contains("sos") && data_["sos"].is_object()) data_["sos"]["requests"] = rows;
  if (selected_) {
    if (data_.contains("sos_selected")) {
      selected_ =
          data_["sos_selected"].is_null() ? std::nullopt : std::optional(data_["sos_selected"]);
    } else {
      const core::Json id = member(*selected_, "id");
      std::optional<core::Json> match;
      for (const core::Json& row : rows)
        if (core::json_equal(member(row, "id"), id)) {
          match = row;
          break;
        }
      selected_ = match;
    }
  }
  int fresh = 0;
  for (const core::Json& row : rows) {
    const std::string id = core::json_text_form(member(row, "id"));
    if (text_member(row, "state") == "open" && allows(row, "accept") && !seen_.count(id)) ++fresh;
  }
  for (const core::Json& row : rows) seen_.insert(core::json_text_form(member(row, "id")));
  if (seen_.size() > MAX_SEEN_REQUESTS) {
    seen_.clear();
    for (const core::Json& row : rows) seen_.insert(core::json_text_form(member(row, "id")));
  }
  if (receiving() && fresh > 0) {
    app_.show_notice("SOS \u00b7 " + std::to_string(fresh) + " request(s) for help");
    if (app_.settings().message_sounds) {
      core::start_thread("sos-alert", [sound = app_.sound()] { phone::play_chime(*sound); });
    }
  }
}

void SosApp::read_failed() {
  if (selected_) (*selected_)["allowed_actions"] = core::Json::array();
  if (data_.contains("sos") && data_["sos"].is_object()) {
    core::Json stripped = core::Json::array();
    for (core::Json record : records()) {
      if (record.is_object()) record["allowed_actions"] = core::Json::array();
      stripped.push_back(std::move(record));
    }
    data_["sos"]["requests"] = std::move(stripped);
  }
  error_ = NOT_VERIFIED;
}

bool SosApp::poll() {
  const bool changed = FeaturePanel::poll();
  const double now = clock().monotonic_seconds();
  // Looked at only when a refresh is due; the records are read where they are, not copied.
  const auto watching = [&] {
    if (!loaded() || visible() || alerts_enabled_ || selected_.has_value()) return true;
    const core::Json& requests = member(member(data_, "sos"), "requests");
    return requests.is_array() &&
           std::any_of(requests.begin(), requests.end(), [](const core::Json& record) {
             const core::Json& role = member(record, "viewer_role");
             if (!role.is_string()) return false;
             const std::string& text = role.get_ref<const std::string&>();
             return text == "requester" || text == "helper";
           });
  };
  if (available() && !busy() && now >= next_refresh_ && watching()) {
    next_refresh_ = now + (loaded() ? SOS_WATCH_SECONDS : SOS_IDLE_SECONDS);
    if (!(visible() && page_ != "list" && page_ != "details")) refresh(true);
  }
  return changed;
}

bool SosApp::toggle() {
  const bool choice = receiving();
  try {
    preferences_.save(identity(), choice);
  } catch (const std::exception& failure) {
    interp().set_var(receive_, alerts_enabled_ ? 1 : 0);
    error_ = failure.what();
    redraw();
    return false;
  }
  alerts_enabled_ = choice;
  ++alert_revision_;
  error_.clear();
  helper_sync_needed_ = choice;
  helper_sync_after_ = 0.0;
  next_refresh_ = 0.0;
  page_ = "list";
  confirmation_.reset();
  operation_.reset();
  if (data_.is_object()) data_.erase("_helper_error");
  redraw();
  return true;
}

bool SosApp::consume_result(const std::string& kind, RequestResult& result) {
  if (kind != "read" || !std::holds_alternative<core::Json>(result)) return false;
  core::Json& read = std::get<core::Json>(result);
  const core::Json sync = member(read, "_helper_sync");
  const bool current = sync.is_array() && sync.size() == 2 && sync[0] == alert_revision_;
  if (!alerts_enabled_ || (sync.is_array() && !current)) read.erase("_helper_error");
  if (current) {
    const bool succeeded = sync[1] == true;
    helper_sync_needed_ = !succeeded;
    helper_sync_after_ = succeeded ? 0.0 : clock().monotonic_seconds() + HELPER_RETRY_SECONDS;
  }
  return false;
}

void SosApp::receipt_actions(const tk::Widget& parent, const store::Row& row) {
  std::string reference;
  try {
    reference = text_member(core::parse_json(row.get<std::string>("receipt")), "sos_id");
  } catch (const std::exception&) {
    reference.clear();
  }
  if (!reference.empty())
    button(parent, "View current SOS", [this, reference] { view_current(reference); });
}

void SosApp::view_current(const std::string& reference) {
  selected_ =
      core::Json{{"id", bank::identifier(reference)}, {"allowed_actions", core::Json::array()}};
  page_ = "details";
  refresh();
  redraw();
}

void SosApp::new_request() {
  page_ = "new";
  redraw();
}

void SosApp::open_request(const core::Json& record) {
  selected_ = record;
  interp().set_var(reason_, "");
  page_ = "details";
  redraw();
}

bool SosApp::review_create() {
  std::string message;
  std::int64_t amount = 0;
  try {
    message = bank::description(text_of(message_));
    const std::string reward = core::strip(text_of(reward_));
    if (reward.empty() || reward.size() > 10 ||
        !std::all_of(reward.begin(), reward.end(), [](char c) { return c >= '0' && c <= '9'; }))
      throw core::ValueError(REWARD_TEXT);
    amount = bank::whole(static_cast<std::int64_t>(std::stoll(reward)));
  } catch (const core::ValueError& failure) {
    error_ = failure.what();
    redraw();
    return false;
  }
  core::Json body = core::Json::object();
  body["server_name"] = configured_server(app_.config());
  body["message"] = message;
  body["reward"] = amount;
  return confirm("Post SOS?",
                 message + "\n\nReserve " + coins_text(amount) +
                     " coins as the reward. Your location is shared with opted-in helpers.",
                 "sos_create", body);
}

bool SosApp::review_action(std::string_view action) {
  if (!selected_ || !allows(*selected_, action)) return false;
  const auto found = std::find_if(ACTIONS.begin(), ACTIONS.end(),
                                  [&](const SosAction& entry) { return entry.action == action; });
  if (found == ACTIONS.end()) return false;
  std::string reference;
  core::Json body = core::Json::object();
  try {
    reference = bank::identifier(member(*selected_, "id"));
    if (needs_reason(action)) body["reason"] = bank::description(text_of(reason_), 300);
  } catch (const core::ValueError& failure) {
    error_ = failure.what();
    redraw();
    return false;
  }
  std::string kind = "sos_" + std::string(action);
  std::replace(kind.begin(), kind.end(), '/', '_');
  return confirm(std::string(found->label) + "?", std::string(found->confirmation), kind, body,
                 reference);
}

bool SosApp::navigate() {
  if (!selected_) return false;
  std::string server;
  try {
    server = configured_server(app_.config());
  } catch (const core::ValueError& refusal) {
    // A configured server name the check refuses: say so rather than navigate nowhere.
    error_ = refusal.what();
    redraw();
    return false;
  }
  if (text_member(*selected_, "server_name") != server) return false;
  api::LocationPoint point;
  try {
    point = api::location_point(member(*selected_, "location"));
  } catch (const std::exception&) {
    return false;
  }
  auto target = std::make_shared<api::Destination>();
  try {
    target->id = "sos-" + bank::identifier(member(*selected_, "id"));
  } catch (const std::exception&) {
    return false;
  }
  target->label = "SOS \u00b7 " + core::cut_code_points(text_member(*selected_, "requester_name",
                                                                     "Player"),
                                                         60);
  target->x = point.x;
  target->y = point.y;
  target->region = "SOS";
  target->name = "SOS";
  if (!app_.open_phone_app("maps")) return false;
  gps::GPSController* gps = app_.gps();
  if (gps == nullptr) return false;
  gps->select_destination(target);
  // The controller keeps its old destination while GPS access is not allowed.
  return gps->state().destination == target;
}

void SosApp::content() {
  if (page_ == "new") return compose();
  if (page_ == "details") return details();
  switch_.reset();
  const tk::Widget box = card();
  switch_ = std::make_unique<phone::ToggleSwitch>(
      interp(), box.path() + "." + interp().unique_name("switch"),
      phone::ToggleSwitchOptions{.text = "Receive SOS alerts",
                                 .variable = receive_,
                                 .command = [this] { toggle(); },
                                 .bg = box.cget("-background").to_string(),
                                 .fg = INK,
                                 .accent = accent()});
  tk::pack(switch_->canvas(), {"-fill", "x", "-pady", 4});
  const std::string helper_error = text_member(data_, "_helper_error");
  if (alerts_enabled_ && !helper_error.empty()) label(box, helper_error, 10, MUTED);
  label(box,
        "Rewards are reserved when a request is posted. The requester confirms completed help "
        "before payment.",
        10, MUTED);
  button(
      box, "Request help", [this] { new_request(); }, true);
  const core::Json rows = records();
  if (!loaded()) label(box, "Waiting for the SOS service.", 10, MUTED);
  if (loaded() && rows.empty()) label(box, "No SOS requests.", 10, MUTED);
  for (std::size_t i = 0; i < rows.size() && i < MAX_ROWS; ++i) {
    const core::Json& record = rows[i];
    if (!record.is_object()) continue;
    const std::string text =
        core::cut_code_points(text_member(record, "requester_name", "SOS"), 80) + " \u00b7 " +
        reward_text(record).value_or("\u2014") + " coins\n" +
        core::cut_code_points(text_member(record, "message"), 120) + "\n" +
        spaced(text_member(record, "state"));
    button(*body_, text, [this, record] { open_request(record); });
  }
}

void SosApp::compose() {
  const tk::Widget box = card();
  label(box, "What do you need?", 18, INK, true);
  entry(box, message_);
  label(box, "Reward \u00b7 whole coins", 10, MUTED);
  entry(box, reward_);
  label(box,
        "Your current location is supplied by the server. The reward is reserved before anyone can "
        "accept.",
        10, MUTED);
  button(
      box, "Review SOS", [this] { review_create(); }, true);
}

void SosApp::details() {
  const tk::Widget box = card();
  if (!selected_ || selected_->empty()) {
    label(box, "This request is no longer available. Refresh for the latest state.");
    return;
  }
  const core::Json& record = *selected_;
  label(box, core::cut_code_points(text_member(record, "requester_name", "SOS"), 80), 18, INK,
        true);
  label(box, core::cut_code_points(text_member(record, "message"), 500));
  label(box, capitalised(spaced(text_member(record, "state"))), 12, accent());
  if (member(record, "_stale_revision") == true)
    label(box, "An older update arrived. Refresh before taking action.", 10, MUTED);
  const auto reward = reward_text(record);
  label(box, reward ? *reward + " coin reward" : "Reward unavailable", 14, INK, true);
  const core::Json payment = member(record, "payment");
  const core::Json payment_state = member(payment, "state");
  label(box,
        "Payment: " + (payment_state.is_null() ? std::string("unconfirmed")
                                               : core::json_text_form(payment_state)),
        10, MUTED);
  if (member(record, "location").is_object())
    button(box, "Navigate to request", [this] { navigate(); });
  if (std::any_of(ACTIONS.begin(), ACTIONS.end(), [&](const SosAction& entry) {
        return needs_reason(entry.action) && allows(record, entry.action);
      })) {
    label(box, "Reason", 10, MUTED);
    entry(box, reason_);
  }
  bool any = false;
  for (const SosAction& entry : ACTIONS) {
    if (!allows(record, entry.action)) continue;
    any = true;
    const std::string action(entry.action);
    button(
        box, std::string(entry.label), [this, action] { review_action(action); },
        action == "accept" || action == "confirm");
  }
  if (!any) label(box, "No actions currently available.", 10, MUTED);
}

}  // namespace wendral::features
