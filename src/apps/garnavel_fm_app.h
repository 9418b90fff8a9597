// The phone's radio app: the community radio's player page in a page engine of its own. The
// engine, and so the sound, lives on while the app is hidden; once a second the app reads the
// page's playback state for the phone frame's now-playing strip, and it remembers the station.
// The page runs in a private profile with no bridge to the program; the only data it is given
// are two start values in its initialization script.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "core/json_text.h"
#include "host/host.h"
#include "host/phone_app.h"
#include "platform/web_view.h"
#include "tk/widgets.h"

namespace wendral::apps {

// The player page, one self-contained document for the radio's origin, and its data address:
// besides about:blank the only address the page's engine may navigate to.
extern const std::string_view STATIONS_URL;
extern const std::string_view PLAYER_HTML;
extern const std::string_view PLAYER_DOCUMENT_URL;

inline constexpr std::string_view DEFAULT_STATION = "garnavel_fm";
// The player's engine did not start: what the user can check, in this build's own terms.
std::string player_failure_text();

// Whether `code` is a station code: 1 to 100 of letters, digits, "_", "-" and "." (not first).
bool is_station_code(std::string_view code);
// The saved station of a window state, or DEFAULT_STATION.
std::string saved_station(const core::Json& window_state);
// The script that hands the page its two start values.
std::string player_init_script(std::string_view station, bool open_stations);
// The script that opens the station list (true) or the playback controls (false).
std::string open_view_script(bool stations);
// The script whose result is the page's playback state (null before the page's script runs).
extern const std::string_view PLAYBACK_SCRIPT;

struct GarnavelFmOptions {
  platform::WebPageFactory create_page;     // none: the platform's engine
  std::filesystem::path profile_directory;  // empty: local data + "Garnavel Wendral/garnavel_fm"
};

class GarnavelFmApp final : public host::PhoneApp {
 public:
  explicit GarnavelFmApp(host::Host& app, GarnavelFmOptions options = {});
  ~GarnavelFmApp() override;

  bool show(const tk::Canvas& canvas, int width, int height) override;
  void hide() override;
  void close() override;
  void on_open(std::string_view page) override;
  // Another account ends the engine and its sound.
  void set_identity(const std::optional<api::PlayerIdentity>& identity) override;

  // The next opening shows the playback controls (the now-playing strip was pressed).
  void open_player_next() { player_next_ = true; }
  void open_view(bool show_stations);
  void retry();
  // One tick of the playback poll (a Tk timer runs it once a second).
  void poll_playback();

  const std::string& station_code() const { return station_code_; }
  const std::string& station_name() const { return station_name_; }
  platform::WebPage* web() const { return web_.get(); }
  bool visible() const { return visible_; }
  bool built() const { return frame_.has_value(); }
  bool failure_shown() const;
  // For tests: the frame the page lives in.
  std::optional<std::string> page_host_path() const;
  bool panel_request_pending() const { return panel_request_ != nullptr; }
  bool poll_pending() const { return poll_pending_; }
  std::optional<tk::TimerId> poll_job() const { return poll_job_; }

 private:
  using Playback = std::tuple<bool, std::string, std::string>;
  void build(const tk::Canvas& canvas);
  void create_web();
  void apply_open_view();
  void received(const std::string& value);
  void poll_failed();
  void set_playback(bool playing = false, std::string title = {}, std::string artist = {});
  void cancel_poll();
  void failed();
  std::filesystem::path profile_directory() const;

  host::Host& app_;
  platform::WebPageFactory create_page_;
  std::filesystem::path profile_directory_;
  std::optional<tk::Canvas> canvas_;
  std::optional<tk::Widget> frame_;
  std::optional<tk::Widget> host_frame_;
  std::optional<tk::Widget> failure_;
  std::optional<tk::Widget> retry_button_;
  std::optional<tk::ItemId> window_;
  std::unique_ptr<platform::WebPage> web_;
  bool profile_ready_ = false;
  bool visible_ = false;
  std::optional<std::pair<int, int>> size_;
  Playback playback_{false, "", ""};
  std::optional<tk::TimerId> poll_job_;
  bool poll_pending_ = false;
  std::uint64_t generation_ = 0;
  std::string station_code_;
  std::string station_name_;
  bool show_stations_ = true;
  // A click into the page gave it the keys; they come back when the app hides.
  bool page_has_keys_ = false;
  bool player_next_ = false;
  std::optional<std::string> account_;
  // The open-view request not yet confirmed by the page; compared by identity.
  std::shared_ptr<const bool> panel_request_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace wendral::apps
