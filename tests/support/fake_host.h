// A host for tests of the phone apps and parts that receive one: every operation of host::Host
// with plain state a test sets and reads, and a record of the calls an app makes (pages opened,
// notices, renders, sounds). It has no window of its own: the canvas is the root window's path
// until a test gives it one. Derive from it and override what a test needs to watch.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/host.h"
#include "map/marker_cache.h"
#include "platform/sound_output.h"

namespace wendral::testing {

// Answers host calls from public fields, so a test sets state beforehand and reads the outcome
// afterwards without a real host. Most getters return a field as it stands; setters and actions
// overwrite a field, raise a counter or append to a list. Some operations drop their argument or
// give a fixed answer, and a test that depends on one of those overrides it. Calls that build on
// others, such as going home or opening navigation, pass through the virtual page opener, so
// overriding that one catches them too. The interpreter is held by reference and must outlive the
// host.
class FakeHostBase : public host::Host {
 public:
  explicit FakeHostBase(tk::Interp& interp) : interp_(interp) {}

  tk::Interp& interp() override { return interp_; }
  tk::Toplevel root() override { return tk::Toplevel::root(interp_); }
  tk::Canvas canvas() const override { return screen; }
  const std::string& phone_app() const override { return page; }
  bool staff_enabled() const override { return false; }
  bool closed() const override { return closed_flag; }
  // Only the flag changes: nothing is torn down, and later calls are answered as before.
  void close() override { closed_flag = true; }

  const core::Json& config() const override { return configuration; }
  // Apps edit `saved_state` in place through this reference, so a change shows there even without
  // a save. A test that a change is kept must check `saves` as well.
  core::Json& window_state() override { return saved_state; }
  void save_window_state() override { ++saves; }

  const host::HostSettings& settings() const override { return host_settings; }
  const core::Json& hotkey_bindings() const override { return bindings; }
  std::string fold_hotkey() const override { return "F8"; }
  // Both hotkey setters refuse and leave `bindings` and the fold key as they are.
  bool set_hotkey(std::string_view, const core::Json&) override { return false; }
  bool set_fold_hotkey(const core::Json&) override { return false; }
  void handle_hotkey(std::string_view action) override { actions.emplace_back(action); }
  // Goes through the virtual handle_hotkey, so `actions` lists local and global keys alike, in the
  // order they came.
  tk::Flow local_hotkey(std::string_view action) override {
    handle_hotkey(action);
    return tk::Flow::stop;
  }
  void set_opacity(const core::Json&) override {}
  void set_display_units(std::optional<std::string>, std::optional<std::string>) override {}
  void set_debug_signal(bool enabled) override { host_settings.debug_signal = enabled; }
  void set_message_sounds(bool enabled) override { host_settings.message_sounds = enabled; }
  void set_folded_click_through(bool enabled) override {
    host_settings.folded_click_through = enabled;
  }
  // Dropped: `host_settings` keeps its text size, unlike with the switches around it, which
  // settings() shows at once.
  void set_phone_text_size(const core::Json&) override {}
  void set_key_tips(bool enabled) override { host_settings.show_key_tips = enabled; }
  void set_casino_audio(int volume, bool muted) override {
    host_settings.casino_volume = volume;
    host_settings.casino_muted = muted;
  }

  bool full_mode() const override { return unfolded; }
  bool map_opening() const override { return false; }
  bool map_animating() const override { return animating; }
  bool placement_active() const override { return placing; }
  // Flips at once, with no animation: `animating` stays as the test set it, and a second call
  // folds the map again.
  void toggle_game_map() override { unfolded = !unfolded; }
  bool phone_interaction() const override { return interaction; }
  bool sign_in_pending() const override { return signing_in; }
  bool usage_guide_required() const override { return false; }
  bool wants_pass_through() const override { return pass_through; }
  // Moves no window, only notes the rectangle; the overload that takes a window does set its
  // geometry. A derived class that declares just one of the two hides the other from calls made
  // through its own type.
  void place_window(const platform::Rect& rectangle) override { placed.push_back(rectangle); }
  platform::Rect virtual_desktop() const override { return desktop; }
  void raise_phone_chrome() override { ++chrome_raises; }

  std::shared_ptr<const cv::Mat> source_image() const override { return map_image; }
  // Stays 0 even when a test swaps `map_image`, so code that compares generations sees no new map
  // unless this is overridden.
  std::uint64_t map_generation() const override { return 0; }
  void render() override { ++renders; }
  // Counted apart from `renders`: a scheduled render never runs here.
  void schedule_render() override { ++scheduled_renders; }
  // World and pixel coordinates are the same: world (120, 45) gives pixel (120, 45), so a test can
  // expect items at the world positions it chose.
  std::pair<double, double> world_pixel(double x, double y) const override { return {x, y}; }
  void draw_hud() override {}

