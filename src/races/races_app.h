// The races phone app: the race list and a race's detail, loaded one request at a time on a
// worker thread whose results come back through an event queue that `poll` applies on the Tk
// thread, dropping those of an earlier account period. Built by the host in every edition; it
// only becomes available while live services and the racing switch are on.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/account_identity.h"
#include "bank/bank_client.h"
#include "core/clock.h"
#include "core/json_text.h"
#include "core/mailbox.h"
#include "gps/gps_controller.h"
#include "host/host.h"
#include "host/phone_app.h"
#include "races/race_history.h"
#include "map/map_camera.h"
#include "map/premium_taxi_maps.h"
#include "races/race_session.h"
#include "tk/photo.h"
#include "tk/string_var.h"
#include "tk/widgets.h"

namespace wendral::races {

inline constexpr std::string_view BG = "#101218";
inline constexpr std::string_view CARD = "#1c202b";
inline constexpr std::string_view INK = "#f5f6fa";
inline constexpr std::string_view MUTED = "#a5aebf";
inline constexpr std::string_view ACCENT = "#d4fb58";
inline constexpr std::string_view ERROR_INK = "#ffaf98";

// The builder's fields in page order, with their first texts.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 10> FORM_DEFAULTS{{
    {"name", ""},
    {"info", ""},
    {"type", "point_to_point"},
    {"initial_pot", "1000"},
    {"buy_in", "1000"},
    {"attempt_limit", "3"},
    {"laps", "1"},
    {"hours", "24"},
    {"radius", "25"},
    {"coordinates", ""},
}};
inline constexpr std::size_t MAX_COURSE_POINTS = 200;

// A race time: minutes (two digits at least), a colon, seconds with three decimals: "01:01.500".
// Negative times read as zero; the time is rounded to whole milliseconds before it is split, so
// 59.9996 s reads "01:00.000", never "00:60.000".
std::string duration(double seconds);

// A finished job: the account period it started in, its kind ("list", "detail", "action"), its
// result or the message of its error. An action also carries the row it sent, the journal's
// state after the outcome and the server's retry delay.
struct RaceEvent {
  std::uint64_t generation = 0;
  std::string kind;
  std::optional<core::Json> result;
  std::optional<std::string> error;
  std::optional<RaceAction> row;
  std::string state;
  std::optional<std::string> action_error;
  double retry_after = 0.0;
};

// The paid action waiting on the confirmation page; an empty path publishes a race.
struct Confirmation {
  std::string path;
  core::Json body;
  std::string title;
  std::string message;
};

class RacesApp final : public host::PhoneApp {
 public:
  // `history` is the journal (the per-account files by default); `clock` the system clock
  // unless a test gives one, which must outlive the app.
  explicit RacesApp(host::Host& host, bool enabled = true, RaceHistory history = RaceHistory(),
                    const core::Clock* clock = nullptr);

  bool show(const tk::Canvas& canvas, int width, int height) override;
  void hide() override;
  bool poll() override;
  bool back() override;
  void close() override;
  void set_identity(const std::optional<api::PlayerIdentity>& identity) override;
  void on_open(std::string_view page) override;
  // The race box on the map; nothing while no attempt is being run.
  void draw_overlay();

  bool available() const;
  // Starts loading the race list or the selected race; true when a job started.
  bool refresh();
  // Selects a race record of the list and opens its detail page.
  bool open_race(const core::Json& race);

  // ---- Paid actions: journalled before they are sent, sent only as the saved row ----
  // "buy", "start" or "abandon" on the selected race; `attempt` is the attempt record.
  bool action(std::string_view name, const std::optional<core::Json>& attempt = std::nullopt);
  bool confirm();
  bool dispatch(const std::string& path, const core::Json& body);
  bool retry();
  bool retry_saved(const std::string& key);
  bool recheck_finish(const std::string& attempt);
  // Fills the confirmation page (the course builder's publication uses it too).
  void ask_confirmation(Confirmation confirmation);

  // ---- The live run ----
  // The signed-in player's live position: current, at most 5 s old, on the race's server.
  std::optional<Position> position() const;
  // Drives a course with the full countdown and timer; nothing is bought or sent.
  bool test_locally();
  bool stop_local_test(bool redraw = true);

