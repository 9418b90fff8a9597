#include "apps/garnavel_fm_app.h"

#include <stdexcept>
#include <system_error>

#include "core/colour_contrast.h"
#include "core/errors.h"
#include "core/text_pattern.h"
#include "core/unicode_text.h"
#include "core/wendral_storage.h"
#include "platform/platform_unavailable.h"

namespace wendral::apps {
namespace {

constexpr const char* BG = "#0b1420";  // the page's background, painted around its engine too
constexpr const char* RADIO_TAG = "phone_garnavel_fm";
constexpr int FIRST_POLL_MS = 250;
constexpr int POLL_MS = 1000;

const core::TextPattern& station_pattern() {
  static const core::TextPattern pattern("[A-Za-z0-9_-][A-Za-z0-9_.-]{0,99}");
  return pattern;
}

std::string normalized(const core::Json& value, std::size_t limit) {
  const std::string text = value.is_string() ? value.get<std::string>()
                           : value.is_null() ? std::string("None")
                                             : core::to_json_text(value);
  return core::cut_code_points(core::collapse_whitespace(text), limit);
}

// A result handed over as JSON text, decoded at most twice while it is still text.
std::optional<core::Json> decode_result(const std::string& text) {
  core::Json value = text;
  for (int i = 0; i < 2 && value.is_string(); ++i) {
    try {
      value = core::parse_json(value.get<std::string>());
    } catch (const std::exception&) {
      return std::nullopt;
    }
  }
  return value;
}

const core::Json& member(const core::Json& object, const char* key) {
  static const core::Json empty = "";
  const auto found = object.find(key);
  return found == object.end() ? empty : *found;
}

}  // namespace

const std::string_view PLAYBACK_SCRIPT =
    "(() => {if(typeof wanted === 'undefined') return null;"
    "return {playing: wanted && !audio.paused,"
    "title: document.getElementById('title').textContent,"
    "artist: document.getElementById('artist').textContent,"
    "thumbnail: artworkThumbnail,"
    "station: selectedStation?.code || '',"
    "stationName: selectedStation?.name || ''};})()";

std::string player_failure_text() {
  return "Player could not start.\n" + std::string(platform::WEB_ENGINE_NEEDED);
}

bool is_station_code(std::string_view code) {
  return core::is_valid_utf8(code) && station_pattern().full_match(code);
}

std::string saved_station(const core::Json& window_state) {
  if (window_state.is_object()) {
    const auto found = window_state.find("radio_station");
    if (found != window_state.end() && found->is_string() &&
        is_station_code(found->get_ref<const std::string&>())) {
      return found->get<std::string>();
    }
  }
  return std::string(DEFAULT_STATION);
}

std::string player_init_script(std::string_view station, bool open_stations) {
  return "window.garnavelPreferredStation = " + core::to_json_text(core::Json(station)) +
         ";window.garnavelOpenStations = " + (open_stations ? "true" : "false") + ";";
}

std::string open_view_script(bool stations) {
  return std::string(
             "(() => {if(typeof stationPanelOpen !== 'function') return false;"
             "stationPanelOpen(") +
         (stations ? "true" : "false") + ");return true;})()";
}

GarnavelFmApp::GarnavelFmApp(host::Host& app, GarnavelFmOptions options)
    : app_(app),
      create_page_(options.create_page ? std::move(options.create_page)
                                       : platform::WebPageFactory(platform::create_web_page)),
      profile_directory_(std::move(options.profile_directory)),
      station_code_(saved_station(app.window_state())) {}

GarnavelFmApp::~GarnavelFmApp() {
  *alive_ = false;
  if (web_) web_->destroy();
}

std::filesystem::path GarnavelFmApp::profile_directory() const {
  if (!profile_directory_.empty()) return profile_directory_;
  return core::wendral_storage::local_app_data_directory() / "Garnavel Wendral" / "garnavel_fm";
}

void GarnavelFmApp::on_open(std::string_view /*page*/) {
  open_view(!std::exchange(player_next_, false));
}

void GarnavelFmApp::set_identity(const std::optional<api::PlayerIdentity>& identity) {
  std::optional<std::string> account;
  if (identity) account = identity->steam_id;
  if (account == account_) return;
  account_ = std::move(account);
  if (frame_) close();
}

void GarnavelFmApp::open_view(bool show_stations) {
  show_stations_ = show_stations;
  panel_request_ = std::make_shared<const bool>(show_stations);
  apply_open_view();
}

void GarnavelFmApp::build(const tk::Canvas& canvas) {
  tk::Interp& interp = app_.interp();
  canvas_ = canvas;
  const std::string base = (canvas.path() == "." ? "" : canvas.path());
  const tk::Widget frame = tk::create_widget(
      interp, tk::WidgetKind::frame, interp.unique_name(base + ".garnavel_fm"), {"-bg", BG});
  frame_ = frame;
  window_ = canvas.create_item(tk::ItemKind::window, {0, 0},
                               {"-window", frame.path(), "-anchor", "nw", "-tags", RADIO_TAG});
  const tk::Widget host =
      tk::create_widget(interp, tk::WidgetKind::frame, frame.path() + ".host", {"-bg", BG});
  tk::pack(host, {"-fill", "both", "-expand", 1});
  host_frame_ = host;
  failure_ = tk::create_widget(interp, tk::WidgetKind::label, host.path() + ".failure",
                               {"-text", player_failure_text(), "-bg", BG, "-fg", "#edf4fa", "-wraplength",
                                170, "-justify", "center"});
  const tk::Widget retry_button = tk::create_widget(
      interp, tk::WidgetKind::button, host.path() + ".retry",
      {"-text", "Retry player", "-bg", "#ff8069", "-fg", "#1c1720", "-disabledforeground",
       core::disabled_label("#ff8069", "#1c1720"), "-relief", "flat", "-padx", 12, "-pady", 9});
  retry_button.set_callback("-command", [this] { retry(); });
  retry_button_ = retry_button;
}

bool GarnavelFmApp::show(const tk::Canvas& canvas, int width, int height) {
  if (!app_.map_available() || app_.map_opening() || app_.map_animating()) {
    hide();
    return false;
  }
  if (!frame_) build(canvas);
  visible_ = true;
  canvas_->itemconfigure(*window_, {"-width", width, "-height", height, "-state", "normal"});
  if (size_ != std::pair{width, height}) {
    size_ = std::pair{width, height};
    if (web_ && !web_->creation_failed()) {
      app_.interp().update_idletasks();
      web_->follow_frame();
    }
  }
  if (!web_) create_web();
  return true;
}

void GarnavelFmApp::create_web() {
  try {
    if (!profile_ready_) {
      const std::filesystem::path folder = profile_directory();
      std::filesystem::create_directories(folder);
      profile_directory_ = folder;
      profile_ready_ = true;
    }
    platform::WebPageOptions options;
    options.frame = host_frame_->path();
    options.html = std::string(PLAYER_HTML);
    options.profile_directory = profile_directory_;
    options.allow_navigation = [](std::string_view target) {
      return target == "about:blank" || target == PLAYER_DOCUMENT_URL;
    };
    options.focus_on_create = false;
    options.autoplay_without_gesture = false;
    options.default_context_menus = false;
    options.init_script = player_init_script(station_code_, show_stations_);
    const std::weak_ptr<bool> alive = alive_;
    options.events.creation_failed = [this, alive](const std::string&) {
      if (!alive.expired()) failed();
    };
    options.events.took_keyboard = [this, alive] {
      if (!alive.expired()) page_has_keys_ = true;
    };
    page_has_keys_ = false;
    web_ = create_page_(std::move(options));
    // A show that retries after a failed creation takes the note away once it succeeds.
    app_.interp().call({"pack", "forget", failure_->path(), retry_button_->path()});
    panel_request_.reset();  // the start values already carry the view to open
    poll_job_ = app_.interp().after(FIRST_POLL_MS, [this, alive] {
      if (!alive.expired()) poll_playback();
    });
  } catch (const platform::PlatformUnavailable&) {
    failed();
  } catch (const std::filesystem::filesystem_error&) {
    failed();
  } catch (const core::OsError&) {
    failed();
  } catch (const std::runtime_error&) {
    failed();
  }
}

void GarnavelFmApp::apply_open_view() {
  if (!panel_request_ || !web_ || !web_->ready() || web_->creation_failed()) return;
  const std::shared_ptr<const bool> request = panel_request_;
  const std::uint64_t generation = generation_;
  const std::weak_ptr<bool> alive = alive_;
  try {
    web_->evaluate(
        open_view_script(*request),
        [this, alive, request, generation](const std::string& result) {
          if (alive.expired() || generation_ != generation || panel_request_ != request) return;
          const std::optional<core::Json> value = decode_result(result);
          if (value && value->is_boolean() && value->get<bool>()) panel_request_.reset();
        },
        [](const std::string&) {});
  } catch (const std::invalid_argument&) {
  } catch (const std::runtime_error&) {
  }
}

void GarnavelFmApp::poll_playback() {
  poll_job_.reset();
  if (!frame_ || !web_) return;
  if (!app_.map_available()) {
    close();
    return;
  }
  const std::weak_ptr<bool> alive = alive_;
  poll_job_ = app_.interp().after(POLL_MS, [this, alive] {
    if (!alive.expired()) poll_playback();
  });
  if (poll_pending_ || !web_->ready() || web_->creation_failed()) return;
  apply_open_view();
  poll_pending_ = true;
  const std::uint64_t generation = generation_;
  try {
    web_->evaluate(
        PLAYBACK_SCRIPT,
        [this, alive, generation](const std::string& value) {
          if (!alive.expired() && generation_ == generation) received(value);
        },
        [this, alive, generation](const std::string&) {
          if (!alive.expired() && generation_ == generation) poll_failed();
        });
  } catch (const std::invalid_argument&) {
    poll_failed();
  } catch (const std::runtime_error&) {
    poll_failed();
  }
}

void GarnavelFmApp::poll_failed() {
  poll_pending_ = false;
  set_playback();
}

void GarnavelFmApp::received(const std::string& text) {
  poll_pending_ = false;
  const std::optional<core::Json> decoded = decode_result(text);
  if (!decoded || !decoded->is_object()) return;
  const core::Json& value = *decoded;
  const auto playing = value.find("playing");
  if (playing == value.end() || !playing->is_boolean()) return;
  const std::string title = normalized(member(value, "title"), 180);
  const std::string artist = normalized(member(value, "artist"), 120);
  if (!app_.map_available()) {
    close();
    return;
  }
  const core::Json& station = member(value, "station");
  if (station.is_string() && is_station_code(station.get_ref<const std::string&>()) &&
      station.get<std::string>() != station_code_) {
    station_code_ = station.get<std::string>();
    app_.save_window_state();
  }
  station_name_ = normalized(member(value, "stationName"), 80);
  if (!app_.closed()) app_.set_radio_station(station_name_);
  const bool is_playing = playing->get<bool>();
  set_playback(is_playing, title, artist);
  if (!app_.closed()) {
    const core::Json& thumbnail = member(value, "thumbnail");
    app_.set_radio_art(is_playing && thumbnail.is_string() ? thumbnail.get<std::string>() : "");
  }
}

void GarnavelFmApp::set_playback(bool playing, std::string title, std::string artist) {
  Playback state{playing, std::move(title), std::move(artist)};
  if (state == playback_) return;
  playback_ = std::move(state);
  if (app_.closed()) return;
  app_.set_radio(std::get<0>(playback_), std::get<1>(playback_), std::get<2>(playback_));
  if (!std::get<0>(playback_)) app_.set_radio_art("");
}

void GarnavelFmApp::cancel_poll() {
  ++generation_;
  if (poll_job_ && frame_) app_.interp().after_cancel(*poll_job_);
  poll_job_.reset();
  poll_pending_ = false;
  set_playback();
}

void GarnavelFmApp::failed() {
  cancel_poll();
  if (!frame_) return;
  tk::pack(*failure_, {"-fill", "x", "-padx", 8, "-pady", tk::make_list({30, 12})});
  tk::pack(*retry_button_, {"-pady", 8});
}

bool GarnavelFmApp::failure_shown() const {
  return failure_ && !tk::winfo(app_.interp(), "manager", failure_->path()).to_string().empty();
}

std::optional<std::string> GarnavelFmApp::page_host_path() const {
  if (!host_frame_) return std::nullopt;
  return host_frame_->path();
}

void GarnavelFmApp::retry() {
  if (!app_.map_available()) return;
  cancel_poll();
  if (web_) web_->destroy();
  web_.reset();
  if (frame_) {
    app_.interp().call({"pack", "forget", failure_->path(), retry_button_->path()});
  }
  create_web();
}

// The page stays, off the screen: the keys a click gave it are the program's again.
void GarnavelFmApp::hide() {
  visible_ = false;
  if (std::exchange(page_has_keys_, false) && web_ && !web_->creation_failed()) {
    web_->release_keyboard();
  }
  if (window_ && canvas_) canvas_->itemconfigure(*window_, {"-state", "hidden"});
}

void GarnavelFmApp::close() {
  cancel_poll();
  if (web_) web_->destroy();
  web_.reset();
  profile_ready_ = false;
  if (window_ && canvas_ && canvas_->exists()) canvas_->delete_items(*window_);
  window_.reset();
  if (frame_ && frame_->exists()) frame_->destroy();
  frame_.reset();
  host_frame_.reset();
  failure_.reset();
  retry_button_.reset();
  visible_ = false;
  size_.reset();
}

}  // namespace wendral::apps