  const std::optional<std::string>& tracked_id() const override { return tracked; }
  const api::PlayerMap& players() const override { return player_map; }
  const std::optional<double>& snapshot_received() const override { return snapshot_time; }
  const std::optional<double>& snapshot_unix() const override { return snapshot_server_time; }
  bool map_available() const override { return available; }
  // Records every request; the page changes when `opens_pages` lets it.
  bool open_phone_app(std::string_view name) override {
    // Noted before the answer is known, so a refused page is listed too: with `opens_pages` false,
    // asking for "bank" while on "maps" adds "bank", stays on "maps" and returns false.
    opened.emplace_back(name);
    if (opens_pages) page = std::string(name);
    return opens_pages;
  }
  void phone_home() override { open_phone_app("home"); }
  std::uint64_t identity_generation() const override { return generation; }
  // Nothing else in this class moves the generation: set_tracked_id leaves it alone, so a changed
  // player alone does not look like a new identity.
  void raise_identity_generation() override { ++generation; }
  // This and set_identity_error are dropped: identity_resolving() and identity_error() keep
  // answering from `resolving` and `account_error`, which only the test sets.
  void set_identity_resolving(bool) override {}
  void set_identity_error(std::optional<std::string>) override {}
  void set_tracked_id(std::optional<std::string> steam_id) override {
    tracked = std::move(steam_id);
  }
  void set_players(api::PlayerMap map) override { player_map = std::move(map); }
  void set_connection_status(const std::string& text) override { connection = text; }
  const std::string& connection_status() const override { return connection; }
  // The age is what the test set; it is not worked out from the snapshot times or a clock.
  std::optional<double> position_age() const override { return age; }
  bool phone_boot_active() const override { return booting; }
  std::optional<host::AppActivity> app_activity(std::string_view key) const override {
    // find adds no entry for an unknown key, and the caller gets nullopt for it.
    const auto it = activities.find(std::string(key));
    if (it == activities.end()) return std::nullopt;
    return it->second;
  }
  void set_show_usage_guide(bool show) override { host_settings.show_usage_guide = show; }
  void put_identity_event(host::IdentityEvent) override {}

  gps::GPSController* gps() override { return gps_controller; }
  gps::NavigationScreen* navigation_screen() override { return navigation; }
  std::optional<host::OwnPosition> current_phone_position() override { return own_position; }
  void draw_phone_app() override { ++page_draws; }
  // None: a host without a navigation page, until a test gives it one.
  std::optional<bool> open_navigation(bool toggle) override {
    // Without a navigation page the request leaves no trace, neither in `navigation_toggles` nor
    // in `opened`.
    if (!navigation_page) return std::nullopt;
    navigation_toggles.push_back(toggle);
    // Toggling on "navigation" goes back to "maps"; toggling on another page, or not toggling,
    // asks for "navigation". The answer is the page opener's, so it is false when `opens_pages`
    // is.
    return open_phone_app(toggle && page == "navigation" ? "maps" : "navigation");
  }
  map::MarkerCache& marker_cache() override {
    // Built on first use, so tests that draw no markers never make one. The reference holds until
    // a test resets or replaces `markers`.
    if (!markers) markers.emplace(map::make_marker_cache(interp_));
    return *markers;
  }
  std::optional<bool> begin_map_share(double x, double y, std::string_view name,
                                      std::string_view icon) override {
    // Recorded whatever `map_share_result` says; that is empty by default.
    map_shares.push_back({x, y, std::string(name), std::string(icon)});
    return map_share_result;
  }
  void place_window(const tk::Toplevel& window, const platform::Rect& rectangle) override {
    placed_window = rectangle;
    // The plus sign stays in front of a negative offset: 300 by 200 at (-5, 60) gives
    // "300x200+-5+60", which Tk reads as 5 pixels beyond the left edge. A bare "-5" would count
    // from the right edge.
    window.set_geometry(std::to_string(rectangle.width) + "x" + std::to_string(rectangle.height) +
                        "+" + std::to_string(rectangle.x) + "+" + std::to_string(rectangle.y));
  }
  // Returned by value: a reader assigned to `credentials` later reaches only code that asks again.
  api::CredentialReader credential_reader() override { return credentials; }
  std::optional<std::string> token_store() const override { return token_store_name; }
  std::shared_ptr<bank::BankLedger> bank_ledger() override { return ledger; }
  // Records the section but answers false, as if the bank could not show it; override it to test
  // the other answer.
  bool select_bank_section(std::string_view section) override {
    bank_sections.emplace_back(section);
    return false;
  }
  // Leaves `notices` untouched: a cleared notice is still listed there.
  void clear_feature_notice(std::string_view operation_id) override {
    cleared_notices.emplace_back(operation_id);
  }

