// The host object: the one phone window, built from config.json and window_state.json, that owns
// every part of the phone and hands itself to them as a Host. Parts of other subsystems are wired
// in by their own issues; until then the host runs without them.
#pragma once

#include <array>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "api/account_identity.h"
#include "api/snapshot_client.h"
#include "app/live_feed.h"
#include "app/map_loader.h"
#include "app/map_picture.h"
#include "app/phone_apps.h"
#include "app/sign_in_page.h"
#include "app/window_state.h"
#include "bank/bank_history.h"
#include "casino/casino_browser_audio.h"
#include "core/clock.h"
#include "core/mailbox.h"
#include "features/tracking_app.h"
#include "features/vehicle_tracking.h"
#include "gps/gps_controller.h"
#include "gps/gps_screen.h"
#include "host/app_table.h"
#include "host/host.h"
#include "host/web_pages.h"
#include "map/coordinates.h"
#include "map/map_camera.h"
#include "map/marker_cache.h"
#include "messaging/phone_mqtt.h"
#include "overlay/display_layout.h"
#include "overlay/fullscreen_warning.h"
#include "overlay/game_settings_folder.h"
#include "overlay/overlay_controls.h"
#include "overlay/overlay_hud.h"
#include "overlay/phone_activity.h"
#include "overlay/phone_boot.h"
#include "overlay/phone_gate.h"
#include "overlay/system_tray.h"
#include "overlay/tray_menu.h"
#include "overlay/usage_guide.h"
#include "phone/phone_apps.h"
#include "phone/phone_drag.h"
#include "phone/phone_input.h"
#include "phone/phone_notifications.h"
#include "phone/phone_shell.h"
#include "phone/phone_text_size.h"
#include "phone/phone_transition.h"
#include "platform/credential_store.h"
#include "platform/desktop_changes.h"
#include "platform/displays.h"
#include "platform/rect.h"
#include "platform/shell.h"
#include "platform/sound_output.h"
#include "platform/window_focus.h"
#include "platform/window_styles.h"
#include "settings/settings_dialog.h"
#include "shop/purchase_history.h"
#include "steering/boat_steering.h"
#include "steering/flight_assist.h"
#include "support/app_updates.h"
#include "tk/file_watch.h"
#include "tk/photo.h"

namespace wendral::app {

using platform::Rect;

using overlay::Displays;

// A snapshot of the displays, or none when they cannot be read. Runs on the "phone-display"
// worker.
using DisplayProbe = std::function<std::optional<Displays>(platform::WindowHandle previous)>;

struct ZorazarOptions {
  bool auto_connect = true;
  bool enable_hotkeys = true;
  std::optional<std::string> preview_player_id;
  bool animate_transitions = true;
  std::optional<bool> enable_phone_boot;
  std::optional<bool> enable_tray;
  // Whether the messaging service goes live (else the offline preview); as auto_connect when none.
  std::optional<bool> enable_messaging;
  // Whether the program's own phone apps are registered; tests that drive the app table with
  // apps of their own start without them.
  bool register_phone_apps = true;
  // The program folder: config.json, window_state.json and assets/.
  std::filesystem::path program_dir;
  // The Tk path of the phone window; the root window "." in the program.
  std::string window_path = ".";
  const core::Clock* clock = nullptr;
  // The display probe; the system's monitors and game window when empty.
  DisplayProbe display_probe;
  // How many times the desktop has changed: a probe starts only after a change. When empty, the
  // window system's reports count for the system's probe (on X11), and a given probe or a system
  // that reports nothing goes by the clock alone.
  std::function<std::uint64_t()> desktop_changes;
  // The phone window's style bits (mouse pass-through); the window system's when none.
  std::shared_ptr<platform::WindowStyles> window_styles;
  // Gives the program's own windows the keyboard where the window system does not; the window
  // system's when none.
  std::shared_ptr<platform::WindowFocus> window_focus;
  // The global shortcuts' backend; the window system's when empty.
  overlay::HotkeyManager::BackendFactory hotkey_backend_factory;
  // Where the user's token is kept; the desktop's credential store when none.
  std::shared_ptr<platform::CredentialStore> credential_store;
  // The account lookup of the sign-in page; the account service when empty.
  api::IdentityResolver resolve_identity;
  // Opens the sign-in page's help link in the web browser and Settings' logs folder; the
  // desktop's shell when none.
  std::shared_ptr<platform::Shell> shell;
  // Sees how long each completed poll tick took and how much of it was the Tk thread's own CPU
  // time, in seconds (tools/soak's measurement).
  std::function<void(double seconds, double cpu_seconds)> tick_observer;
};

// The signed-in player's own position as the phone may share it.
using OwnPosition = host::OwnPosition;

// The status line of the map HUD: whom the map follows and how old the newest snapshot is.
struct StatusInputs {
  const api::PlayerRecord* tracked = nullptr;
  std::optional<std::string> tracked_id;
  bool observer = false;
  std::optional<double> snapshot_unix;
  std::optional<double> snapshot_received;
  double wall = 0.0;
  double tick_time = 0.0;
};
std::string status_text(const StatusInputs& inputs);

// Seconds since the newest snapshot: from its server time unless that runs more than 5 s ahead of
// this computer's clock, else from its receipt; never below 0; none before the first snapshot.
std::optional<double> snapshot_age(std::optional<double> snapshot_unix,
                                   std::optional<double> snapshot_received, double wall,
                                   double monotonic);

// The age of the own position in seconds: the record's own when it is dated, else the newest
// snapshot's (its server time unless that runs more than 5 s ahead, at least its receipt age).
std::optional<double> own_position_age(const api::PlayerRecord* tracked,
                                       std::optional<double> snapshot_unix,
                                       std::optional<double> snapshot_received, double wall,
                                       double monotonic);

class Zorazar final : public host::Host {
 public:
  Zorazar(tk::Interp& interp, ZorazarOptions options);
  ~Zorazar() override;
  Zorazar(const Zorazar&) = delete;
  Zorazar& operator=(const Zorazar&) = delete;

