// The host as every phone app and part sees it: the window and canvas, the configuration, the
// persisted window state, the user's settings, the fold state, the map, the account state, the
// sound output and the operations the parts call. Every part depends on this interface, never on
// the host object, so each is testable with a fake host. Everything here is used on the Tk thread
// only.
//
// Later parts extend this interface with what they need; an operation that reaches another
// subsystem answers "not available" until that subsystem exists (src/host/README.md).
#pragma once

#include <cstdint>
#include <memory>
#include <opencv2/core.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "api/account_identity.h"
#include "api/zone_client.h"
#include "api/player_records.h"
#include "host/app_activity.h"
#include "host/casino_sound.h"
#include "core/json_text.h"
#include "map/marker_cache.h"
#include "platform/rect.h"
#include "map/premium_taxi_maps.h"
#include "platform/sound_output.h"
#include "platform/rect.h"
#include "tk/interp.h"
#include "tk/widgets.h"

namespace wendral::gps {
class GPSController;
class NavigationScreen;
}  // namespace wendral::gps
namespace wendral::bank {
class BankLedger;
}  // namespace wendral::bank
namespace wendral::shop {
class PurchaseCoordinator;
}  // namespace wendral::shop
namespace wendral::platform {
class WebPage;
}  // namespace wendral::platform
namespace wendral::messaging {
class MessagingService;
}  // namespace wendral::messaging

namespace wendral::host {

// The signed-in player's own position as the phone may share or save it.
struct OwnPosition {
  double x = 0.0;
  double y = 0.0;
  double yaw = 0.0;
  double observed = 0.0;  // Unix seconds
  bool operator==(const OwnPosition&) const = default;
};

// One item of the host's identity queue: the generation it belongs to and either an identity or
// an error text.
struct IdentityEvent {
  std::uint64_t generation = 0;
  std::optional<api::PlayerIdentity> identity;
  std::optional<std::string> error;
};

// The user's settings as the host keeps them (saved in window_state.json).
struct HostSettings {
  double opacity = 1.0;
  bool topmost = true;
  int phone_text_size = 100;
  std::string distance_unit = "km";
  std::string temperature_unit = "F";
  bool message_sounds = true;
  bool debug_signal = false;
  int casino_volume = 100;
  bool casino_muted = false;
  bool folded_click_through = true;
  bool admin_access_override = false;
  bool show_key_tips = true;
  bool show_usage_guide = true;
  bool player_up = false;
};

class Host {
 public:
  virtual ~Host() = default;

  // ---- The window and what it shows ----
  // The application's Tk interpreter and its root window, for the run.
  virtual tk::Interp& interp() = 0;
  virtual tk::Toplevel root() = 0;
  // The phone screen canvas every page draws on.
  virtual tk::Canvas canvas() const = 0;
  // The phone page on screen: "home", "maps", "settings", "navigation" or an app key.
  virtual const std::string& phone_app() const = 0;
  // The edition switch, constant for the run.
  virtual bool staff_enabled() const = 0;
  // True from the moment close begins.
  virtual bool closed() const = 0;
  // The orderly shutdown of the whole application; runs once.
  virtual void close() = 0;

  // ---- Configuration and saved state ----
  // config.json as parsed once at start.
  virtual const core::Json& config() const = 0;
  // The record read from window_state.json at start; parts read their own keys from it and the
  // online casino writes its acknowledgement into it before saving.
  virtual core::Json& window_state() = 0;
  virtual void save_window_state() = 0;