  // ---- The course builder ----
  void create();
  void cycle_type();
  // One line per checkpoint: "3. <sector> · 123,456, -98,765"; "No checkpoints yet." when empty.
  std::string point_text() const;
  // Appends a checkpoint with the radius field's size; false (and the message in the status
  // line) when the radius or the course length is refused.
  bool add_point(double x, double y);
  void paste();
  void add_current();
  void undo();
  // Validates the form and the course into a creation body and asks for the payment.
  bool review_create();
  std::string form_text(std::string_view key) const;
  void set_form_text(std::string_view key, std::string_view text);
  const core::Json& points() const { return points_; }

  // ---- Checkpoint navigation ----
  // The GPS to the run's next checkpoint (the start before a run), then the maps page.
  void navigate();
  // Throws std::out_of_range for an index outside the course.
  bool set_navigation(std::size_t index);
  void clear_navigation();
  const gps::DestinationPtr& nav_destination() const { return nav_destination_; }
  // The GPS still leads to the destination this app set (that very one, not an equal one).
  bool owns_navigation() const;

  // ---- The race map of the detail page and the builder ----
  void draw_map();
  void map_markers();
  void map_press(double x, double y);
  void map_motion(double x, double y);
  void map_release(double x, double y);
  void map_wheel(double x, double y, double delta);
  const map::MapCamera& camera() const { return camera_; }
  const std::optional<tk::Canvas>& map_widget() const { return map_widget_; }
  const std::optional<std::string>& map_key() const { return map_key_; }
  const std::optional<std::string>& markers_key() const { return markers_key_; }

  // ---- The screen ----
  // Refreshes the status line and the enabled state of the page's buttons.
  void status();
  void switch_filter();
  const std::string& filter() const { return filter_; }
  bool attempted() const { return attempted_; }
  double scale() const { return scale_; }
  const std::vector<tk::Widget>& buttons() const { return buttons_; }
  const std::optional<tk::Widget>& status_label() const { return status_label_; }
  const std::optional<tk::Canvas>& scroller() const { return scroller_; }
  const std::optional<tk::Widget>& body() const { return body_; }
  const std::optional<tk::Widget>& course_label() const { return course_label_; }
  const std::optional<tk::Widget>& timer_label() const { return timer_label_; }
  const std::optional<tk::Widget>& progress_label() const { return progress_label_; }

  // The list (empty route) or one race's checked detail record; runs on the worker.
  static core::Json fetch(const bank::BankAccess& access, const api::PlayerIdentity& identity,
                          const std::string& route, const std::string& status);

  const std::string& busy() const { return busy_; }
  const std::string& error() const { return error_; }
  const std::string& page() const { return page_; }
  std::uint64_t generation() const { return generation_; }
  // The busy cover's reading: a running worker is busy with its kind.
  host::AppActivity activity() const;
  const std::vector<core::Json>& catalog() const { return catalog_; }
  const std::optional<core::Json>& detail() const { return detail_; }
  const std::optional<std::string>& selected() const { return selected_; }
  const std::optional<RaceAction>& pending() const { return pending_; }
  const std::optional<std::pair<double, double>>& server_clock() const { return server_clock_; }
  const std::vector<RaceAction>& pending_actions() const { return pending_actions_; }
  const std::map<std::string, SavedFinish>& local_finishes() const { return local_finishes_; }
  const std::optional<Confirmation>& confirmation() const { return confirmation_; }
  const std::optional<std::string>& run_attempt() const { return run_attempt_; }
  const std::optional<RaceCountdown>& countdown() const { return countdown_; }
  bool start_navigation_pending() const { return start_navigation_pending_; }
  const std::optional<RaceRun>& run() const { return run_; }
  bool test_mode() const { return test_mode_; }
  bool arming() const { return arming_; }
  double go_until() const { return go_until_; }
  std::optional<double> test_result(const std::string& race) const {
    const auto found = test_results_.find(race);
    return found == test_results_.end() ? std::nullopt : std::optional(found->second);
  }
  const std::string& progress_text() const { return progress_text_; }
  const std::string& timer_text() const { return timer_text_; }
  const std::optional<std::string>& overlay_key() const { return overlay_key_; }
  bool visible() const { return visible_; }
  bool closed() const { return closed_; }