  // ---- Host ----
  tk::Interp& interp() override { return interp_; }
  tk::Toplevel root() override { return root_; }
  tk::Canvas canvas() const override { return canvas_; }
  const std::string& phone_app() const override { return phone_app_; }
  bool closed() const override { return closed_; }
  bool staff_enabled() const override;
  const core::Json& config() const override { return config_; }
  core::Json& window_state() override { return window_state_; }
  void save_window_state() override;
  const host::HostSettings& settings() const override { return settings_; }
  const core::Json& hotkey_bindings() const override { return hotkey_bindings_; }
  std::string fold_hotkey() const override;
  bool set_hotkey(std::string_view action, const core::Json& value) override;
  bool set_fold_hotkey(const core::Json& value) override { return set_hotkey("fold", value); }
  void handle_hotkey(std::string_view action) override;
  tk::Flow local_hotkey(std::string_view action) override;
  void set_opacity(const core::Json& alpha) override;
  void set_display_units(std::optional<std::string> distance,
                         std::optional<std::string> temperature) override;
  void set_debug_signal(bool enabled) override;
  void set_message_sounds(bool enabled) override;
  void set_folded_click_through(bool enabled) override;
  bool wants_pass_through() const override;
  void set_phone_text_size(const core::Json& value) override;
  void set_key_tips(bool enabled) override;
  void set_casino_audio(int volume, bool muted) override;
  bool full_mode() const override { return full_mode_; }
  bool map_opening() const override { return map_opening_; }
  bool map_animating() const override { return map_animating_; }
  bool placement_active() const override { return placement_kind_.has_value(); }
  void toggle_game_map() override;
  bool phone_interaction() const override { return phone_interaction_; }
  bool sign_in_pending() const override;
  void place_window(const Rect& rectangle) override;
  Rect virtual_desktop() const override;
  std::shared_ptr<const cv::Mat> source_image() const override { return source_image_; }
  std::uint64_t map_generation() const override { return map_generation_; }
  void render() override;
  void schedule_render() override;
  std::pair<double, double> world_pixel(double x, double y) const override;
  void draw_hud() override;
  const std::optional<std::string>& tracked_id() const override { return tracked_id_; }
  const api::PlayerMap& players() const override { return players_; }
  messaging::MessagingService* messaging() const { return messaging_.get(); }
  ::wendral::features::VehicleTracking* vehicle_tracking() const { return vehicle_tracking_.get(); }

  messaging::MessagingService* messaging() override { return messaging_.get(); }
  bool route_shared_location(const core::Json& pin) override;
  bool save_shared_location(const core::Json& pin) override;
  std::uint64_t identity_generation() const override { return identity_generation_; }
  void raise_identity_generation() override { ++identity_generation_; }
  void set_identity_resolving(bool resolving) override { identity_resolving_ = resolving; }
  void set_identity_error(std::optional<std::string> error) override {
    identity_error_ = std::move(error);
  }
  void set_tracked_id(std::optional<std::string> steam_id) override;
  void set_players(api::PlayerMap players) override { players_ = std::move(players); }
  void set_connection_status(const std::string& text) override { connection_status_ = text; }
  void put_identity_event(host::IdentityEvent event) override {
    identity_events_.push_back(std::move(event));
  }