  // ---- Settings and shortcuts ----
  virtual const HostSettings& settings() const = 0;
  virtual const core::Json& hotkey_bindings() const = 0;
  virtual std::string fold_hotkey() const = 0;
  virtual bool set_hotkey(std::string_view action, const core::Json& value) = 0;
  virtual bool set_fold_hotkey(const core::Json& value) = 0;
  virtual void handle_hotkey(std::string_view action) = 0;
  virtual tk::Flow local_hotkey(std::string_view action) = 0;
  virtual void set_opacity(const core::Json& alpha) = 0;
  virtual void set_display_units(std::optional<std::string> distance,
                                 std::optional<std::string> temperature) = 0;
  virtual void set_debug_signal(bool enabled) = 0;
  virtual void set_message_sounds(bool enabled) = 0;
  virtual void set_folded_click_through(bool enabled) = 0;
  virtual void set_phone_text_size(const core::Json& value) = 0;
  virtual void set_key_tips(bool enabled) = 0;
  // The casino's own volume (0 to 100) and mute switch, kept with the settings.
  virtual void set_casino_audio(int /*volume*/, bool /*muted*/) {}

  // ---- Fold state ----
  virtual bool full_mode() const = 0;
  virtual bool map_opening() const = 0;
  virtual bool map_animating() const = 0;
  virtual bool placement_active() const = 0;
  virtual void toggle_game_map() = 0;

  // ---- The phone window ----
  // The user made the folded phone take clicks.
  virtual bool phone_interaction() const = 0;
  // A sign-in page that is enabled and not yet authorized: the folded phone stays clickable.
  virtual bool sign_in_pending() const = 0;
  // The usage guide's start-up acknowledgement is open; false until the guide exists.
  virtual bool usage_guide_required() const = 0;
  // The folded phone lets mouse clicks pass through to the game right now, so a page opened for
  // an alert would not be seen: the alert shows as a notice instead.
  virtual bool wants_pass_through() const = 0;
  // Moves and sizes a window of the program exactly on the virtual desktop (physical pixels).
  virtual void place_window(const platform::Rect& rectangle) = 0;
  // The bounding box of all monitors (left of or above the primary monitor negative).
  virtual platform::Rect virtual_desktop() const = 0;
  // Updates the phone's status bar (clock, battery, unread count, driver mark, signal) and raises
  // the phone frame above the page.
  virtual void raise_phone_chrome() {}

  // ---- The map ----
  // The oriented base map, or null until a map has loaded.
  virtual std::shared_ptr<const cv::Mat> source_image() const = 0;
  virtual std::uint64_t map_generation() const = 0;
  // Redraws the phone screen at once (the map, the phone gate or the open page).
  virtual void render() = 0;
  virtual void schedule_render() = 0;
  // Canvas position of a world position in the current view; only while a map is loaded.
  virtual std::pair<double, double> world_pixel(double x, double y) const = 0;
  virtual void draw_hud() = 0;

  // ---- The session ----
  // The followed player's user ID and the player records of the newest snapshot.
  virtual const std::optional<std::string>& tracked_id() const = 0;
  virtual const api::PlayerMap& players() const = 0;
  // Monotonic seconds at which the newest snapshot arrived; none before the first.
  virtual const std::optional<double>& snapshot_received() const = 0;
  // The newest snapshot's server time (Unix seconds) when it was a finite number; none before
  // the first snapshot.
  virtual const std::optional<double>& snapshot_unix() const = 0;
  virtual bool map_available() const = 0;
  virtual bool open_phone_app(std::string_view name) = 0;
  virtual void phone_home() = 0;
  // Account resolution state. The host ignores identity events of another generation.
  virtual std::uint64_t identity_generation() const = 0;
  // Raises identity_generation by one; results of resolutions started before are then ignored.
  virtual void raise_identity_generation() = 0;
  virtual void set_identity_resolving(bool resolving) = 0;
  virtual void set_identity_error(std::optional<std::string> error) = 0;
  virtual void set_tracked_id(std::optional<std::string> steam_id) = 0;
  virtual void set_players(api::PlayerMap players) = 0;
  // The live-feed status line.
  virtual void set_connection_status(const std::string& text) = 0;
  virtual const std::string& connection_status() const = 0;
  // Seconds since the tracked player's position was observed; none without a record or snapshot.
  virtual std::optional<double> position_age() const = 0;
  // Appends to the host's identity queue, which its tick reads after the sign-in page's poll.
  virtual void put_identity_event(IdentityEvent event) = 0;