 private:
  bank::BankAccess access() const;
  bool work(std::string kind, std::string route);
  bool start_job(std::string kind, std::function<void(RaceEvent&)> job);
  void apply_action(const RaceEvent& event);
  void sync_pending(const std::optional<std::string>& preferred = std::nullopt);
  void load_finishes();
  // `text`, or the text that names the account's journal file when that proved damaged: a
  // restart would not mend it.
  std::string unreadable(const char* text) const;
  void tick();
  // The server's time now: its last report advanced on the monotonic clock, else the local one.
  double server_now() const;
  void redraw();
  // ---- The screen's parts and its widget kit ----
  void saved_cards();
  void confirmation_card();
  void list_page();
  void details();
  void attempt_row(const tk::Widget& box, const core::Json& attempt, bool open);
  void creation();
  tk::Widget label(const tk::Widget& parent, const std::string& text, int size = 12,
                   std::string_view color = INK);
  tk::Widget button(const tk::Widget& parent, const std::string& text,
                    std::function<void()> command, bool primary = false);
  tk::Widget entry(const tk::Widget& parent, std::string_view key, const std::string& title);
  tk::Widget card(const tk::Widget& parent);
  void bind_scroll(const tk::Widget& widget);
  int font_pixels(int size) const;
  std::string child(const tk::Widget& parent, std::string_view name) const;
  void map_panel(const tk::Widget& parent, bool editable);
  bool race_open() const;

  host::Host& host_;
  const core::Clock& clock_;
  bool enabled_;
  std::optional<api::PlayerIdentity> identity_;
  RaceHistory history_;
  std::vector<RaceAction> pending_actions_;
  std::optional<RaceAction> pending_;
  // Shared with the job threads, which may outlive the app.
  std::shared_ptr<core::UnboundedQueue<RaceEvent>> events_ =
      std::make_shared<core::UnboundedQueue<RaceEvent>>();
  std::uint64_t generation_ = 0;
  std::string busy_;
  std::string error_;
  bool closed_ = false;
  bool visible_ = false;
  std::string page_ = "list";
  std::string filter_ = "open";
  std::vector<core::Json> catalog_;
  std::optional<core::Json> detail_;
  std::optional<std::string> selected_;
  std::optional<RaceRun> run_;
  std::optional<std::string> run_attempt_;
  std::optional<RaceCountdown> countdown_;
  bool arming_ = false;
  bool start_navigation_pending_ = false;
  bool test_mode_ = false;
  std::map<std::string, double> test_results_;
  double go_until_ = 0.0;
  // The finish path already written to the journal (it is sent once no job runs).
  std::optional<std::string> finish_journalled_;
  std::string timer_text_;
  std::string progress_text_;
  std::optional<std::string> finish_dispatched_;
  std::map<std::string, double> retry_deadlines_;
  std::map<std::string, SavedFinish> local_finishes_;
  std::optional<Confirmation> confirmation_;
  std::optional<std::pair<double, double>> server_clock_;
  bool attempted_ = false;
  // What the page on screen was drawn from; none forces a rebuild on the next show.
  std::optional<std::string> key_;
  std::optional<tk::Canvas> canvas_;
  // Bumped by every load that replaces the list or the detail: the rebuild key sees a new
  // record even when its contents are equal.
  std::uint64_t catalog_serial_ = 0;
  std::uint64_t detail_serial_ = 0;
  int width_ = 0;
  int height_ = 0;
  double scale_ = 1.0;
  std::vector<tk::Widget> buttons_;
  std::optional<tk::Widget> frame_;
  std::optional<tk::ItemId> window_;
  std::optional<tk::Widget> status_label_;
  std::optional<tk::Canvas> scroller_;
  std::optional<tk::Widget> body_;
  std::optional<tk::Widget> timer_label_;
  std::optional<tk::Widget> progress_label_;
  std::optional<tk::Widget> course_label_;
  // The builder's form and course; they outlive the page.
  std::map<std::string, std::unique_ptr<tk::StringVar>, std::less<>> form_;
  core::Json points_ = core::Json::array();
  gps::DestinationPtr nav_destination_;
  // The race map.
  std::unique_ptr<map::TaxiMapImages> map_images_;
  map::MapCamera camera_;
  std::optional<tk::Canvas> map_widget_;
  bool map_editable_ = false;
  std::optional<tk::Photo> map_photo_;
  cv::Mat map_pixels_;
  std::optional<std::string> map_key_;
  std::optional<std::string> markers_key_;
  struct MapDrag {
    double x = 0;
    double y = 0;
    bool moved = false;
  };
  std::optional<MapDrag> map_drag_;
  // What the race box on the map shows; none when nothing is drawn.
  std::optional<std::string> overlay_key_;
};

}  // namespace wendral::races