  // ---- The live session ----
  // Starts the sign-in with the saved token (once, shortly after start).
  void connect_live();
  // Applies at most one resolved account: it becomes the tracked player and its snapshots flow.
  void poll_identity();
  // The staff observer's map without an in-game phone; always off in the public edition.
  void set_admin_access_override(bool enabled) override;
  std::optional<OwnPosition> current_phone_position() override;
  std::optional<double> position_age() const override;
  TokenLogin* token_login() const { return token_login_.get(); }
  const api::SnapshotClient* snapshot_client() const { return client_.get(); }
  const std::optional<std::string>& game_time() const { return game_time_; }
  const std::optional<double>& snapshot_unix() const override { return snapshot_unix_; }
  const std::optional<double>& snapshot_received() const override { return snapshot_received_; }
  const std::optional<SquadReference>& admin_squad_reference() const {
    return admin_squad_reference_;
  }
  bool identity_resolving() const override { return identity_resolving_; }
  const std::optional<std::string>& identity_error() const override { return identity_error_; }
  bool gated() const { return gated_; }
  const phone::PhoneShell* phone_shell() const { return phone_shell_.get(); }
  // The home launcher, which draws the "home" and "weather" pages.
  const phone::PhoneApps& launcher() const { return *launcher_; }
  bool phone_powered() const { return phone_powered_; }
  bool map_available() const override;
  bool open_phone_app(std::string_view name) override;
  void phone_home() override;
  bool open_message_inbox();
  // Opens the Waypoints page (the map instead while it is open and `toggle` is set), then reloads
  // the saved waypoints of a signed-in account and refreshes the list.
  std::optional<bool> open_navigation(bool toggle = false) override;
  // The Back shortcut: the open app steps back inside itself; when it does not, closes the map's
  // menu, else steps back between the map and home.
  tk::Flow phone_back();
  void show_notice(std::string_view text) override;
  std::shared_ptr<platform::SoundOutput> sound() override { return sound_; }
  host::CasinoSound* casino_sound() override { return casino_sound_.get(); }
  api::CredentialReader credential_reader() override;
  std::optional<std::string> token_store() const override;
  std::shared_ptr<bank::BankLedger> bank_ledger() override { return bank_ledger_; }
  bool select_bank_section(std::string_view section) override;
  void clear_feature_notice(std::string_view operation_id) override;
  void show_bank_error(std::string_view text) override;
  bool open_bank_payment_receipt(std::int64_t local_id) override;
  bool open_bank_tip(std::int64_t local_id) override;
  std::optional<host::AppActivity> app_activity(std::string_view page) const override;
  bool supplies_purchase_busy() const override;

  // ---- Navigation ----
  gps::GPSController* gps() override { return gps_.get(); }
  gps::NavigationScreen* navigation_screen() override { return navigation_screen_; }
  void draw_phone_app() override;
  map::MarkerCache& marker_cache() override;
  // The messages app's share page for a pin; none while the program has no messages app.
  std::optional<bool> begin_map_share(double x, double y, std::string_view name,
                                      std::string_view icon) override;
  void place_window(const tk::Toplevel& window, const Rect& rectangle) override;
  bool set_app_icon(const tk::Widget& window) override;
  bool phone_boot_active() const override { return phone_boot_ && phone_boot_->active(); }
  void set_show_usage_guide(bool show) override { settings_.show_usage_guide = show; }
  bool usage_guide_required() const override { return usage_guide_ && usage_guide_->required(); }