  // ---- Navigation: the GPS, the Waypoints page and what they ask of the host ----
  // The one GPS controller and the Waypoints screen; null while the host is being built.
  virtual gps::GPSController* gps() = 0;
  virtual gps::NavigationScreen* navigation_screen() = 0;
  // The tracked player's position for sharing and saving; none while the map is unavailable or
  // no recent enough position is known.
  virtual std::optional<OwnPosition> current_phone_position() = 0;
  // True while the phone's boot screen runs.
  virtual bool phone_boot_active() const = 0;
  // Draws the open phone page now.
  virtual void draw_phone_app() = 0;
  // Opens the Waypoints page (with `toggle`, the map when it is open already); whether the page
  // opened. None from a host without a navigation page.
  virtual std::optional<bool> open_navigation(bool toggle) = 0;
  // The window's shared map marker images, made on first use.
  virtual map::MarkerCache& marker_cache() = 0;
  // Opens the messages app's share page with a pin at (x, y); none until the messages app is
  // part of the program.
  virtual std::optional<bool> begin_map_share(double x, double y, std::string_view name,
                                              std::string_view icon) = 0;
  // Moves and sizes another top-level window of the program (a popup), in virtual-desktop pixels.
  virtual void place_window(const tk::Toplevel& window, const platform::Rect& rectangle) = 0;
  // ---- The bank ----
  // Reads the user's token from the credential store, for the request headers of the account's
  // API calls; safe to hand to a worker thread.
  virtual api::CredentialReader credential_reader() = 0;
  // Which store keeps that token (a backend name of platform/credential_store.h); none while the
  // store has still to find out, which this never waits for.
  virtual std::optional<std::string> token_store() const = 0;
  // The one bank ledger of the run: every journal of the banking store opens its connections
  // through it, and a worker shares it, so quitting mid-request never frees it under the worker.
  // Null while the host has none.
  virtual std::shared_ptr<bank::BankLedger> bank_ledger() = 0;
  // Shows a personal section of the bank app ("overview", "transfer", "history"); false while
  // the bank app is not available or cannot switch.
  virtual bool select_bank_section(std::string_view section) = 0;
  // After the bank app cleared the notice of a saved feature request (`operation_id`), the
  // feature apps showing that request go back to their lists.
  virtual void clear_feature_notice(std::string_view operation_id) = 0;
  // Shows `text` as the bank app's error on its status line (the ride app's refusals).
  virtual void show_bank_error(std::string_view /*text*/) {}
  // The bank app's receipt of a saved ride payment (`local_id`) and the tip page of a settled
  // one; false when the bank page cannot open them (a host without a bank app).
  virtual bool open_bank_payment_receipt(std::int64_t /*local_id*/) { return false; }
  virtual bool open_bank_tip(std::int64_t /*local_id*/) { return false; }
  // ---- Phone states ----
  // The foreground-work record of the app that draws `page` ("phone_supplies" for the supplies
  // purchase); none while that app is not part of the program.
  virtual std::optional<AppActivity> app_activity(std::string_view /*page*/) const {
    return std::nullopt;
  }
  // Whether the phone supplies' purchase is under way where it covers the phone (its record is
  // `active` and `busy`). Asked on every tick, which need not build the record for it.
  virtual bool supplies_purchase_busy() const {
    const std::optional<AppActivity> supplies = app_activity("phone_supplies");
    return supplies && supplies->active && supplies->busy;
  }
  // The game window the steering assistance presses keys for; 0 while none is known.
  virtual std::uintptr_t game_window() const { return 0; }
  // Gives a window the program's icon; false when the icon is missing or refused.
  virtual bool set_app_icon(const tk::Widget& /*window*/) { return false; }
  // The start-up guide setting, persisted with the window state by the caller's save.
  virtual void set_show_usage_guide(bool /*show*/) {}

