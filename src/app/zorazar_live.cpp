// The live session of the host object: the sign-in hand-over, the snapshot client, whether the
// phone may show the account, the own position, the phone gate and the status bar.
#include <algorithm>
#include <cmath>

#include "api/phone_inventory.h"
#include "api/zone_client.h"
#include "app/host_diagnostics.h"
#include "app/zorazar.h"
#include "apps/garnavel_fm_app.h"
#include "core/json_values.h"
#include "core/numbers.h"
#include "core/release_features.h"
#include "map/coordinates.h"
#include "rides/rovik_app.h"
#include "shop/phone_supplies.h"
#include "tk/fonts.h"

namespace wendral::app {

namespace {

// In seconds, the age limit current_phone_position applies to records without freshness data: a
// position exactly 12.0 seconds old still passes, an older one gives none.
constexpr double MAX_POSITION_AGE = 12.0;
// In seconds, how far a snapshot's own time may run ahead of the local wall clock and still be
// used. Beyond that the stamp is ignored and ages come from the receive time alone.
constexpr double MAX_SERVER_LEAD = 5.0;
constexpr const char* GATE_TAG = "phone_gate";

// An absent flag is not stale: only a record that says outright that its position is not current
// counts.
bool stale(const api::PlayerRecord& record) {
  return record.position_current.has_value() && !*record.position_current;
}

// One decimal, as the status line shows ages.
// The configured server's name, "server1" when none.
std::string configured_server(const core::Json& config) {
  // Each level's type is checked before it is read, so a malformed config falls through to the
  // default instead of throwing.
  if (const auto feed = config.find("live_feed"); feed != config.end() && feed->is_object()) {
    if (const auto it = feed->find("server"); it != feed->end() && it->is_string()) {
      return it->get<std::string>();
    }
  }
  return "server1";
}

}  // namespace

// ---- Status texts and ages ----

std::string status_text(const StatusInputs& in) {
  // With wall at 1000, a snapshot stamped 997.5 reads as age 2.5s and one stamped 1003 as 0.0s.
  // One stamped 1006 is past the allowed lead, so the text falls back to the receive time,
  // measured on the tick clock, or stays empty if nothing was received.
  std::string suffix;
  if (in.snapshot_unix && *in.snapshot_unix <= in.wall + MAX_SERVER_LEAD) {
    suffix =
        " | Snapshot age " + core::fixed_text(std::max(0.0, in.wall - *in.snapshot_unix), 1) + "s";
  } else if (in.snapshot_received) {
    suffix = " | Received " +
             core::fixed_text(std::max(0.0, in.tick_time - *in.snapshot_received), 1) + "s ago";
  }
  // Tested before the "Following" text, which would otherwise print a sector from coordinates that
  // are no longer current. The age suffix is left out here as well.
  if (in.tracked != nullptr && stale(*in.tracked)) return "Your live location is unavailable";
  if (in.tracked != nullptr) {
    return "Following " + in.tracked->name + " \u00b7 " +
           map::whatsector(in.tracked->x, in.tracked->y) + " | Zoom locked" + suffix;
  }
  if (in.observer) return "Observer map - you are not in-game" + suffix;
  if (in.tracked_id) return "Waiting for player " + *in.tracked_id + " | Zoom locked" + suffix;
  return "Waiting for your linked account";
}

// Works with two clocks that must not be mixed: the snapshot's own stamp is compared with wall
// time, the receive time with monotonic time. The stamp wins when it is plausible, and with
// neither there is no age.
std::optional<double> snapshot_age(std::optional<double> snapshot_unix,
                                   std::optional<double> snapshot_received, double wall,
                                   double monotonic) {
  if (snapshot_unix && *snapshot_unix <= wall + MAX_SERVER_LEAD) {
    return std::max(0.0, wall - *snapshot_unix);
  }
  if (snapshot_received) return std::max(0.0, monotonic - *snapshot_received);
  return std::nullopt;
}

// A record with freshness data gives its own age. Otherwise the larger of the receive age and the
// stamp age counts: received 3 seconds ago but stamped 8 seconds ago gives 8, so a late delivery
// cannot make an old position look new.
std::optional<double> own_position_age(const api::PlayerRecord* tracked,
                                       std::optional<double> snapshot_unix,
                                       std::optional<double> snapshot_received, double wall,
                                       double monotonic) {
  if (tracked == nullptr) return std::nullopt;
  if (tracked->freshness) return api::position_age(*tracked, monotonic);
  if (!snapshot_received) return std::nullopt;
  double age = std::max(0.0, monotonic - *snapshot_received);
  if (snapshot_unix && *snapshot_unix <= wall + MAX_SERVER_LEAD) {
    age = std::max(age, wall - *snapshot_unix);
  }
  return age;
}

std::optional<double> Zorazar::position_age() const {
  return own_position_age(tracked_record(), snapshot_unix_, snapshot_received_,
                          clock_.wall_seconds(), clock_.monotonic_seconds());
}

// Gives the own position only while the phone is available and the reading is recent enough; each
// check that fails gives none rather than an old point.
std::optional<OwnPosition> Zorazar::current_phone_position() {
  if (!map_available()) return std::nullopt;
  const api::PlayerRecord* player = tracked_record();
  if (player == nullptr || stale(*player)) return std::nullopt;
  const double monotonic = clock_.monotonic_seconds();
  // Freshness data brings its own deadline on the monotonic clock, so neither the 12-second limit
  // nor the snapshot times are used on this path.
  if (player->freshness) {
    const auto& observed = player->freshness->position_observed;
    if (!observed || monotonic > player->freshness->position_deadline) return std::nullopt;
    return OwnPosition{player->x, player->y, player->yaw, *observed};
  }
  if (!snapshot_received_) return std::nullopt;
  const double now = clock_.wall_seconds();
  // Not clamped at zero, unlike in own_position_age: a negative age is rejected below. A stamp
  // slightly in the future does no harm, since the larger of the two ages is kept.
  double age = monotonic - *snapshot_received_;
  if (snapshot_unix_ && *snapshot_unix_ <= now + MAX_SERVER_LEAD) {
    age = std::max(age, now - *snapshot_unix_);
  }
  if (age < 0.0 || age > MAX_POSITION_AGE) return std::nullopt;
  // One reading keeps one observed time, so repeated asks give equal positions.
  // Compared in place: this runs several times a tick, and a copy of the ID would be one more
  // allocation each time.
  const auto key = std::tie(*snapshot_received_, snapshot_unix_, *tracked_id_, player->x, player->y,
                            player->yaw);
  // The observed time is worked out only when the reading changes. At wall time 100 with age 2 it
  // is 98, and later asks return that same 98 instead of a new difference that could drift with
  // the wall clock.
  if (!position_key_ || *position_key_ != key) {
    position_key_.emplace(key);
    position_time_ = now - age;
  }
  return OwnPosition{player->x, player->y, player->yaw, position_time_};
}

// ---- Account ----

void Zorazar::set_tracked_id(std::optional<std::string> steam_id) {
  // The feed gets the member, not the parameter, which has been moved from by then. No squad
  // reference goes with it; poll_identity supplies one once the account is resolved.
  tracked_id_ = std::move(steam_id);
  live_feed_->set_account(tracked_id_, std::nullopt);
}

bool Zorazar::map_available() const {
  // Nothing of the account shows before sign-in, whatever the override says.
  if (token_login_ && token_login_->enabled() && !token_login_->authorized()) return false;
  // The override replaces the need for a tracked record with its phone on, but comes after the
  // sign-in check and cannot bypass it.
  if (settings_.admin_access_override) return true;
  const api::PlayerRecord* record = tracked_record();
  return record != nullptr && record->phone_on;
}

void Zorazar::set_admin_access_override(bool enabled) {
  // Without the staff feature in the build the setting stays false, whatever is asked for.
  settings_.admin_access_override = core::release_features::STAFF_ENABLED && enabled;
  save_window_state();
  // Dropping the key makes the next fallback reading work out its observed time anew.
  position_key_.reset();
  gps_->sync_access();
  render();
  raise_phone_chrome();
}

// The request is recorded before the checks, so one that is turned away still shows in the
// diagnostics.
void Zorazar::connect_live() {
  record_event("account.connect_requested");
  if (closed_ || identity_resolving_ || !token_login_) return;
  token_login_->start_saved();
}

// Handles at most one event a call and applies it in order: the tracked ID and the feed's account
// first, then the services that depend on them, then the snapshot client.
void Zorazar::poll_identity() {
  if (identity_events_.empty()) return;
  host::IdentityEvent item = std::move(identity_events_.front());
  identity_events_.pop_front();
  // The event is already off the queue here, so one from an earlier generation or without an
  // identity is dropped for good and changes no state.
  if (closed_ || item.generation != identity_generation_ || !item.identity) return;
  const api::PlayerIdentity& identity = *item.identity;
  identity_resolving_ = false;
  record_event("account.resolved", {{"success", true}, {"retryable", true}});
  tracked_id_ = identity.steam_id;
  admin_squad_reference_ = SquadReference{identity.steam_id, identity.squad_id};
  live_feed_->set_account(tracked_id_, admin_squad_reference_);
  account_ = identity;
  vehicle_tracking_->start(identity);
  if (messaging_ && messaging_->identity() && !(*messaging_->identity() == identity)) {
    // Another account: its messaging is a new service, never the old one restarted.
    const bool enabled = messaging_->enabled();
    // The enabled flag is read before the stop and handed to the new service, so the user's choice
    // survives the change of account. The start below then serves both the new service and an
    // unchanged one.
    messaging_->stop();
    build_messaging(enabled);
    phone_home();
  }
  if (messaging_) messaging_->start(identity);
  apps_.set_identity(identity);
  identity_error_.reset();
  connection_status_ = "Account linked \u00b7 Connecting\u2026";
  // The feed already knows the account by now, so no snapshot of this client can arrive ahead of
  // it.
  start_snapshot_client();
  gps_->set_identity(identity);
  gps_->refresh_zones();
  if (token_login_ && token_login_->startup_guide_pending) {
    // Cleared before the guide is shown, so that a later identity event does not show it again.
    token_login_->startup_guide_pending = false;
    show_startup_guide();
  }
}

// A later account replaces the running client: it is stopped before the next one starts, and
// the feed's number drops whatever it still delivers.
void Zorazar::start_snapshot_client() {
  retire_snapshot_client();
  const LiveFeed::Feed feed = live_feed_->begin_feed();
  core::Json live_feed = core::json_object_member(config_, "live_feed");
  api::SnapshotClientOptions options;
  options.credentials = [store = credential_store_](const std::string& service,
                                                    const std::string& user) {
    return api::credential_store_reader(*store)(service, user);
  };
  // Both callbacks carry the feed number taken above and a copy of the inbox pointer, not the host
  // itself. The number is what lets the feed tell this client's deliveries from those of a retired
  // one.
  client_ = std::make_unique<api::SnapshotClient>(
      std::move(live_feed),
      [inbox = live_feed_, feed](const core::Json& snapshot) { inbox->submit(feed, snapshot); },
      [inbox = live_feed_, feed](const std::string& text) { inbox->post_status(feed, text); },
      std::move(options));
  client_->start();
}

void Zorazar::retire_snapshot_client() {
  if (!client_) return;
  client_->stop();
  // The stopped client is kept rather than destroyed here. The move leaves client_ null, so a
  // second call returns at once.
  retired_clients_.push_back(std::move(client_));
}

// ---- What owns the phone screen ----

bool Zorazar::ensure_phone_boot() {
  // True means the boot owns the screen and has been drawn, so the caller must not draw a page
  // over it. The boot starts once per power-on; draw_phone_gate clears the powered flag, which
  // arms the next one.
  if (!phone_boot_) return false;
  if (!phone_powered_) {
    phone_powered_ = true;
    phone_boot_->start();
  }
  if (!phone_boot_->active()) return false;
  draw_phone_boot();
  return true;
}

void Zorazar::draw_phone_boot() {
  if (closed_ || !phone_boot_ || !phone_boot_->active()) return;
  // A phone that becomes unavailable in mid-boot goes to the gate, which also cancels the boot.
  if (!map_available()) {
    draw_phone_gate();
    return;
  }
  dismiss_map_context();
  apps_.hide_all();
  invalidate_map_items();
  canvas_.delete_items(GATE_TAG);
  gated_ = true;
  phone_boot_->draw(canvas_width(), canvas_height());
  raise_phone_chrome();
}

// Picks one of three screens in a fixed order: an active sign-in, then an open supplies page, then
// the gate itself.
void Zorazar::draw_phone_gate() {
  dismiss_map_context();
  // Remembered before the next line overwrites the page: every page but "home" becomes "maps", and
  // leaving settings needs the appearance applied again.
  const bool editing = phone_app_ == "settings";
  if (phone_app_ != "home") phone_app_ = "maps";
  if (editing) apply_phone_appearance();
  apps_.hide_all();
  phone_powered_ = false;
  // The next time the phone becomes usable a new boot plays.
  if (phone_boot_) phone_boot_->cancel();
  invalidate_map_items();
  gated_ = true;
  const int width = std::max(1, static_cast<int>(canvas_width()));
  const int height = std::max(1, static_cast<int>(canvas_height()));

  if (token_login_ && token_login_->active()) {
    if (phone_apps_.supplies != nullptr) phone_apps_.supplies->deactivate();
    canvas_.delete_items(GATE_TAG);
    gate_->invalidate();
    token_login_->show(canvas_, width, height);
    raise_phone_chrome();
    // Taken after the chrome is raised, because raising changes the canvas stacking that the
    // record holds; an earlier record would not match the finished screen.
    gate_shown_ = shown_gate();
    return;
  }
  const std::string state = gate_state();
  // Recorded only when the state changes, so repeated redraws of one gate do not fill the
  // diagnostics.
  if (diagnostic_gate_state_ != state) {
    diagnostic_gate_state_ = state;
    record_event("phone.gated", {{"state", state}});
  }
  // The supplies page takes the gate's place while it is open; else the gate offers the pack.
  shop::PhoneSupplies* supplies = phone_apps_.supplies;
  if (supplies != nullptr) {
    // Synced before it is asked whether it is active, so the choice of screen rests on its updated
    // state.
    supplies->sync();
    if (supplies->active()) {
      canvas_.delete_items(GATE_TAG);
      gate_->invalidate();
      supplies->show(canvas_, width, height);
      raise_phone_chrome();
      gate_shown_ = shown_gate();
      return;
    }
  }
  gate_->draw(gate_values(state, width, height));
  raise_phone_chrome();
  gate_shown_ = shown_gate();
}

// A running or failed identification outranks the record. Without a record, "missing" means
// snapshots arrive but none holds the player, and "waiting" that none has arrived yet.
std::string Zorazar::gate_state() const {
  if (identity_resolving_) return "identifying";
  if (identity_error_) return "identity_error";
  if (const api::PlayerRecord* record = tracked_record()) {
    return std::string(api::phone_state_text(record->phone_state));
  }
  return snapshot_received_ ? "missing" : "waiting";
}

overlay::GateValues Zorazar::gate_values(std::string state, int width, int height) const {
  overlay::GateValues values;
  values.width = width;
  values.height = height;
  values.state = std::move(state);
  values.connection_text = connection_status_;
  values.server = configured_server(config_);
  values.show_key_tips = settings_.show_key_tips;
  values.fold_hotkey = fold_hotkey();
  values.hotkeys = hotkey_bindings_;
  if (notice_ && clock_.monotonic_seconds() < notice_until_) values.notice = notice_;
  if (const shop::PhoneSupplies* supplies = phone_apps_.supplies) {
    if (const std::optional<std::string> pack = supplies->required()) {
      // Every required pack other than the phone itself is offered as a battery.
      values.offer = *pack == "wendralphone" ? "Get a phone" : "Get a battery";
    }
  }
  return values;
}

// Describes what the gate screen shows now, for comparison with an earlier record. Passing that
// record as known saves listing the canvas items again when the stacking revision is the same.
Zorazar::GateShown Zorazar::shown_gate(const GateShown* known) {
  GateShown shown;
  shown.app = phone_app_;
  shown.powered = phone_powered_;
  shown.boot = phone_boot_active();
  if (token_login_ && token_login_->active()) {
    shown.login_busy = token_login_->busy();
    shown.login_view = token_login_->view();
  }
  shown.supplies_active = phone_apps_.supplies != nullptr && phone_apps_.supplies->active();
  // Sizes are held to at least 1 just as in draw_phone_gate, so an unmapped canvas does not make
  // two equal screens differ.
  shown.values = gate_values(gate_state(), std::max(1, static_cast<int>(canvas_width())),
                             std::max(1, static_cast<int>(canvas_height())));
  shown.items.revision = interp_.item_stacking_revision(canvas_.path());
  // Nothing made, deleted, raised or lowered on the canvas since: its items stand as they were.
  shown.items.ids = known != nullptr && known->items.revision == shown.items.revision
                        ? known->items.ids
                        : canvas_.find_withtag("all");
  return shown;
}

void Zorazar::draw_phone_app() {
  if (!map_available()) {
    draw_phone_gate();
    return;
  }
  invalidate_map_items();
  // A placement pick takes the settings page down and its end brings it back; a frame that falls
  // due meanwhile (the fold's resize, a tick) must not put it back under the picker.
  const bool page_down = placement_kind_.has_value() && phone_app_ == "settings";
  // With no app for the page, or with the settings page held down, nothing is drawn here, but the
  // chrome is still raised below.
  if (host::PhoneApp* app = page_down ? nullptr : apps_.app_for(phone_app_)) {
    const int width = std::max(1, static_cast<int>(canvas_width()));
    const int height = std::max(1, static_cast<int>(canvas_height()));
    const bool took_screen = app->show(canvas_, width, height);
    // The browser and the admin page need the unfolded phone. Until it is there the launcher
    // says how to unfold it, or that the unfold is under way.
    if (phone_app_ == "browser" || phone_app_ == "admin") {
      const phone::PromptOptions prompt{.opening = full_mode_ || map_opening_};
      if (took_screen) {
        // Removes a prompt left from the folded state, now that the page itself has the screen.
        launcher_->clear();
      } else if (phone_app_ == "browser") {
        launcher_->browser_folded(width, height, fold_hotkey(), prompt);
      } else {
        launcher_->admin_folded(width, height, fold_hotkey(), prompt);
      }
    }
  }
  raise_phone_chrome();
  if (phone_activity_) phone_activity_->sync();
}

// Values are updated before the raise, so items the update may create also end up above the page.
void Zorazar::raise_phone_chrome() {
  if (!phone_shell_ || closed_) return;
  update_phone_chrome();
  phone_shell_->raise_chrome();
}

void Zorazar::update_phone_chrome() {
  if (!phone_shell_ || closed_) return;
  const bool available = map_available();
  const api::PlayerRecord* player = tracked_record();
  phone_shell_->set_clock(game_time_, available);
  if (player != nullptr) {
    phone_shell_->set_battery(std::string(api::phone_state_text(player->phone_state)),
                              player->phone_battery_percent);
  } else {
    phone_shell_->set_battery("unknown", std::nullopt);
  }
  phone_shell_->set_unread(messaging_ ? messaging_->view().unread : 0, available);
  phone_shell_->set_driver(phone_apps_.rovik != nullptr && phone_apps_.rovik->driver_mark());
  // The signal depends on the wording of the status text: "Account linked · Connecting…", set in
  // poll_identity, does not begin with "Connected" and so counts as no connection. Rewording that
  // status changes the signal too.
  phone_shell_->set_signal(connection_status_.starts_with("Connected"), position_age(),
                           {settings_.debug_signal, settings_.topmost, available});
}

// ---- The radio strip ----

void Zorazar::set_radio(bool playing, std::string_view title, std::string_view artist) {
  // Ignored before the shell exists and after closing, as in the two setters below; the call is
  // not stored for later.
  if (phone_shell_ && !closed_) phone_shell_->set_radio(playing, title, artist);
}

void Zorazar::set_radio_station(std::string_view name) {
  if (phone_shell_ && !closed_) phone_shell_->set_radio_station(name);
}

void Zorazar::set_radio_art(std::string_view data) {
  if (phone_shell_ && !closed_) phone_shell_->set_radio_art(data);
}

platform::WebPage* Zorazar::radio_web_page() {
  return phone_apps_.radio != nullptr ? phone_apps_.radio->web() : nullptr;
}

}  // namespace wendral::app