  // ---- Phone states and popups ----
  // The start-up acknowledgement, once the sign-in page no longer holds the screen.
  void show_startup_guide();
  // The boot screen's frame: clears the map and pages and draws the boot.
  void draw_phone_boot();
  overlay::PhoneGate* gate() const { return gate_.get(); }
  overlay::PhoneBoot* phone_boot() const { return phone_boot_.get(); }
  overlay::PhoneActivity* phone_activity() const { return phone_activity_.get(); }
  overlay::UsageGuide* usage_guide() const { return usage_guide_.get(); }
  // The settings model behind the page "settings" and the settings popup.
  settings::OverlaySettings* overlay_settings() const { return overlay_settings_.get(); }
  std::optional<std::set<std::string>> registered_hotkeys() const override;
  void show_usage_guide() override;
  overlay::FullscreenWarning* fullscreen_warning() const { return fullscreen_warning_.get(); }
  platform::WindowFocus& window_focus() const { return *window_focus_; }
  overlay::SystemTray* tray() const { return tray_.get(); }
  const shop::PurchaseCoordinator* purchases() const override { return purchases_.get(); }
  const map::TaxiMapHost* taxi_map_host() const override { return taxi_maps_.get(); }
  std::uintptr_t game_window() const override;
  void set_radio(bool playing, std::string_view title, std::string_view artist) override;
  void set_radio_station(std::string_view name) override;
  void set_radio_art(std::string_view data) override;
  platform::WebPage* radio_web_page() override;
  // What the support repairs reach (zorazar_support.cpp).
  std::optional<api::PlayerIdentity> messaging_identity() const override;
  bool messaging_command(std::string_view name) override;
  bool restart_snapshot_client() override;
  void restart_vehicle_tracking(const std::optional<api::PlayerIdentity>& identity) override;
  void refresh_zones() override;
  void reset_catalog(std::string_view page) override;
  // The updater: built before the sign-in page, checked 1.5 s after a live start, polled each
  // tick, closed with the host.
  support::AppUpdater* updater() { return updater_.get(); }
  steering::BoatSteering* boat_steering() { return boat_steering_.get(); }
  steering::FlightAssist* flight_assist() { return flight_assist_.get(); }
  // Either assist is armed or engaged.
  bool steering_active() const;

  // ---- Shortcuts ----
  void apply_hotkey(std::string_view action, const std::optional<std::string>& binding);
  void apply_fold_hotkey(const std::optional<std::string>& binding) {
    apply_hotkey("fold", binding);
  }
  void bind_fold_key();

  // ---- Settings ----
  void persist_opacity();
  void scale_phone_text();
  void sync_phone_input();
  void toggle_phone_interaction();
  void apply_phone_appearance();

  // ---- Placement, full-map mode and the fold animation ----
  Rect current_rectangle() const;
  void show_window();
  void phone_dragged(const Rect& rectangle);
  void start_placement() override;
  void set_placement(const Rect& rectangle);
  void cancel_placement();
  void open_full_map();
  void show_full_map();
  void return_to_mini(bool animate = true);
  void start_full_map_placement() override;
  void begin_full_map_placement(const std::string& kind);
  void set_full_map_placement(const Rect& rectangle);
  void cancel_full_map_placement();
  void restore_settings();
  void change_phone_layout(const Rect& start, const Rect& target, bool animate = true);
  void animate_phone_frame(const Rect& rectangle, double progress);
  void finish_phone_transition();

  // ---- Display tracking ----
  void poll_displays();

  // ---- The loop and shutdown ----
  void poll();
  // A step of the poll loop contributed by a part, run on every tick in the order added.
  void add_poll_step(std::function<void()> step) { poll_steps_.push_back(std::move(step)); }
  void close() override;
  // The end once the display has gone under the program (a logout ends the X server): the steps
  // of close that need no window, on the Tk thread, which touches no window again. It marks the
  // host closed, records "app.display_lost", stops the messaging worker, the ride transport, the
  // snapshot stream and the updater's workers, and waits for the messaging worker's end (its
  // store closed). Runs once.
  void end_without_display();
  // A part's own stop, run by close in the order added, before the last save.
  void add_shutdown_step(std::function<void()> step) { shutdown_steps_.push_back(std::move(step)); }