  // ---- Messages to the user ----
  // A one-line notice on the map for 6 seconds; the newest replaces the previous one.
  virtual void show_notice(std::string_view text) = 0;
  // The program's one sound output, owned by the host for the run. Every sound of an app goes
  // through it; no app keeps a player of its own. A thread that plays on it shares it.
  virtual std::shared_ptr<platform::SoundOutput> sound() = 0;
  // The casino's one effects player, owned by the host for the run; null while the host has none.
  virtual CasinoSound* casino_sound() { return nullptr; }

  // ---- The phone frame's now-playing strip (the radio) ----
  virtual void set_radio(bool /*playing*/, std::string_view /*title*/, std::string_view /*artist*/) {}
  virtual void set_radio_station(std::string_view /*name*/) {}
  // A PNG data address of the cover; empty clears it.
  virtual void set_radio_art(std::string_view /*data*/) {}
  // The radio player's page engine while it exists (the support tools refresh its stations).
  virtual platform::WebPage* radio_web_page() { return nullptr; }

  // ---- Services for the apps that buy ----
  // The purchase journal every purchase goes through (one for the run); null while unavailable.
  virtual const shop::PurchaseCoordinator* purchases() const { return nullptr; }
  // What the taxi pictures read of the map pipeline; null while unavailable.
  virtual const map::TaxiMapHost* taxi_map_host() const { return nullptr; }
  // The account lookup: running, or ended with the error shown on the gate (the phone supplies
  // offer nothing meanwhile).
  virtual bool identity_resolving() const { return false; }
  virtual const std::optional<std::string>& identity_error() const {
    static const std::optional<std::string> none;
    return none;
  }

  // ---- Messaging ----
  // The signed-in account's messaging service (replaced when the account changes); null while
  // the host has none.
  virtual messaging::MessagingService* messaging() { return nullptr; }
  // A location that arrived in a message (a record with "location_x" and "location_y"): opens the
  // map and makes it the GPS destination; false, doing nothing, while the map is unavailable, the
  // boot screen runs or the point is invalid.
  virtual bool route_shared_location(const core::Json& /*pin*/) { return false; }
  // Opens the waypoint editor for such a location, named after the message ("Shared waypoint:
  // <name>") or "Shared location"; false for an invalid point.
  virtual bool save_shared_location(const core::Json& /*pin*/) { return false; }

  // ---- What the settings app starts and reads ----
  // The folded and the unfolded phone's placement pickers.
  virtual void start_placement() {}
  virtual void start_full_map_placement() {}
  // The actions whose global shortcut is registered now; none while no shortcut manager exists.
  virtual std::optional<std::set<std::string>> registered_hotkeys() const { return std::nullopt; }
  // Opens (or lifts) the usage guide window.
  virtual void show_usage_guide() {}
  // The staff access override; the public edition always keeps false.
  virtual void set_admin_access_override(bool /*enabled*/) {}

  // ---- What the support repairs reach ----
  // The account the messaging service was last started for; none before.
  virtual std::optional<api::PlayerIdentity> messaging_identity() const { return std::nullopt; }
  // Queues a command for the messaging worker; false when the service refuses it.
  virtual bool messaging_command(std::string_view /*name*/) { return false; }
  // Stops the running snapshot client and starts a new one wired as the host wires its own;
  // false (and nothing done) while no client runs.
  virtual bool restart_snapshot_client() { return false; }
  // Restarts the vehicle event stream for `identity` (none: only stops it).
  virtual void restart_vehicle_tracking(const std::optional<api::PlayerIdentity>& /*identity*/) {}
  // The app of `page` loads its catalog again when next shown, at once on its browse page.
  virtual void reset_catalog(std::string_view /*page*/) {}
  // Starts a zone download of the GPS controller unless one runs.
  virtual void refresh_zones() {}
};

}  // namespace wendral::host
