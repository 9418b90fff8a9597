#include "races/races_app.h"

#include <algorithm>
#include <cmath>

#include "core/clock.h"
#include "core/decimal.h"
#include "core/numbers.h"
#include "core/worker.h"
#include "races/race_client.h"

namespace wendral::races {
namespace {

constexpr std::string_view TAG = "phone_races";
constexpr std::string_view OVERLAY_TAG = "race_overlay";
const char* const JOB_FAILED =
    "Could not complete the race request. Check the saved request before paying again.";
const char* const SAVED_UNREADABLE = "Could not read saved race requests. Restart before paying.";

double monotonic_now() { return core::SystemClock().monotonic_seconds(); }

std::string font(int size, bool bold = false) {
  return "{Segoe UI} " + std::to_string(size) + (bold ? " bold" : "");
}

// The second "/"-separated piece of a request path: its race.
std::string path_race(std::string_view path) { return std::string(path.substr(1, 32)); }

std::string text_member(const core::Json& record, std::string_view name) {
  const auto found = record.find(name);
  if (found == record.end() || found->is_null()) return "";
  return core::json_text_form(*found);
}

// What a saved request does, for its card.
std::string action_title(std::string_view path) {
  if (path.empty()) return "Publish a race";
  if (path.ends_with("/attempts")) return "Buy an attempt";
  if (path.ends_with("/start")) return "Start an attempt";
  if (path.ends_with("/finish")) return "Submit a finish";
  return "Abandon an attempt";
}

// Coins with grouped digits; other values as they stand.
std::string coins_text(const core::Json& record, std::string_view name) {
  const auto found = record.find(name);
  if (found != record.end() && found->is_number_integer())
    return core::group_digits(found->get<std::int64_t>());
  return text_member(record, name);
}

}  // namespace

std::string duration(double seconds) {
  const auto total =
      static_cast<std::int64_t>(core::round_half_even(std::max(0.0, seconds) * 1000.0));
  const std::int64_t minutes = total / 60'000;
  const std::int64_t rest = total % 60'000;
  return core::zero_padded(minutes, 2) + ":" + core::zero_padded(rest / 1000, 2) + "." +
         core::zero_padded(rest % 1000, 3);
}

RacesApp::RacesApp(host::Host& host, bool enabled, RaceHistory history)
    : host_(host), enabled_(enabled), history_(std::move(history)) {}

bank::BankAccess RacesApp::access() const {
  const core::Json& config = host_.config();
  core::Json live = core::Json::object();
  if (config.is_object() && config.contains("live_feed") && config["live_feed"].is_object())
    live = config["live_feed"];
  return bank::BankAccess{std::move(live), host_.credential_reader()};
}

bool RacesApp::available() const {
  return enabled_ && !closed_ && identity_.has_value() && !host_.closed() &&
         host_.map_available() && !host_.phone_boot_active();
}

void RacesApp::sync_pending() {
  pending_actions_ = history_.pending_actions(*identity_);
  pending_ = pending_actions_.empty() ? std::nullopt : std::optional(pending_actions_.front());
}

void RacesApp::set_identity(const std::optional<api::PlayerIdentity>& identity) {
  if (identity == identity_) return;
  ++generation_;
  identity_ = identity;
  busy_.clear();
  error_.clear();
  catalog_.clear();
  detail_.reset();
  selected_.reset();
  run_.reset();
  run_attempt_.reset();
  server_clock_.reset();
  pending_.reset();
  pending_actions_.clear();
  page_ = "list";
  attempted_ = false;
  if (enabled_ && identity_) {
    try {
      sync_pending();
      if (pending_) {
        if (!pending_->path.empty()) {
          selected_ = path_race(pending_->path);
        } else if (pending_->response) {
          const core::Json reply = core::parse_json(*pending_->response);
          const core::Json& data = reply.at("data");
          if (data.contains("race_id") && !text_member(data, "race_id").empty())
            selected_ = row_id(data);
        }
        if (selected_) page_ = "detail";
      }
    } catch (const std::exception&) {
      // A saved request that cannot be read must not be paid for again blindly.
      error_ = SAVED_UNREADABLE;
    }
  }
  key_.reset();
}

void RacesApp::on_open(std::string_view /*page*/) {
  if (enabled_ && identity_) {
    try {
      sync_pending();
    } catch (const std::exception&) {
      error_ = SAVED_UNREADABLE;
    }
  }
  if (!attempted_ && busy_.empty()) refresh();
}

bool RacesApp::work(std::string kind, std::string route) {
  if (!busy_.empty() || !available()) return false;
  const std::uint64_t generation = generation_;
  busy_ = kind;
  error_.clear();
  core::start_thread("wendral-races", [events = events_, generation, kind = std::move(kind),
                                       route = std::move(route), access = access(),
                                       identity = *identity_, status = filter_] {
    RaceEvent event{generation, kind, std::nullopt, std::nullopt};
    try {
      event.result = fetch(access, identity, route, status);
    } catch (const api::WendralError& error) {
      event.error = error.what();
    } catch (const std::exception&) {
      event.error = JOB_FAILED;
    }
    events->push(std::move(event));
  });
  key_.reset();
  return true;
}

bool RacesApp::refresh() {
  if (!available()) return false;
  std::string route;
  if (selected_ && page_ != "list" && page_ != "create") route = "/" + *selected_;
  const bool started = work(route.empty() ? "list" : "detail", route);
  if (started) attempted_ = true;
  return started;
}

bool RacesApp::open_race(const core::Json& race) {
  if (!busy_.empty() || !available()) return false;
  selected_ = row_id(race);
  detail_.reset();
  page_ = "detail";
  key_.reset();
  refresh();
  redraw();
  return true;
}

core::Json RacesApp::fetch(const bank::BankAccess& access, const api::PlayerIdentity& identity,
                           const std::string& route, const std::string& status) {
  core::Json data = request(access, identity, route, RaceCall{std::nullopt, std::nullopt, status})
                        .at("data");
  if (!route.empty()) {
    row_id(data);
    course_points(data);
    // A detail without a readable closing time is refused whole: the actions rely on it.
    timestamp(data.contains("ends_at") ? data["ends_at"] : core::Json());
    if (data.contains("attempts")) {
      if (!data["attempts"].is_array()) throw RaceError("Your race attempts could not be read.");
      for (const core::Json& attempt : data["attempts"]) row_id(attempt, "attempt");
    }
    return data;
  }
  if (!data.contains("races") || !data["races"].is_array())
    throw RaceError("The race list could not be read.");
  for (const core::Json& race : data["races"]) row_id(race);
  return data["races"];
}

bool RacesApp::poll() {
  bool changed = false;
  while (std::optional<RaceEvent> event = events_->try_pop()) {
    if (event->generation != generation_ || closed_) continue;
    busy_.clear();
    if (event->error) {
      error_ = *event->error;
    } else if (event->kind == "list") {
      catalog_.assign(event->result->begin(), event->result->end());
    } else if (event->kind == "detail") {
      detail_ = std::move(event->result);
      const auto now = detail_->find("server_now");
      if (now != detail_->end() && now->is_string()) {
        try {
          server_clock_ = std::pair(timestamp(*now), monotonic_now());
        } catch (const RaceError&) {
          // An unreadable server time keeps the clock we had.
        }
      }
    }
    key_.reset();
    changed = true;
  }
  if (!closed_) {
    if (visible_ && !key_ && canvas_) draw_page(*canvas_, 0, 0);
    draw_overlay();
  }
  return changed;
}

bool RacesApp::back() {
  if (busy_ == "action") {
    host_.phone_home();
    return true;
  }
  if (page_ == "detail" || page_ == "receipt" || page_ == "create" || page_ == "confirm") {
    if (run_attempt_) {
      host_.phone_home();
      return true;
    }
    page_ = "list";
    redraw();
    return true;
  }
  return false;  // the list: the host goes home
}

void RacesApp::hide() {
  const tk::Canvas canvas = host_.canvas();
  if (canvas.exists()) canvas.delete_items(std::string(OVERLAY_TAG));
  if (canvas_ && canvas_->exists()) canvas_->delete_items(std::string(TAG));
  canvas_.reset();
  key_.reset();
  visible_ = false;
}

void RacesApp::close() {
  closed_ = true;
  ++generation_;
  hide();
}

void RacesApp::redraw() {
  key_.reset();
  if (visible_ && canvas_) draw_page(*canvas_, 0, 0);
}

void RacesApp::draw_overlay() {
  const tk::Canvas canvas = host_.canvas();
  if (!run_ && canvas.exists()) canvas.delete_items(std::string(OVERLAY_TAG));
}

bool RacesApp::show(const tk::Canvas& canvas, int width, int height) {
  canvas_ = canvas;
  visible_ = true;
  draw_page(canvas, width, height);
  return true;
}

void RacesApp::draw_page(const tk::Canvas& canvas, int width, int height) {
  if (width <= 0) width = static_cast<int>(std::lround(canvas.cget("-width").to_double()));
  if (height <= 0) height = static_cast<int>(std::lround(canvas.cget("-height").to_double()));
  // Rebuilt in full only when what it shows changed.
  const std::string key = page_ + "|" + busy_ + "|" + error_ + "|" + std::to_string(width) + "x" +
                          std::to_string(height) + "|" + std::to_string(catalog_.size()) + "|" +
                          (detail_ ? text_member(*detail_, "id") : "") + "|" +
                          (pending_ ? pending_->key + pending_->state : "");
  if (key_ == key) return;
  key_ = key;
  canvas.delete_items(std::string(TAG));
  const std::vector<std::string> tags{std::string(TAG)};
  canvas.create_item(tk::ItemKind::rectangle, {0, 0, double(width), double(height)},
                     {"-fill", BG, "-outline", "", "-tags", tags});
  canvas.create_item(tk::ItemKind::text, {16, 18},
                     {"-text", "Races", "-anchor", "nw", "-fill", INK, "-font", font(18, true),
                      "-tags", tags});
  std::string status = error_;
  const bool failure = !error_.empty();
  if (status.empty() && !busy_.empty()) status = "Loading…";
  if (status.empty() && !available()) status = "Races are unavailable right now.";
  canvas.create_item(tk::ItemKind::text, {16, 52},
                     {"-text", status, "-anchor", "nw", "-width", double(width - 32), "-fill",
                      failure ? ERROR_INK : MUTED, "-font", font(10), "-tags", tags});
  double top = 84;
  if (pending_) top = draw_pending_card(canvas, top, width);
  if (page_ == "list") {
    draw_list(canvas, top, width);
  } else {
    draw_detail(canvas, top, width);
  }
}

double RacesApp::draw_pending_card(const tk::Canvas& canvas, double top, int width) {
  const std::vector<std::string> tags{std::string(TAG)};
  canvas.create_item(tk::ItemKind::rectangle, {12, top, double(width - 12), top + 58},
                     {"-fill", CARD, "-outline", ACCENT, "-tags", tags});
  canvas.create_item(tk::ItemKind::text, {24, top + 8},
                     {"-text", "Saved request · " + pending_->state, "-anchor", "nw", "-fill",
                      ACCENT, "-font", font(11, true), "-tags", tags});
  canvas.create_item(tk::ItemKind::text, {24, top + 30},
                     {"-text", action_title(pending_->path) + " · " +
                                   (pending_->message.empty() ? "Waiting to be sent again"
                                                              : pending_->message),
                      "-anchor", "nw", "-width", double(width - 48), "-fill", MUTED, "-font",
                      font(9), "-tags", tags});
  return top + 70;
}

void RacesApp::draw_list(const tk::Canvas& canvas, double top, int width) {
  const std::vector<std::string> tags{std::string(TAG)};
  if (catalog_.empty()) {
    canvas.create_item(tk::ItemKind::text, {16, top},
                       {"-text", busy_.empty() ? "No races to show." : "", "-anchor", "nw",
                        "-fill", MUTED, "-font", font(11), "-tags", tags});
    return;
  }
  for (std::size_t i = 0; i < catalog_.size(); ++i) {
    const core::Json& race = catalog_[i];
    const std::string card_tag = "race_card_" + std::to_string(i);
    const std::vector<std::string> card_tags{std::string(TAG), card_tag};
    canvas.create_item(tk::ItemKind::rectangle, {12, top, double(width - 12), top + 64},
                       {"-fill", CARD, "-outline", "", "-tags", card_tags});
    canvas.create_item(tk::ItemKind::text, {24, top + 8},
                       {"-text", text_member(race, "name"), "-anchor", "nw", "-fill", INK,
                        "-font", font(12, true), "-tags", card_tags});
    canvas.create_item(tk::ItemKind::text, {24, top + 34},
                       {"-text", "Pot " + coins_text(race, "pot") + " · Entry " +
                                     coins_text(race, "buy_in"),
                        "-anchor", "nw", "-fill", MUTED, "-font", font(10), "-tags", card_tags});
    canvas.create_item(tk::ItemKind::text, {double(width - 24), top + 34},
                       {"-text", "View race", "-anchor", "ne", "-fill", ACCENT, "-font",
                        font(10, true), "-tags", card_tags});
    canvas.bind_item(card_tag, "<Button-1>", [this, i](const tk::Event&) {
      if (i < catalog_.size()) open_race(catalog_[i]);
      return tk::Flow::proceed;
    });
    top += 74;
  }
}

void RacesApp::draw_detail(const tk::Canvas& canvas, double top, int width) {
  const std::vector<std::string> tags{std::string(TAG)};
  if (!detail_) {
    canvas.create_item(tk::ItemKind::text, {16, top},
                       {"-text", "Loading race…", "-anchor", "nw", "-fill", MUTED, "-font",
                        font(11), "-tags", tags});
    return;
  }
  const core::Json& race = *detail_;
  canvas.create_item(tk::ItemKind::text, {16, top},
                     {"-text", text_member(race, "name"), "-anchor", "nw", "-width",
                      double(width - 32), "-fill", INK, "-font", font(15, true), "-tags", tags});
  canvas.create_item(tk::ItemKind::text, {16, top + 30},
                     {"-text", text_member(race, "info"), "-anchor", "nw", "-width",
                      double(width - 32), "-fill", MUTED, "-font", font(10), "-tags", tags});
  const BestTimes best = best_times(race);
  std::string best_text = "No confirmed finishes yet";
  if (best.global) {
    best_text = "Best time · " + duration(static_cast<double>(*best.global) / 1000.0);
  } else if (!text_member(race, "current_fastest_id").empty()) {
    best_text = "Waiting for time from server";
  }
  canvas.create_item(tk::ItemKind::text, {16, top + 70},
                     {"-text", best_text, "-anchor", "nw", "-fill", ACCENT, "-font",
                      font(14, true), "-tags", tags});
  if (best.own) {
    canvas.create_item(tk::ItemKind::text, {16, top + 98},
                       {"-text", "Your best · " + duration(static_cast<double>(*best.own) / 1000.0),
                        "-anchor", "nw", "-fill", MUTED, "-font", font(11), "-tags", tags});
  }
  const std::size_t gates = race.contains("checkpoints") ? race["checkpoints"].size() : 0;
  const std::size_t attempts =
      race.contains("attempts") && race["attempts"].is_array() ? race["attempts"].size() : 0;
  canvas.create_item(tk::ItemKind::text, {16, top + 126},
                     {"-text", text_member(race, "type") + " · " + std::to_string(gates) +
                                   " checkpoints · " + std::to_string(attempts) + " attempts",
                      "-anchor", "nw", "-fill", MUTED, "-font", font(10), "-tags", tags});
}

}  // namespace wendral::races