  // ---- Map view ----
  void load_default_map();
  void load_map(const std::filesystem::path& path);
  void poll_map();
  void update_camera();
  void draw_players();
  // The player markers, their labels and the contacts' live pins (all tagged "player").
  void draw_player_markers();
  // Draws the player markers again in their place in the stacking order when nothing else on the
  // map can have changed since the last full render (the same camera and tracked position, no
  // render pending); false, drawing nothing, when a full render is needed.
  bool redraw_player_markers();
  // Draws the gate, the boot screen or another phone page when one shows instead of the map;
  // true when it did.
  bool draw_page_over_map();
  void draw_contact_locations();
  // The messaging service of the signed-in account (zorazar_messaging.cpp).
  void build_messaging(bool enabled);
  // Poll step of the messaging service: power, position, squad, its view, the squadmates from
  // it, the chime and the chrome's badge; true when the new view changes what the page on screen
  // draws (a full render then follows).
  bool poll_messaging(bool& players_changed);
  // What the page on screen draws from the messaging view: the launcher's unread count, the
  // map's contacts and live pins, the tracking panel's contacts. None when the page may draw any
  // of it (the messages app, the gate, the boot).
  struct MessagingDrawn {
    std::string page;
    std::int64_t unread = 0;
    std::vector<messaging::ContactEntry> contacts;
    std::vector<std::string> blocked;
    // A refreshed pin at the same spot draws the same; an expired one leaves the view.
    std::vector<std::tuple<std::string, double, double>> live_locations;
    bool operator==(const MessagingDrawn&) const = default;
  };
  // What the map or the home page draws of `view`; none where messaging draws nothing.
  std::optional<MessagingDrawn> messaging_drawn(const messaging::MessagingView& view) const;
  void toggle_map_orientation();
  std::pair<double, double> rotate_map_point(double x, double y, bool inverse = false) const;
  tk::Flow start_pan(const tk::Event& event);
  void pan_map(const tk::Event& event);
  void stop_pan();
  tk::Flow zoom_map(const tk::Event& event);
  tk::Flow map_context_menu(const tk::Event& event);
  std::optional<map::WorldPoint> map_world_point(double x, double y) const;
  void dismiss_map_context();
  // Closes the map menu; true when a point action may run (unfolded map at rest, map available).
  bool begin_point_action();
  bool navigate_to_point(const map::WorldPoint& point);
  bool save_map_point(const map::WorldPoint& point);
  bool share_map_point(const map::WorldPoint& point);
  bool request_ride_to_point(const map::WorldPoint& point);
  bool toggle_boat_steering();
  overlay::HudValues hud_values() const;
  void fill_hud_values(overlay::HudValues& values) const;

  // ---- State other parts and the tests read ----
  const Rect& mini_rectangle() const { return mini_rectangle_; }
  const std::optional<Rect>& full_map_rectangle() const { return full_map_rectangle_; }
  const LayoutAuto& layout_auto() const { return layout_auto_; }
  const Displays& displays() const { return displays_; }
  // Whether a display probe is in flight (its answer not yet taken).
  bool display_probe_running() const { return display_loading_; }
  double scale() const { return scale_; }
  std::pair<double, double> offset() const { return offset_; }
  double map_rotation() const { return map_rotation_; }
  const std::optional<std::string>& notice() const { return notice_; }
  const std::string& status() const { return status_; }
  const std::string& connection_status() const override { return connection_status_; }
  int viewport_builds() const { return viewport_builds_; }
  int composite_builds() const { return composite_builds_; }
  // Full redraws of the screen so far.
  int screen_renders() const { return screen_renders_; }
  // Redraws of the player markers alone so far.
  int marker_redraws() const { return marker_redraws_; }
  // Whether the folded phone currently lets mouse clicks pass to the game.
  bool pass_through() const { return pass_through_; }
  const std::optional<tk::Widget>& map_context() const { return map_context_; }
  const map::MapCamera& full_camera() const { return full_camera_; }
  int window_state_saves() const { return window_state_saves_; }
  const overlay::HotkeyManager* hotkeys() const { return hotkeys_.get(); }
  overlay::PlacementPicker* placement_picker() const { return placement_picker_.get(); }
  const phone::PhoneWindowDrag* phone_drag() const { return phone_drag_.get(); }
  const phone::PhoneTextSize* phone_text_fonts() const { return phone_text_fonts_.get(); }

  // ---- Seams for the live session and the parts to come ----
  // The phone apps: their pages, polls, account hand-over and shutdown (app/phone_apps.cpp).
  host::AppTable& apps() { return apps_; }
  void set_phone_app(std::string name) { phone_app_ = std::move(name); }
  const PhoneAppHandles& phone_app_handles() const { return phone_apps_; }
  overlay::OverlayHUD* hud() const { return hud_.get(); }
  void set_full_mode_for_test(bool full);

 private:
  // Results of the map-load workers, first in first out; the Tk thread takes one per tick.
  struct MapResults {
    core::BoundedQueue<MapLoadResult> queue{64};
  };
  // The display probe's one answer: a snapshot, or none for a failed probe.
  struct DisplayEvents {
    core::LatestSlot<std::optional<Displays>> slot;
  };

