// Construction, the Host accessors, the poll loop, notices, the window-state save and the page
// stand-ins of the host object.
#include "app/zorazar.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "app/app_config.h"
#include "app/app_icons.h"
#include "app/host_diagnostics.h"
#include "app/launcher_pages.h"
#include "app/phone_apps.h"
#include "app/taxi_map_source.h"
#include "apps/garnavel_fm_app.h"
#include "bank/bank_app.h"
#include "casino/casino_online.h"
#include "core/app_info.h"
#include "core/errors.h"
#include "core/release_features.h"
#include "core/setting_values.h"
#include "core/unicode_text.h"
#include "features/sos_app.h"
#include "features/tracking_app.h"
#include "messaging/messages_app.h"
#include "overlay/hotkey_bindings.h"
#include "phone/phone_geometry.h"
#include "races/races_app.h"
#include "rides/rovik_app.h"
#include "shop/brumzo_app.h"
#include "shop/phone_supplies.h"
#include "shop/premier_access.h"
#include "shop/taxis_app.h"
#include "support/support_repair_ui.h"
#include "tk/file_watch.h"
#include "tk/keyboard_focus.h"
#include "tk/x_connection.h"

namespace wendral::app {

namespace features = core::release_features;

namespace {

constexpr int POLL_MS = 50;
constexpr int MAP_POLL_MS = 100;
constexpr double NOTICE_SECONDS = 6.0;
constexpr double STATUS_REFRESH_SECONDS = 0.25;
constexpr double HEARTBEAT_SECONDS = 30.0;

constexpr const char* WINDOW_BACKGROUND = "#0c1420";

// A saved key's value; null when absent.
core::Json saved_value(const core::Json& state, const char* key) {
  const auto it = state.find(key);
  return it != state.end() ? *it : core::Json();
}

}  // namespace

Zorazar::Zorazar(tk::Interp& interp, ZorazarOptions options)
    : interp_(interp),
      options_(std::move(options)),
      clock_(options_.clock != nullptr ? *options_.clock : core::system_clock()),
      program_dir_(options_.program_dir),
      root_(options_.window_path == "." ? tk::Toplevel::root(interp)
                                        : tk::Toplevel::create(interp, options_.window_path)),
      canvas_(interp, "."),  // the phone frame's screen, once built
      credential_store_(options_.credential_store
                            ? options_.credential_store
                            : std::make_shared<platform::NativeCredentialStore>()),
      shell_(options_.shell ? options_.shell : platform::system_shell()),
      live_feed_(std::make_shared<LiveFeed>(clock_)),
      map_results_(std::make_shared<MapResults>()),
      window_styles_(options_.window_styles ? options_.window_styles
                                            : std::make_shared<platform::NativeWindowStyles>()),
      window_focus_(options_.window_focus ? options_.window_focus
                                          : std::make_shared<platform::NativeWindowFocus>()),
      display_events_(std::make_shared<DisplayEvents>()),
      // Linux plays nothing; the output keeps what would have been heard.
      sound_(std::make_shared<platform::NativeSoundOutput>()),
      message_notifications_(*sound_, clock_),
      bank_ledger_(std::make_shared<bank::BankLedger>()) {
  // On Windows a forced focus or a click activates the window by itself.
  if (interp_.is_x11()) {
    tk::set_keyboard_taker(
        interp_, [this, focus = window_focus_](std::uintptr_t window, unsigned long time) {
          try {
            focus->take(window, time);
          } catch (const std::exception& error) {
            record_fault("error.phone_focus", error);
          }
          tk::route_keys_from(root_, focus->key_window());
        });
    tk::take_keyboard_on_click(root_);
    // Windows keeps a topmost window on top; on X11 the focus object does, on the server's
    // reports, which the Tk thread reads as they come.
    tk::set_topmost_keeper(interp_, [focus = window_focus_](std::uintptr_t window, bool on) {
      focus->keep_on_top(window, on);
    });
    // The keys of the phone and its popups rest on the focus object's key window while they hold
    // them (a window the manager manages): Tk takes that window's keys as the phone's.
    focus_events_.emplace(interp_, window_focus_->event_descriptor(), [this] {
      window_focus_->handle_events();
      tk::route_keys_from(root_, window_focus_->key_window());
    });
  }
  // The configuration first: without it nothing can start.
  config_ = read_config(program_dir_);
  if (!options_.auto_connect && options_.preview_player_id &&
      !options_.preview_player_id->empty()) {
    tracked_id_ = options_.preview_player_id;
  }
  phone_app_ = "home";
  tray_ = std::make_unique<overlay::SystemTray>(icon_path(program_dir_));
  tray_menu_.emplace(interp_, root_.path());
  build_window();
  // Windows gives the phone its taskbar button by its style (PhoneInput); no X11 window manager
  // lists an override-redirect window, so the focus object keeps a stand-in in the task lists.
  if (interp_.is_x11()) {
    window_focus_->list_in_taskbar(tk::window_id(interp_, root_.path()));
    tk::route_keys_from(root_, window_focus_->key_window());
  }
  build_updater();
  // The sign-in page resolves the account; it is live only when the host connects.
  SignInServices sign_in{credential_store_,
                         options_.resolve_identity
                             ? options_.resolve_identity
                             : api::account_service_resolver(credential_store_),
                         shell_};
  token_login_ =
      std::make_unique<TokenLogin>(*this, std::move(sign_in),
                                   options_.auto_connect ? TokenLogin::Availability::enabled
                                                         : TokenLogin::Availability::disabled);
  window_state_ = read_window_state(program_dir_ / WINDOW_STATE_FILE_NAME);
  read_settings();
  read_placements();
  apply_appearance_and_bindings();
  place_initial_window();
  build_gps();
  {
    steering::BoatSteeringOptions steering;
    steering.enabled = options_.auto_connect && core::release_features::STEERING_ASSIST_ENABLED;
    boat_steering_ = std::make_unique<steering::BoatSteering>(*this, std::move(steering));
    steering::FlightAssistOptions flight;
    flight.enabled = options_.auto_connect && core::release_features::STEERING_ASSIST_ENABLED;
    flight_assist_ = std::make_unique<steering::FlightAssist>(*this, std::move(flight));
  }
  build_settings();
  build_messaging(options_.enable_messaging.value_or(options_.auto_connect));
  {
    ::wendral::features::VehicleTrackingOptions tracking;
    tracking.client.credentials = credential_reader();
    tracking.clock = &clock_;
    vehicle_tracking_ = std::make_unique<::wendral::features::VehicleTracking>(
        *this, options_.auto_connect, tracking);
  }
  build_phone_states();
  add_launcher_pages(
      apps_, *launcher_,
      [this] {
        return WeatherNow{weather_,
                          snapshot_age(snapshot_unix_, snapshot_received_, clock_.wall_seconds(),
                                       clock_.monotonic_seconds()),
                          wind_direction_clockwise(config_), settings_.temperature_unit};
      },
      [this] { return shop::can_use_premier(account_); },
      [this] { return messaging_ ? static_cast<long long>(messaging_->view().unread) : 0LL; });
  shop::PurchaseOptions journal;
  journal.enabled = options_.auto_connect;
  journal.clock = &clock_;
  purchases_ = std::make_unique<shop::PurchaseCoordinator>(std::move(journal));
  taxi_maps_ = std::make_unique<TaxiMapSource>(TaxiMapReaders{
      .source_image = [this] { return source_image_; },
      .layers = [this]() -> const MapLayers& { return map_layers_; },
      .generation = [this] { return map_generation_; },
      .roads = [this] { return roads_; },
      .grid = [this] { return grid_; },
      .config = [this]() -> const core::Json& { return config_; },
  });
  if (options_.register_phone_apps) {
    phone_apps_ = add_phone_apps(*this, apps_, options_.auto_connect);
    tracking_app_ = &apps_.add(
        {"tracking"},
        std::make_unique<::wendral::features::TrackingApp>(
            *this, *vehicle_tracking_,
            ::wendral::features::PanelOptions{.enabled = options_.auto_connect, .clock = &clock_},
            [this] { return messaging_contacts(); }));
    gate_->set_on_buy([this] {
      if (phone_apps_.supplies != nullptr) phone_apps_.supplies->open();
    });
  }
  navigation_screen_ = dynamic_cast<gps::NavigationScreen*>(apps_.app_for("navigation"));
  arm_timers();
}

Zorazar::~Zorazar() {
  if (interp_.is_x11()) {
    tk::set_keyboard_taker(interp_, nullptr);
    tk::set_topmost_keeper(interp_, nullptr);
  }
  // A host that was never closed (tests, a failed start) leaves no timer that calls into it.
  if (!closed_) {
    for (auto* job : {&render_job_, &poll_job_, &opacity_save_job_, &full_open_job_, &connect_job_,
                      &guide_job_}) {
      if (*job) interp_.after_cancel(**job);
    }
    if (layout_transition_) layout_transition_->cancel();
    if (update_check_job_) interp_.after_cancel(*update_check_job_);
  }
}

bool Zorazar::set_app_icon(const tk::Widget& window) {
  return app::set_app_icon(tk::Toplevel(interp_, window.path()), icon_path(program_dir_));
}

bool Zorazar::staff_enabled() const { return features::STAFF_ENABLED; }

std::string Zorazar::fold_hotkey() const {
  const auto it = hotkey_bindings_.find("fold");
  return it != hotkey_bindings_.end() && it->is_string() ? it->get<std::string>() : "F8";
}

// The gate, the boot screen, the covers, the usage guide and the full-screen warning, in the order
// the phone builds its parts.
void Zorazar::build_phone_states() {
  gate_ = std::make_unique<overlay::PhoneGate>(
      interp_, canvas_, nullptr,
      [](const core::Json& bindings, std::string_view fold) {
        return overlay::display_hotkeys(bindings, fold);
      },
      text_scale());
  overlay::BootOptions boot;
  boot.branding_dir = program_dir_ / "assets" / "branding";
  boot.enabled = options_.enable_phone_boot.value_or(options_.auto_connect);
  boot.clock = &clock_;
  phone_boot_ = std::make_unique<overlay::PhoneBoot>(
      interp_, canvas_, [this] { draw_phone_boot(); }, [this] { render(); }, std::move(boot));
  phone_activity_ = std::make_unique<overlay::PhoneActivity>(*this, clock_);
  usage_guide_ = std::make_unique<overlay::UsageGuide>(*this, popup_placement());
  // The warning reads again only after the desktop or the game's settings changed, where the
  // window system reports both.
  overlay::FullscreenWarning::Reader reader;
  overlay::FullscreenWarning::Changes changes;
  if (options_.auto_connect) {
    settings_watch_ = std::make_unique<overlay::GameSettingsWatch>(interp_);
    reader = settings_watch_->reader();
    changes = [this]() -> std::optional<std::uint64_t> {
      const std::optional<std::uint64_t> desktop = desktop_changes(true);
      if (!desktop || !settings_watch_->watching()) return std::nullopt;
      return *desktop + settings_watch_->changes();
    };
  }
  fullscreen_warning_ =
      std::make_unique<overlay::FullscreenWarning>(*this, popup_placement(), options_.auto_connect,
                                                   std::move(reader), clock_, std::move(changes));
}

overlay::PopupPlacement Zorazar::popup_placement() {
  return {.desktop = [this] { return virtual_desktop(); }};
}

void Zorazar::show_startup_guide() {
  if (closed_) return;
  if (token_login_ && token_login_->active() && !token_login_->authorized()) {
    token_login_->startup_guide_pending = true;
    return;
  }
  usage_guide_->show(true);
}

void Zorazar::build_window() {
  root_.set_title(core::app_info::APP_NAME);
  app::set_app_icon(root_, icon_path(program_dir_));
  root_.configure({"-background", WINDOW_BACKGROUND});
  root_.set_override_redirect(true);
  // The phone frame fills the window and holds the screen canvas every page draws on.
  phone::PhoneShellOptions shell;
  shell.on_home = [this] { phone_home(); };
  shell.on_messages = [this] { open_message_inbox(); };
  shell.on_radio = [this] {
    // The strip opens the radio on its playback controls, the launcher tile on its stations.
    if (phone_apps_.radio != nullptr) phone_apps_.radio->open_player_next();
    open_phone_app("garnavel_fm");
  };
  shell.clock = &clock_;
  phone_shell_ = std::make_unique<phone::PhoneShell>(interp_, root_, std::move(shell));
  canvas_ = phone_shell_->screen();
  // The frame's corners follow the launcher's scrolled view.
  launcher_ = std::make_unique<phone::PhoneApps>(
      canvas_, [this](std::string_view key) { open_phone_app(key); },
      [this] { phone_shell_->raise_chrome(); });
  build_hud();
  root_.bind("<Map>", [this](const tk::Event& event) {
    if (event.widget == root_.path()) {
      interp_.after_idle([this] { sync_phone_input(); });
    }
  });
  // The strip above the screen moves the window; never while a pick, a fold or an opening runs.
  phone_drag_ = std::make_unique<phone::PhoneWindowDrag>(
      interp_, root_, *phone_shell_, [this](const Rect& rect) { phone_dragged(rect); },
      [this](const Rect& rect) { place_window(rect); }, [this] { return virtual_desktop(); },
      [this] { return !closed_ && !placement_kind_ && !map_animating_ && !map_opening_; });
  layout_transition_ = std::make_unique<phone::PhoneTransition>(
      interp_, [this](const Rect& rect, double progress) { animate_phone_frame(rect, progress); },
      [this] { finish_phone_transition(); }, clock_, 240);
  phone_input_ = std::make_unique<phone::PhoneInput>(interp_, root_, *window_styles_);
  input_error_seen_ = false;
}

void Zorazar::read_settings() {
  const core::Json& state = window_state_;
  const auto value = [&state](const char* key) { return saved_value(state, key); };
  settings_.phone_text_size = phone::normalize_text_size(
      state.contains("phone_text_size") ? value("phone_text_size") : core::Json(100));
  phone_text_fonts_ = std::make_unique<phone::PhoneTextSize>(interp_, settings_.phone_text_size);
  settings_.admin_access_override =
      features::STAFF_ENABLED && only_true(state, "admin_access_override");
  const core::Json saved_fold = value("fold_hotkey");
  std::string fold_default = "F8";
  if (saved_fold.is_string()) {
    fold_default = saved_fold.get<std::string>();
  } else if (const auto it = config_.find("fold_hotkey"); it != config_.end() && it->is_string()) {
    fold_default = it->get<std::string>();
  }
  hotkey_bindings_ = overlay::load_hotkeys(value("hotkeys"), fold_default);
  settings_.debug_signal = only_true(state, "debug_signal");
  settings_.player_up = only_true(state, "player_up");
  settings_.show_usage_guide = all_but_false(state, "show_usage_guide");
  settings_.distance_unit = normalize_distance_unit(value("distance_unit"));
  settings_.temperature_unit = normalize_temperature_unit(value("temperature_unit"));
  tray_->set_quit_hotkey(overlay::bound_shortcut(hotkey_bindings_, "quit"));
  settings_.show_key_tips = all_but_false(state, "show_key_tips");
  settings_.message_sounds = all_but_false(state, "message_sounds");
  settings_.casino_volume = core::normalize_volume(
      state.contains("casino_volume") ? value("casino_volume") : core::Json(100));
  settings_.casino_muted = only_true(state, "casino_muted");
  settings_.folded_click_through = all_but_false(state, "folded_click_through");
  phone_interaction_ = false;
}

// The displays and the saved placements of both phone shapes.
void Zorazar::read_placements() {
  const core::Json& state = window_state_;
  const auto value = [&state](const char* key) { return saved_value(state, key); };
  const core::Json layout = default_layout(config_);
  if (const auto it = layout.find("reference_screen"); it != layout.end() && !it->is_null()) {
    layout_reference_ = *it;
  }
  display_tracking_ = options_.auto_connect && layout_reference_ && layout_reference_->is_object();
  const Rect desktop = virtual_desktop();
  const Rect fallback =
      display_tracking_
          ? Rect{0, 0, static_cast<int>(tk::winfo(interp_, "screenwidth", root_.path()).to_int()),
                 static_cast<int>(tk::winfo(interp_, "screenheight", root_.path()).to_int())}
          : desktop;
  std::optional<Displays> detected;
  watch_desktop();
  probed_changes_ = desktop_changes(!options_.display_probe).value_or(0);
  if (display_tracking_) {
    detected = options_.display_probe ? options_.display_probe(0) : desktop_probe_->detect(0);
  }
  displays_ =
      detected && !detected->monitors.empty() ? *detected : Displays{{fallback}, fallback, 0};
  display_check_at_ = clock_.monotonic_seconds() + 2.0;

  // A layout without a saved rectangle follows the defaults unless the state says otherwise.
  const std::optional<Rect> saved_folded =
      overlay::saved_rectangle(state, displays_.monitors, false);
  const std::optional<Rect> saved_unfolded =
      overlay::saved_rectangle(value("full_map_rectangle"), displays_.monitors, true);
  const core::Json saved_modes =
      value("layout_auto").is_object() ? value("layout_auto") : core::Json::object();
  const auto mode = [&saved_modes](const char* key, bool missing_default) {
    const auto it = saved_modes.find(key);
    if (it == saved_modes.end()) return missing_default;
    return it->is_boolean() && it->get<bool>();
  };
  layout_auto_.minimap = mode("minimap", !saved_folded.has_value());
  layout_auto_.full_map = mode("full_map", !saved_unfolded.has_value());
  full_map_rectangle_ = layout_auto_.full_map ? std::nullopt : saved_unfolded;
  if (!full_map_rectangle_) {
    full_map_rectangle_ =
        overlay::scaled_default(layout.value("full_map", core::Json()),
                                layout_reference_.value_or(core::Json()), displays_.target, true);
  }
}

// Opacity, always-on-top, the status texts and the window's bindings.
void Zorazar::apply_appearance_and_bindings() {
  const core::Json& state = window_state_;
  const auto value = [&state](const char* key) { return saved_value(state, key); };
  settings_.opacity = settings::normalize_opacity(value("opacity"), 1.0);
  settings_.topmost = normalize_always_on_top(
      state.contains("always_on_top") ? value("always_on_top") : core::Json(true));
  roads_ = true;
  grid_ = true;
  status_ = "Waiting for your location";
  connection_status_ = options_.auto_connect ? "Connecting\u2026" : "Offline preview";

  // Bindings.
  root_.on_close([this] { close(); });
  canvas_.bind("<Configure>", [this] { schedule_render(); });
  canvas_.bind("<Button-1>", [this](const tk::Event& event) { return start_pan(event); });
  canvas_.bind("<B1-Motion>", [this](const tk::Event& event) { pan_map(event); });
  canvas_.bind("<ButtonRelease-1>", [this] { stop_pan(); });
  canvas_.bind("<MouseWheel>", [this](const tk::Event& event) { return zoom_map(event); });
  canvas_.bind("<Button-3>", [this](const tk::Event& event) { return map_context_menu(event); });
  bind_fold_key();
  root_.set_topmost(settings_.topmost);
  root_.set_alpha(settings_.opacity);
}

void Zorazar::place_initial_window() {
  const int screen_width =
      static_cast<int>(tk::winfo(interp_, "screenwidth", root_.path()).to_int());
  const int screen_height =
      static_cast<int>(tk::winfo(interp_, "screenheight", root_.path()).to_int());
  const Rect fixed_default{std::max(0, screen_width - 324), std::max(0, screen_height - 704), 300,
                           620};
  std::optional<Rect> placement;
  if (!layout_auto_.minimap) {
    placement = overlay::saved_rectangle(window_state_, displays_.monitors, false);
  }
  if (!placement) {
    placement =
        overlay::scaled_default(default_layout(config_).value("minimap", core::Json()),
                                layout_reference_.value_or(core::Json()), displays_.target, false);
  }
  if (!placement) placement = phone::lock_rectangle(fixed_default, false, displays_.target);
  mini_rectangle_ = placement.value_or(fixed_default);
  place_window(mini_rectangle_);
}

void Zorazar::arm_timers() {
  if (options_.enable_hotkeys) {
    hotkeys_ = std::make_unique<overlay::HotkeyManager>(fold_hotkey(), hotkey_bindings_,
                                                        options_.hotkey_backend_factory);
    hotkeys_->start();
  }
  interp_.after(100, [this] { load_default_map(); });
  poll_job_ = interp_.after(POLL_MS, [this] { poll(); });
  if (options_.auto_connect) {
    connect_job_ = interp_.after(200, [this] {
      connect_job_.reset();
      connect_live();
    });
  }
  if (options_.auto_connect && settings_.show_usage_guide) {
    guide_job_ = interp_.after(300, [this] {
      guide_job_.reset();
      show_startup_guide();
    });
  }
  if (options_.auto_connect) {
    update_check_job_ = interp_.after(1500, [this] {
      update_check_job_.reset();
      if (updater_) updater_->check();
    });
  }
  // The tray starts last, after every other part.
  const bool tray = options_.enable_tray.value_or(options_.auto_connect);
  if (tray) tray_->start();
}

// ---- The poll loop ----

void Zorazar::poll() {
  // A tick run ahead of its timer (a test's) takes that timer's place: one chain of ticks.
  if (poll_job_) interp_.after_cancel(*poll_job_);
  poll_job_.reset();
  if (closed_) return;
  double tick_time = clock_.monotonic_seconds();
  const double tick_start = tick_time;
  const double cpu_start = options_.tick_observer ? core::thread_cpu_seconds() : 0;
  // The map-result poll (every 100 ms) runs on every second tick rather than on a timer of its
  // own, so it never wakes the thread by itself; it goes on when a tick's step fails.
  if (++poll_ticks_ % (MAP_POLL_MS / POLL_MS) == 0) poll_map();
  try {
    poll_tick(tick_time);
  } catch (...) {
    // The failing step ends this tick and reaches the callback-error hook; the loop goes on.
    if (!closed_) poll_job_ = interp_.after(POLL_MS, [this] { poll(); });
    throw;
  }
  if (closed_) return;
  if (options_.tick_observer) {
    options_.tick_observer(clock_.monotonic_seconds() - tick_start,
                           core::thread_cpu_seconds() - cpu_start);
  }
  // After the redisplay this tick caused, the X server reports that it has caught up, so the
  // next tick's text measuring never waits for it.
  tk::mark_x_requests_before_wait(interp_.raw());
  // 50 ms after the tick time, at least 1 ms after the tick's end.
  const double elapsed_ms = (clock_.monotonic_seconds() - tick_time) * 1000.0;
  const int delay = std::max(1, static_cast<int>(POLL_MS - elapsed_ms));
  poll_job_ = interp_.after(delay, [this] { poll(); });
}

// One tick; returns early (the caller then re-arms nothing) once the host closed.
void Zorazar::poll_tick(double& tick_time) {
  poll_diagnostics();
  if (overlay_settings_) support::poll_repairs(overlay_settings_->support_repairs());
  if (tray_ && tray_->quit_requested()) {
    close();
    return;
  }
  // A tray that leaves the menu to the program (X11) asks for it where the user clicked.
  if (tray_) {
    if (const auto at = tray_->take_menu_request()) tray_menu_->show(*at, tray_->menu());
  }
  if (tray_) poll_tray_error();
  sync_phone_input();
  poll_displays();
  fullscreen_warning_->poll();
  tick_time = clock_.monotonic_seconds();
  if (token_login_) token_login_->poll();
  poll_identity();
  poll_hotkeys();
  if (closed_) return;
  bool players_changed = false;
  while (auto text = live_feed_->take_status()) connection_status_ = std::move(*text);
  players_changed = apply_snapshot() || players_changed;
  players_changed = expire_tracked_player() || players_changed;
  // The GPS applies its workers' results and evaluates guidance without drawing; a new zone list
  // repaints the map, any other GPS change only the GPS overlay.
  const std::uint64_t zones_before = gps_->state().zones_revision;
  const bool gps_changed = gps_->poll(false);
  const bool boat_changed = boat_steering_->poll();
  const bool steering_changed = flight_assist_->poll() || boat_changed;
  const bool zones_changed = gps_->state().zones_revision != zones_before;
  if (zones_changed) paint_gps_zones();
  vehicle_tracking_->poll();
  for (const auto& step : poll_steps_) {
    step();
    if (closed_) return;
  }
  const bool messaging_changed = poll_messaging(players_changed);
  const bool app_changed = apps_.poll_all();
  const bool apps_changed = app_changed || messaging_changed;
  if (closed_) return;
  retired_clients_.erase(std::remove_if(retired_clients_.begin(), retired_clients_.end(),
                                        [](const auto& client) { return !client->running(); }),
                         retired_clients_.end());
  // Other players moving redraws their markers alone when nothing else on the map changed. On
  // the map, what the messaging view draws is the contacts' live pins, drawn with the markers.
  const bool markers_only = (players_changed || messaging_changed) && !app_changed &&
                            !zones_changed && !gps_changed && !steering_changed &&
                            redraw_player_markers();
  if (markers_only) {
    // Drawn; the covers follow below.
  } else if (players_changed || apps_changed || zones_changed) {
    render();
  } else if ((gps_changed || steering_changed) && phone_app_ == "maps") {
    gps_->draw();
  }
  update_status_line(players_changed, tick_time);
  // Last: the covers follow the apps' state within one tick.
  phone_activity_->sync();
  scale_phone_text();
}

// "phone.state" on every change of page, gate or power; "ui.heartbeat" every 30 s at most.
void Zorazar::poll_diagnostics() {
  // Compared in place: the page's name is copied only when the state changed.
  const auto state = std::tie(phone_app_, gated_, phone_powered_);
  if (!diagnostic_phone_state_ || *diagnostic_phone_state_ != state) {
    diagnostic_phone_state_ = state;
    record_event("phone.state",
                 {{"app", phone_app_}, {"powered", phone_powered_}, {"success", !gated_}});
  }
  const double reading = clock_.monotonic_seconds();
  if (reading >= diagnostic_heartbeat_) {
    diagnostic_heartbeat_ = reading + HEARTBEAT_SECONDS;
    record_event("ui.heartbeat",
                 {{"app", phone_app_},
                  {"players", players_.size()},
                  {"elapsed_ms", (reading - diagnostic_poll_at_.value_or(reading)) * 1000.0}});
  }
  diagnostic_poll_at_ = reading;
}

// The newest snapshot, when one waits; true when the players changed by value.
bool Zorazar::apply_snapshot() {
  std::optional<SnapshotItem> item = live_feed_->take_snapshot();
  if (!item) return false;
  snapshot_unix_ = item->server_time;
  snapshot_received_ = item->received;
  game_time_ = std::move(item->game_time);
  weather_ = std::move(item->weather);
  if (const auto squad = live_feed_->squad_reference()) admin_squad_reference_ = squad;
  bool changed = false;
  if (!(item->players == players_)) {
    players_ = std::move(item->players);
    changed = true;
  }
  // The clock, battery and signal follow every snapshot, and so does an open weather page.
  raise_phone_chrome();
  if (phone_app_ == "weather") draw_phone_app();
  return changed;
}

// Lets the tracked player's position and phone data lapse; true when the record changed.
bool Zorazar::expire_tracked_player() {
  if (!tracked_id_) return false;
  const api::PlayerRecord* record = players_.find(*tracked_id_);
  if (record == nullptr) return false;
  std::optional<api::PlayerRecord> expired = api::expire_freshness(*record, clock_);
  if (!expired || *expired == *record) return false;
  api::PlayerMap players = players_;
  players.insert_or_replace(*tracked_id_, std::move(*expired));
  players_ = std::move(players);
  return true;
}

void Zorazar::update_status_line(bool players_changed, double tick_time) {
  if (!players_changed && tick_time - last_status_update_ < STATUS_REFRESH_SECONDS) return;
  last_status_update_ = tick_time;
  StatusInputs inputs;
  inputs.tracked = tracked_record();
  inputs.tracked_id = tracked_id_;
  inputs.observer = settings_.admin_access_override;
  inputs.snapshot_unix = snapshot_unix_;
  inputs.snapshot_received = snapshot_received_;
  inputs.wall = clock_.wall_seconds();
  inputs.tick_time = tick_time;
  status_ = status_text(inputs);
  // The periodic refresh of a gate that shows what it showed, where nothing else drew on the
  // canvas since, only feeds the chrome its readings.
  if (!players_changed && !closed_ &&
      (map_available() ? map_hud_unchanged()
                       : gate_shown_ && *gate_shown_ == shown_gate(&*gate_shown_))) {
    update_phone_chrome();
    return;
  }
  draw_hud();
  if (!players_changed) note_map_hud_top();
}

bool Zorazar::map_hud_unchanged() {
  if (!hud_top_ || gated_ || !phone_powered_ || phone_boot_active() || phone_app_ != "maps") {
    return false;
  }
  if (phone_apps_.races != nullptr) phone_apps_.races->draw_overlay();
  fill_hud_values(hud_probe_);
  if (!hud_->shows(hud_probe_)) return false;
  // Nothing made, deleted, raised or lowered on the canvas since it was last seen on top.
  const std::uint64_t revision = interp_.item_stacking_revision(canvas_.path());
  if (revision == hud_top_revision_) return true;
  // Anything drawn or raised since lies above the noted item (or took it away).
  if (canvas_.type(*hud_top_).empty() ||
      !canvas_.call({"find", "above", *hud_top_}).to_string().empty()) {
    return false;
  }
  hud_top_revision_ = revision;
  return true;
}

void Zorazar::note_map_hud_top() {
  if (closed_ || gated_ || phone_app_ != "maps" || phone_boot_active()) return;
  const std::vector<tk::ItemId> items = canvas_.find_withtag("all");
  if (items.empty()) return;
  hud_top_ = items.back();
  hud_top_revision_ = interp_.item_stacking_revision(canvas_.path());
}

// ---- Notices ----

api::CredentialReader Zorazar::credential_reader() {
  // The reader keeps the store alive for a worker that outlives this call.
  return [store = credential_store_](const std::string& service, const std::string& user) {
    return api::credential_store_reader(*store)(service, user);
  };
}

std::optional<std::string> Zorazar::token_store() const {
  return credential_store_->settled_backend_name();
}

void Zorazar::clear_feature_notice(std::string_view operation_id) {
  if (tracking_app_ != nullptr) tracking_app_->clear_notice(operation_id);
  if (phone_apps_.sos != nullptr) phone_apps_.sos->clear_notice(operation_id);
}

bool Zorazar::select_bank_section(std::string_view section) {
  return phone_apps_.bank != nullptr && phone_apps_.bank->select_section(section);
}

void Zorazar::show_bank_error(std::string_view text) {
  if (phone_apps_.bank != nullptr) phone_apps_.bank->show_error(text);
}

bool Zorazar::open_bank_payment_receipt(std::int64_t local_id) {
  return phone_apps_.bank != nullptr && phone_apps_.bank->open_payment_receipt(local_id);
}

bool Zorazar::open_bank_tip(std::int64_t local_id) {
  return phone_apps_.bank != nullptr && phone_apps_.bank->open_tip(local_id);
}

std::optional<host::AppActivity> Zorazar::app_activity(std::string_view page) const {
  if (page == "settings" && overlay_settings_) {
    host::AppActivity activity;
    activity.actor = overlay_settings_.get();
    activity.log_busy = overlay_settings_->log_busy();
    activity.log_action = overlay_settings_->log_action();
    activity.log_status = overlay_settings_->log_status();
    return activity;
  }
  if (page == "bank" && phone_apps_.bank != nullptr) return phone_apps_.bank->activity();
  if (page == "rovik" && phone_apps_.rovik != nullptr) return phone_apps_.rovik->activity();
  if (page == "sos" && phone_apps_.sos != nullptr) return phone_apps_.sos->activity();
  if (page == "tracking" && tracking_app_ != nullptr) return tracking_app_->activity();
  if (page == "phone_supplies" && phone_apps_.supplies != nullptr) {
    return phone_apps_.supplies->activity();
  }
  if (page == "brumzo" && phone_apps_.brumzo != nullptr) return phone_apps_.brumzo->activity();
  if (page == "taxis" && phone_apps_.taxis != nullptr) return phone_apps_.taxis->activity();
  if (page == "premium_taxi" && phone_apps_.premium_taxi != nullptr) {
    return phone_apps_.premium_taxi->activity();
  }
  if (page == "casino" && phone_apps_.online_casino != nullptr) {
    return phone_apps_.online_casino->activity();
  }
  if (page == "races" && phone_apps_.races != nullptr) return phone_apps_.races->activity();
  return std::nullopt;
}

bool Zorazar::supplies_purchase_busy() const {
  return phone_apps_.supplies != nullptr && phone_apps_.supplies->active() &&
         phone_apps_.supplies->busy();
}

// The sign-in page covers the phone's notices: while it is up it names the quit shortcut itself,
// as long as no tray holds the icon, and the phone's notice waits for the signed-in phone.
void Zorazar::poll_tray_error() {
  if (tray_error_shown_ && !sign_in_pending()) return;
  const std::string error = tray_->error();
  if (error.empty()) return;
  if (token_login_) token_login_->set_tray_notice(tray_->hosted() ? std::string() : error);
  if (!tray_error_shown_ && !sign_in_pending()) {
    tray_error_shown_ = true;
    show_notice(error);
  }
}

void Zorazar::show_notice(std::string_view text) {
  notice_ = std::string(text);
  notice_until_ = clock_.monotonic_seconds() + NOTICE_SECONDS;
  draw_hud();
}

// ---- Window state ----

void Zorazar::save_window_state() {
  const Rect folded =
      full_mode_ || map_opening_ || map_animating_ ? mini_rectangle_ : current_rectangle();
  mini_rectangle_ = folded;
  WindowStateRecord record;
  record.folded = folded;
  record.always_on_top = settings_.topmost;
  record.opacity = settings_.opacity;
  record.phone_text_size = settings_.phone_text_size;
  record.fold_hotkey = fold_hotkey();
  record.hotkeys = hotkey_bindings_;
  record.debug_signal = settings_.debug_signal;
  record.show_usage_guide = settings_.show_usage_guide;
  record.player_up = settings_.player_up;
  record.distance_unit = settings_.distance_unit;
  record.temperature_unit = settings_.temperature_unit;
  record.show_key_tips = settings_.show_key_tips;
  record.message_sounds = settings_.message_sounds;
  record.casino_volume = settings_.casino_volume;
  record.casino_muted = settings_.casino_muted;
  record.casino_ui_beta_ack = window_state_.value("casino_ui_beta_ack", core::Json());
  record.folded_click_through = settings_.folded_click_through;
  record.admin_access_override = settings_.admin_access_override;
  record.layout_auto = layout_auto_;
  record.full_map_rectangle = full_map_rectangle_;
  if (phone_apps_.radio != nullptr) record.radio_station = phone_apps_.radio->station_code();
  record.rovik_passenger_capacity =
      phone_apps_.rovik != nullptr ? phone_apps_.rovik->passenger_capacity() : 1;
  ++window_state_saves_;
  try {
    write_window_state(program_dir_ / WINDOW_STATE_FILE_NAME, record);
  } catch (const core::OsError&) {
    show_notice("Could not save map placement");
  }
}

// ---- Window geometry ----

// The rectangle Tk holds for the window once pending geometry work is done. The X server confirms
// a move only later, so a rectangle read from the server right after place_window would still be
// the old one; a save taken then would store the wrong placement.
Rect Zorazar::current_rectangle() const {
  interp_.update_idletasks();
  const std::string geometry = root_.geometry();  // "WxH+X+Y"; X and Y may carry their own sign
  int width = 0;
  int height = 0;
  int x = 0;
  int y = 0;
  char x_edge = '+';
  char y_edge = '+';
  if (std::sscanf(geometry.c_str(), "%dx%d%c%d%c%d", &width, &height, &x_edge, &x, &y_edge, &y) ==
          6 &&
      x_edge == '+' && y_edge == '+') {
    return {x, y, width, height};
  }
  const auto info = [this](const char* what) {
    return static_cast<int>(tk::winfo(interp_, what, root_.path()).to_int());
  };
  return {info("rootx"), info("rooty"), info("width"), info("height")};
}

void Zorazar::place_window(const Rect& rectangle) {
  overlay::place_window(interp_, root_.path(), rectangle);
}

void Zorazar::place_window(const tk::Toplevel& window, const Rect& rectangle) {
  overlay::place_window(interp_, window.path(), rectangle);
}

Rect Zorazar::virtual_desktop() const { return overlay::virtual_desktop(&interp_); }

bool Zorazar::sign_in_pending() const {
  return token_login_ && token_login_->enabled() && !token_login_->authorized();
}

// ---- The session and page stand-ins until their parts exist ----

const api::PlayerRecord* Zorazar::tracked_record() const {
  return tracked_id_ ? players_.find(*tracked_id_) : nullptr;
}

bool Zorazar::open_phone_app(std::string_view name) {
  // Pages switched off in this edition, and the SOS page, never open.
  if ((name == "casino" && !features::CASINO_ENABLED) ||
      (name == "races" && !features::RACING_ENABLED) || name == "sos" ||
      (name == "admin" && !features::STAFF_ENABLED)) {
    return false;
  }
  // A name outside the page names, or a page whose app is not part of the program, is refused,
  // so the phone never shows an empty screen.
  if (!has_page(name)) return false;
  if (name == "premium_taxi" && !shop::can_use_premier(account_)) {
    show_notice("Premier requires an eligible account role.");
    return false;
  }
  if (!map_available() || ensure_phone_boot()) {
    render();
    return false;
  }
  if (placement_kind_ || map_animating_) return false;
  // A copy: the app's on_open may open another page, which replaces phone_app_.
  const std::string page(name);
  dismiss_map_context();
  apps_.hide_all();
  // The table hides the settings page; a page opening hides the settings popup too.
  if (overlay_settings_) overlay_settings_->hide();
  phone_app_ = page;
  record_event("ui.opened", {{"app", page}});
  if (host::PhoneApp* app = apps_.app_for(page)) app->on_open(page);
  if (page == "settings") phone_interaction_ = true;
  apply_phone_appearance();
  // A page that takes typing takes the keyboard, while the phone takes clicks.
  if (page != "home" && page != "maps" && page != "weather" && !wants_pass_through()) {
    try {
      interp_.call({"raise", root_.path()});
      tk::focus_force(root_);
    } catch (const tk::TclError& error) {
      record_fault("error.phone_focus", error);
    }
  }
  drag_point_.reset();
  invalidate_map_items();
  if (hud_ != nullptr) hud_->invalidate();
  canvas_.configure({"-cursor", page == "maps" && full_mode_ ? "hand2" : ""});
  if ((page == "browser" || page == "admin") && !full_mode_ && !map_opening_) toggle_game_map();
  render();
  return true;
}

bool Zorazar::has_page(std::string_view name) const {
  // The map is the host's own; every other page comes with its app.
  return name == "maps" || apps_.app_for(name) != nullptr;
}

void Zorazar::phone_home() { open_phone_app("home"); }

bool Zorazar::open_message_inbox() {
  if (!map_available() || ensure_phone_boot()) return false;
  if (phone_apps_.messages != nullptr) phone_apps_.messages->reset_to_inbox();
  return open_phone_app("messages");
}

std::optional<bool> Zorazar::open_navigation(bool toggle) {
  if (toggle && phone_app_ == "navigation") return open_phone_app("maps");
  if (!open_phone_app("navigation")) return false;
  if (gps_->state().identity) gps_->reload_waypoints();
  if (navigation_screen_ != nullptr) navigation_screen_->refresh();
  return true;
}

tk::Flow Zorazar::phone_back() {
  // The open app steps back inside itself first (the map's menu only opens on the map page).
  if (host::PhoneApp* app = apps_.app_for(phone_app_); app != nullptr && app->back()) {
    return tk::Flow::stop;
  }
  if (map_context_) {
    dismiss_map_context();
  } else {
    open_phone_app(phone_app_ == "home" ? "maps" : "home");
  }
  return tk::Flow::stop;
}

void Zorazar::invalidate_map_items() {
  for (const char* tag : {"map", "gps", "player", "hud", "owned_vehicle"}) {
    canvas_.delete_items(tag);
  }
  map_item_.reset();
  viewport_key_.reset();
}

}  // namespace wendral::app