  void show_notice(std::string_view text) override { notices.emplace_back(text); }
  std::shared_ptr<platform::SoundOutput> sound() override { return sounds; }

  // begin_map_share fills this by position, so the order of the fields matters; the two strings
  // could be swapped without a compile error.
  struct MapShare {
    double x = 0;
    double y = 0;
    std::string name;
    std::string icon;
  };
  const shop::PurchaseCoordinator* purchases() const override { return purchase_journal; }
  const map::TaxiMapHost* taxi_map_host() const override { return taxi_maps; }
  bool identity_resolving() const override { return resolving; }
  const std::optional<std::string>& identity_error() const override { return account_error; }
  std::uintptr_t game_window() const override { return game_hwnd; }
  void set_radio(bool playing, std::string_view title, std::string_view artist) override {
    radio_calls.push_back({playing, std::string(title), std::string(artist)});
  }
  // Keeps only the latest name, whereas `radio_calls` and `radio_art` keep the whole sequence.
  void set_radio_station(std::string_view name) override { radio_station = std::string(name); }
  void set_radio_art(std::string_view data) override { radio_art.emplace_back(data); }

  // Must stay declared before `screen`, whose initialiser uses it: members are initialised in the
  // order of declaration.
  tk::Interp& interp_;
  // "." is a toplevel and has no canvas item commands, so a test of code that draws assigns a real
  // canvas first.
  tk::Canvas screen{interp_, "."};
  std::string page = "maps";
  std::vector<std::string> opened;
  bool opens_pages = true;
  bool closed_flag = false;
  core::Json configuration = core::Json::object();
  core::Json saved_state = core::Json::object();
  int saves = 0;
  host::HostSettings host_settings;
  core::Json bindings = core::Json::object();
  std::vector<std::string> actions;
  bool unfolded = false;
  bool animating = false;
  bool placing = false;
  bool interaction = false;
  bool signing_in = false;
  bool pass_through = false;
  std::vector<platform::Rect> placed;
  platform::Rect desktop{0, 0, 1920, 1080};
  int chrome_raises = 0;
  std::shared_ptr<const cv::Mat> map_image;
  int renders = 0;
  int scheduled_renders = 0;
  std::optional<std::string> tracked;
  bool resolving = false;
  std::optional<std::string> account_error;
  api::PlayerMap player_map;
  bool available = true;
  std::string connection;
  std::optional<double> age;
  bool booting = false;
  std::uintptr_t game_hwnd = 0;
  // Filled by position in set_radio. The equality lets a test compare a recorded call with an
  // expected one as a whole.
  struct RadioState {
    bool playing = false;
    std::string title;
    std::string artist;
    bool operator==(const RadioState&) const = default;
  };
  std::vector<RadioState> radio_calls;
  std::string radio_station;
  std::vector<std::string> radio_art;
  std::map<std::string, host::AppActivity> activities;
  std::uint64_t generation = 0;
  std::vector<std::string> notices;
  // The raw pointers in this class are not owned: what a test puts there must live as long as the
  // app may ask for it.
  gps::GPSController* gps_controller = nullptr;
  gps::NavigationScreen* navigation = nullptr;
  std::optional<host::OwnPosition> own_position;
  std::optional<double> snapshot_time;
  std::optional<double> snapshot_server_time;
  int page_draws = 0;
  bool navigation_page = false;
  std::vector<bool> navigation_toggles;
  std::optional<map::MarkerCache> markers;
  std::vector<MapShare> map_shares;
  std::optional<bool> map_share_result;
  // Where place_window put a window other than the phone.
  std::optional<platform::Rect> placed_window;
  // The bank: a ledger a test provides (none by default), and what apps asked of the bank app.
  std::shared_ptr<bank::BankLedger> ledger;
  // No stored token unless a test gives a reader.
  api::CredentialReader credentials = [](const std::string&, const std::string&) {
    return std::optional<std::string>();
  };
  // Where the token is said to be kept: the desktop's Secret Service unless a test says.
  std::optional<std::string> token_store_name = "Secret Service";
  std::vector<std::string> bank_sections;
  std::vector<std::string> cleared_notices;
  // Keeps what an app played; nothing is heard.
  std::shared_ptr<platform::RecordingSoundOutput> sounds =
      std::make_shared<platform::RecordingSoundOutput>();
  // The services of the apps that buy; none until a test sets them.
  const shop::PurchaseCoordinator* purchase_journal = nullptr;
  const map::TaxiMapHost* taxi_maps = nullptr;
};

}  // namespace wendral::testing