  void build_window();
  void build_hud();
  overlay::TextScale text_scale();
  void build_phone_states();
  void render_screen();
  overlay::PopupPlacement popup_placement();
  void read_settings();
  void read_placements();
  void apply_appearance_and_bindings();
  void place_initial_window();
  void arm_timers();
  void poll_tick(double& tick_time);
  void poll_tray_error();
  void poll_diagnostics();
  bool apply_snapshot();
  bool expire_tracked_player();
  void update_status_line(bool players_changed, double tick_time);
  void start_snapshot_client();
  void retire_snapshot_client();
  const api::PlayerRecord* tracked_record() const;
  const map::MapCalibration& calibration() const;
  double canvas_width() const;
  double canvas_height() const;
  void draw_phone_gate();
  // Everything the gate page shows, and the canvas's items in stacking order: equal values mean
  // the page on screen is the one a new draw would make.
  struct GateShown {
    std::string app;
    bool powered = false;
    bool boot = false;
    std::optional<bool> login_busy;
    std::optional<SignInView> login_view;
    bool supplies_active = false;
    overlay::GateValues values;
    // The canvas's items in stacking order, and its stacking revision when they were read. Only
    // the items count for what is shown: a revision that moved with the same items left them.
    struct Items {
      std::vector<tk::ItemId> ids;
      std::uint64_t revision = 0;
      bool operator==(const Items& other) const { return ids == other.ids; }
    };
    Items items;
    bool operator==(const GateShown&) const = default;
  };
  // The gate as drawn now. The canvas is asked for its items only when its stacking revision
  // moved since `known` was noted.
  GateShown shown_gate(const GateShown* known = nullptr);
  std::string gate_state() const;
  overlay::GateValues gate_values(std::string state, int width, int height) const;
  bool ensure_phone_boot();
  void raise_phone_chrome() override;
  // The chrome's clock, battery, unread count, driver mark and signal, without restacking it.
  void update_phone_chrome();
  // Whether the map page's HUD shows what it would draw now, with nothing drawn or raised above
  // the chrome since the refresh that noted the topmost item.
  bool map_hud_unchanged();
  void note_map_hud_top();
  void invalidate_map_items();
  void build_gps();
  void paint_gps_zones();
  void post_display_probe();
  // Starts watching the desktop's changes where the window system reports them.
  void watch_desktop();
  // The count of desktop changes so far, for a reader of the system's own desktop
  // (`system_reader`); none where nothing reports them.
  std::optional<std::uint64_t> desktop_changes(bool system_reader);
  void poll_hotkeys();
  void open_placement_picker(const std::string& phone_mode,
                             std::function<void(const Rect&)> on_rectangle,
                             std::function<void()> on_cancel);
  void drop_placement_picker();
  void hide_popups();
  void finish_drag();
  // Hands the keyboard back to the remembered game window unless the user went elsewhere.
  void return_focus_to_game();
  bool has_page(std::string_view name) const;

  tk::Interp& interp_;
  ZorazarOptions options_;
  const core::Clock& clock_;
  std::filesystem::path program_dir_;
  tk::Toplevel root_;
  std::unique_ptr<phone::PhoneShell> phone_shell_;
  tk::Canvas canvas_;

  core::Json config_;
  core::Json window_state_;
  host::HostSettings settings_;
  std::optional<std::string> tracked_id_;
  api::PlayerMap players_;
  bool identity_resolving_ = false;
  std::optional<std::string> identity_error_;
  std::deque<host::IdentityEvent> identity_events_;
  std::optional<SquadReference> admin_squad_reference_;
  std::optional<std::string> game_time_;
  std::optional<api::WeatherReading> weather_;
  std::shared_ptr<platform::CredentialStore> credential_store_;
  std::shared_ptr<platform::Shell> shell_;
  std::unique_ptr<TokenLogin> token_login_;
  // Shared with the snapshot client's threads, which may outlive a retired client's host calls.
  std::shared_ptr<LiveFeed> live_feed_;
  std::unique_ptr<api::SnapshotClient> client_;
  // Stopped clients whose reader has not ended yet; dropped once it has.
  std::vector<std::unique_ptr<api::SnapshotClient>> retired_clients_;
  std::optional<tk::TimerId> connect_job_;
  // Diagnostics of the loop and the gate.
  std::optional<std::tuple<std::string, bool, bool>> diagnostic_phone_state_;
  double diagnostic_heartbeat_ = 0.0;
  std::optional<double> diagnostic_poll_at_;
  std::optional<std::string> diagnostic_gate_state_;
  // What the last gate draw left on screen; the periodic refresh leaves an unchanged gate alone.
  std::optional<GateShown> gate_shown_;
  // The values the map HUD's periodic refresh compares with what it shows, filled in place.
  overlay::HudValues hud_probe_;
  // The canvas's topmost item after the last periodic HUD refresh on the map page; any other HUD
  // draw forgets it.
  std::optional<tk::ItemId> hud_top_;
  // The canvas's stacking revision when hud_top_ was last seen on top.
  std::uint64_t hud_top_revision_ = 0;
  bool phone_powered_ = false;
  // The observed time computed for the last own position read from a snapshot's age.
  std::optional<std::tuple<double, std::optional<double>, std::string, double, double, double>>
      position_key_;
  double position_time_ = 0.0;
  std::optional<double> snapshot_unix_;
  std::optional<double> snapshot_received_;
  // The map's calibration from config_, parsed at first use.
  mutable std::optional<map::MapCalibration> calibration_;
  std::string phone_app_;
  std::optional<tk::Widget> map_context_;
  double last_status_update_ = 0;
  std::uint64_t identity_generation_ = 0;

  // Map view.
  std::shared_ptr<const cv::Mat> source_image_;
  MapLayers map_layers_;
  std::uint64_t map_generation_ = 0;
  std::shared_ptr<MapResults> map_results_;
  std::optional<tk::Photo> photo_;
  std::optional<tk::ItemId> map_item_;
  cv::Mat composite_;
  std::optional<CompositeKey> composite_key_;
  std::optional<ViewportKey> viewport_key_;
  cv::Mat viewport_;
  int viewport_builds_ = 0;
  int composite_builds_ = 0;
  int screen_renders_ = 0;
  int marker_redraws_ = 0;
  // What the last full render of the map drew from the tracked player: the camera, the local
  // marker and the GPS overlay follow these alone. None when the map is not on screen as drawn.
  struct TrackedDrawn {
    std::optional<std::string> id;
    std::optional<std::array<double, 3>> position;  // x, y, yaw
    std::optional<bool> position_current;
    bool operator==(const TrackedDrawn&) const = default;
  };
  TrackedDrawn tracked_drawn() const;
  std::optional<TrackedDrawn> map_drawn_;
  double scale_ = 1.0;
  std::pair<double, double> offset_{0.0, 0.0};
  double map_rotation_ = 0.0;
  std::optional<map::MapPoint> last_center_;
  std::optional<tk::TimerId> render_job_;
  std::optional<std::string> notice_;
  double notice_until_ = 0;
  std::optional<map::MarkerCache> marker_cache_;
  bool roads_ = true;
  bool grid_ = true;
  bool gated_ = true;
  std::unique_ptr<overlay::OverlayHUD> hud_;
  std::string status_ = "Waiting for your location";
  std::string connection_status_;

  // Placement and fold state.
  std::optional<std::string> placement_kind_;
  bool closed_ = false;
  bool display_lost_ = false;
  std::unique_ptr<overlay::SystemTray> tray_;
  std::optional<overlay::TrayMenu> tray_menu_;
  bool tray_error_shown_ = false;
  std::optional<tk::TimerId> opacity_save_job_;
  bool full_mode_ = false;
  bool map_opening_ = false;
  map::MapCamera full_camera_;
  bool full_camera_needs_fit_ = false;
  platform::WindowHandle game_hwnd_ = 0;
  std::optional<tk::TimerId> full_open_job_;
  std::optional<std::pair<double, double>> drag_point_;
  bool map_animating_ = false;
  std::unique_ptr<phone::PhoneTransition> layout_transition_;
  std::unique_ptr<phone::PhoneWindowDrag> phone_drag_;
  std::shared_ptr<platform::WindowStyles> window_styles_;
  std::shared_ptr<platform::WindowFocus> window_focus_;
  // The focus object's own X connection, read on the Tk thread (X11).
  std::optional<tk::FileWatch> focus_events_;
  std::unique_ptr<phone::PhoneInput> phone_input_;
  std::unique_ptr<phone::PhoneTextSize> phone_text_fonts_;
  std::unique_ptr<overlay::PlacementPicker> placement_picker_;
  bool phone_interaction_ = false;
  bool pass_through_ = false;
  bool input_error_seen_ = false;

  // Shortcuts.
  core::Json hotkey_bindings_ = core::Json::object();
  std::vector<std::pair<std::string, std::string>> local_key_sequences_;
  std::optional<std::string> fold_key_sequence_;
  std::unique_ptr<overlay::HotkeyManager> hotkeys_;
  std::size_t hotkey_failures_seen_ = 0;

  // Displays and placements.
  std::optional<core::Json> layout_reference_;
  bool display_tracking_ = false;
  Displays displays_;
  std::shared_ptr<DisplayEvents> display_events_;
  // The system probe, shared with the one probe worker at a time.
  std::shared_ptr<overlay::RepeatedDisplayProbe> desktop_probe_ =
      std::make_shared<overlay::RepeatedDisplayProbe>();
  bool display_loading_ = false;
  double display_check_at_ = 0;
  // The window system's reports of desktop changes, read on this thread as they come; and the
  // count of changes the last probe started at.
  std::shared_ptr<platform::DesktopChanges> desktop_watch_;
  std::optional<tk::FileWatch> desktop_events_;
  std::uint64_t probed_changes_ = 0;
  // The full-screen warning's reading and the game's settings files it watches.
  std::unique_ptr<overlay::GameSettingsWatch> settings_watch_;
  std::optional<Displays> pending_displays_;
  LayoutAuto layout_auto_;
  std::optional<Rect> full_map_rectangle_;
  Rect mini_rectangle_;

  // The loop.
  std::optional<tk::TimerId> poll_job_;
  std::uint64_t poll_ticks_ = 0;
  std::vector<std::function<void()>> poll_steps_;
  std::vector<std::function<void()>> shutdown_steps_;
  int window_state_saves_ = 0;

  // The account's messaging service; replaced when the account changes, stopped on close.
  std::unique_ptr<messaging::MessagingService> messaging_;
  // The signed-in player's registered vehicles on the map; started with each identity.
  std::unique_ptr<::wendral::features::VehicleTracking> vehicle_tracking_;
  // The "tracking" page, in the app table; reads the tracker above.
  ::wendral::features::TrackingApp* tracking_app_ = nullptr;
  // {"contacts": [{number, name, blocked, share_live}], "blocked": [...]} of the messaging view.
  core::Json messaging_contacts() const;

  // Sounds: the one output every app plays through, and the message chime on it, fed by the
  // poll loop from the messaging service's alert serial.
  std::shared_ptr<platform::SoundOutput> sound_;
  phone::MessageNotifications message_notifications_;
  // The casino's one effects player over its one audio page in the program's page engine; the
  // page is made at the first cue after the casino binds the player to the root.
  std::unique_ptr<casino::SharedEffects> casino_sound_ = [this] {
    casino::RendererServices services;
    services.pages = host::web_page_factory(interp_);
    return std::make_unique<casino::SharedEffects>(std::move(services));
  }();

  // The home launcher: its pages are entries of the app table, which goes first.
  std::unique_ptr<phone::PhoneApps> launcher_;
  // The GPS and the zone records painted over the map, refreshed when its zone list changes.
  std::unique_ptr<gps::GPSController> gps_;
  // Built right after the GPS; refuses every start in the public edition.
  std::unique_ptr<steering::BoatSteering> boat_steering_;
  std::unique_ptr<steering::FlightAssist> flight_assist_;
  // Built after the flight assistance and before the busy cover; its page is an entry of apps_.
  std::unique_ptr<settings::OverlaySettings> overlay_settings_;
  void build_settings();
  // The settings popup while it exists, for the phone text scaling.
  std::optional<tk::Widget> settings_popup_surface() const;
  // Hands a shortcut change's outcome to the settings (nothing without them).
  void settings_hotkey_result(const core::Json& binding, bool success, std::string_view message,
                              std::string_view action);
  gps::NavigationScreen* navigation_screen_ = nullptr;  // an entry of apps_
  std::vector<core::Json> zone_records_;
  std::uint64_t zones_revision_ = 0;
  // The banking store's one ledger, shared by every money journal; it touches no file until a
  // journal opens the store.
  std::shared_ptr<bank::BankLedger> bank_ledger_;
  // The phone states and the popups over the phone.
  std::unique_ptr<overlay::PhoneGate> gate_;
  std::unique_ptr<overlay::PhoneBoot> phone_boot_;
  std::unique_ptr<overlay::PhoneActivity> phone_activity_;
  std::unique_ptr<overlay::UsageGuide> usage_guide_;
  std::unique_ptr<overlay::FullscreenWarning> fullscreen_warning_;
  std::optional<tk::TimerId> guide_job_;

  // Last, so the apps go before anything they may still hold of the host.
  host::AppTable apps_;
  PhoneAppHandles phone_apps_;
  // The purchase journal of the run (offline preview: disabled) and the taxi pictures' view of
  // the map; both built before the apps.
  std::unique_ptr<shop::PurchaseCoordinator> purchases_;
  std::unique_ptr<map::TaxiMapHost> taxi_maps_;
  // The signed-in account, for the Premier check of the page and the launcher tile.
  std::optional<api::PlayerIdentity> account_;
  // Last declared, first gone: the updater holds the host.
  void build_updater();
  // The settings model's support pieces: the report sender and the repairs controller.
  settings::SettingsOptions support_settings_options();
  void connect_updater_to_settings();
  std::unique_ptr<support::AppUpdater> updater_;
  std::optional<tk::TimerId> update_check_job_;
};

}  // namespace wendral::app
