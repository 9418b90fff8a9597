/*
 * Runs the races page of the phone: it loads races, sends race actions and follows an attempt from
 * the start gate to the saved finish. Network work runs as one job at a time on a worker thread,
 * which queues an event that a later poll applies. An action is first written to the journal, then
 * sent from that saved row, and its outcome is journalled before the page hears of it. While an
 * attempt is armed or running, poll also ticks the countdown and the run. Resetting the page key
 * makes the next poll draw the visible page again.
 */
#include "races/races_app.h"

#include <algorithm>
#include <cmath>

#include "api/snapshot_freshness.h"
#include "core/clock.h"
#include "core/decimal.h"
#include "core/numbers.h"
#include "core/worker.h"
#include "races/race_client.h"
#include "races/race_sounds.h"
#include "races/races_app_parts.h"

namespace wendral::races {
namespace {

using parts::OVERLAY_TAG;
const char* const JOB_FAILED =
    "Could not complete the race request. Check the saved request before paying again.";
const char* const SAVED_UNREADABLE = "Could not read saved race requests. Restart before paying.";
const char* const SYNC_FAILED = "Could not read saved race requests. Retry after restarting Wendral.";
// Floor for the wait between two sends of a saved row, used when the server asks for less or for
// nothing.
constexpr double MIN_RETRY_WAIT_SECONDS = 2.0;
constexpr double LIVE_POSITION_SECONDS = 5.0;
constexpr double GO_SHOWN_SECONDS = 1.2;
// Held as the attempt ID during a local test, since poll ticks only while an attempt ID is set.
constexpr std::string_view LOCAL_TEST = "local-test";

const core::Clock& system_clock() {
  static const core::SystemClock clock;
  return clock;
}

// The second "/"-separated piece of a request path: its race.
std::string path_race(std::string_view path) { return std::string(path.substr(1, 32)); }

}  // namespace

namespace parts {

std::string text_member(const core::Json& record, std::string_view name) {
  return shown_member(record, name, "");
}

std::string shown_member(const core::Json& record, std::string_view name,
                         std::string_view fallback) {
  const auto found = record.find(name);
  if (found == record.end() || found->is_null()) return std::string(fallback);
  return core::json_text_form(*found);
}

}  // namespace parts

using parts::text_member;

// Rounds to whole milliseconds before splitting, so a carry reaches the minutes: 59.9996 s becomes
// 60000 ms and reads 01:00.000. A negative time reads 00:00.000, and minutes run past 59 because
// there is no hour part.
std::string duration(double seconds) {
  const auto total =
      static_cast<std::int64_t>(core::round_half_even(std::max(0.0, seconds) * 1000.0));
  const std::int64_t minutes = total / 60'000;
  const std::int64_t rest = total % 60'000;
  return core::zero_padded(minutes, 2) + ":" + core::zero_padded(rest / 1000, 2) + "." +
         core::zero_padded(rest % 1000, 3);
}

RacesApp::RacesApp(host::Host& host, bool enabled, RaceHistory history, const core::Clock* clock)
    : host_(host),
      clock_(clock != nullptr ? *clock : system_clock()),
      enabled_(enabled),
      history_(std::move(history)) {
  for (const auto& [name, initial] : FORM_DEFAULTS)
    form_.emplace(std::string(name),
                  std::make_unique<tk::StringVar>(host_.interp(), initial, "race_form_"));
  if (const map::TaxiMapHost* maps = host_.taxi_map_host())
    map_images_ = std::make_unique<map::TaxiMapImages>(*maps);
}

// Built on the calling thread and copied into a job, so the worker does not read the host's
// config. A config without a live_feed object gives an empty one.
bank::BankAccess RacesApp::access() const {
  const core::Json& config = host_.config();
  core::Json live = core::Json::object();
  if (config.is_object() && config.contains("live_feed") && config["live_feed"].is_object())
    live = config["live_feed"];
  return bank::BankAccess{std::move(live), host_.credential_reader()};
}

host::AppActivity RacesApp::activity() const {
  host::AppActivity activity;
  activity.actor = this;
  activity.busy = !busy_.empty();
  activity.busy_kind = busy_;
  activity.error = error_;
  activity.generation = static_cast<long long>(generation_);
  return activity;
}

// Condition for starting a job or a send. It does not look at busy_, so callers test that beside
// it.
bool RacesApp::available() const {
  return enabled_ && !closed_ && identity_.has_value() && !host_.closed() &&
         host_.map_available() && !host_.phone_boot_active();
}

// Reloads the pending rows and picks the one to show and send: the preferred key, else the row
// already picked, else the newest. The read comes first, so if it throws, the old pick and list
// stay as they were.
void RacesApp::sync_pending(const std::optional<std::string>& preferred) {
  std::vector<RaceAction> actions = history_.pending_actions(*identity_);
  const std::optional<std::string> wanted =
      preferred ? preferred : (pending_ ? std::optional(pending_->key) : std::nullopt);
  pending_.reset();
  for (const RaceAction& row : actions) {
    if (row.key == wanted) pending_ = row;
  }
  if (!pending_ && !actions.empty()) pending_ = actions.front();
  pending_actions_ = std::move(actions);
}

// A damaged file gets its own text, because the usual advice to restart would not help; otherwise
// the caller's text is used.
std::string RacesApp::unreadable(const char* text) const {
  return identity_ ? history_.damaged_text(*identity_).value_or(text) : text;
}

void RacesApp::load_finishes() {
  if (!enabled_ || !identity_ || !selected_) return;
  try {
    local_finishes_ = history_.finishes(*identity_, *selected_);
  } catch (const std::exception&) {
    error_ =
        unreadable("Could not read saved finish receipts. Keep the original request reference.");
  }
}

// Carries the last server time forward on the monotonic clock, so a change to the PC's clock does
// not move closing times: a server time of 1000 taken at 50 reads 1012 at 62. Until a detail has
// brought a server time, the local wall clock is used.
double RacesApp::server_now() const {
  if (server_clock_) return server_clock_->first + (clock_.monotonic_seconds() - server_clock_->second);
  return clock_.wall_seconds();
}

// Drops the state tied to the old account before reading the new one's saved requests. The same
// identity returns at once, so repeated calls leave a running attempt alone.
void RacesApp::set_identity(const std::optional<api::PlayerIdentity>& identity) {
  if (identity == identity_) return;
  clear_navigation();
  // Results of jobs started for the old account carry the old number, and poll discards them.
  ++generation_;
  identity_ = identity;
  // The old job may still be running; clearing this lets the new account start its own.
  busy_.clear();
  error_.clear();
  catalog_.clear();
  detail_.reset();
  selected_.reset();
  run_.reset();
  run_attempt_.reset();
  server_clock_.reset();
  countdown_.reset();
  arming_ = false;
  start_navigation_pending_ = false;
  test_mode_ = false;
  finish_dispatched_.reset();
  retry_deadlines_.clear();
  local_finishes_.clear();
  confirmation_.reset();
  test_results_.clear();
  go_until_ = 0.0;
  finish_journalled_.reset();
  pending_.reset();
  pending_actions_.clear();
  page_ = "list";
  attempted_ = false;
  // Another account's course and texts are not offered to this one.
  points_ = core::Json::array();
  for (const std::string_view name : {"name", "info", "coordinates"}) set_form_text(name, "");
  if (enabled_ && identity_) {
    try {
      sync_pending();
      if (pending_) {
        // A pending row opens on its race. A request for a new race has an empty path, so its race
        // is known only if a saved reply names one.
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
      error_ = unreadable(SAVED_UNREADABLE);
    }
  }
  key_.reset();
}

void RacesApp::on_open(std::string_view /*page*/) {
  if (enabled_ && identity_) {
    try {
      sync_pending();
    } catch (const std::exception&) {
      error_ = unreadable(SYNC_FAILED);
    }
  }
  // Loads by itself until a first job has started for this account; refresh sets attempted_ then,
  // so a refused start is tried again on the next opening.
  if (!attempted_ && busy_.empty()) refresh();
}

// Starts the single background job, or returns false while one is running or the app is
// unavailable. The thread captures copies and the shared event queue, not this object, so it may
// finish after the page has closed; a job passed in must keep to the same rule.
bool RacesApp::start_job(std::string kind, std::function<void(RaceEvent&)> job) {
  if (!busy_.empty() || !available()) return false;
  const std::uint64_t generation = generation_;
  busy_ = kind;
  error_.clear();
  core::start_thread("wendral-races", [events = events_, generation, kind = std::move(kind),
                                       job = std::move(job)] {
    RaceEvent event{generation, kind, std::nullopt, std::nullopt, std::nullopt, "", std::nullopt,
                    0.0};
    try {
      job(event);
    } catch (const api::WendralError& error) {
      // These texts reach the page as they are; other exceptions are replaced below by a fixed
      // text.
      event.error = error.what();
    } catch (const std::exception&) {
      event.error = JOB_FAILED;
    }
    events->push(std::move(event));
  });
  key_.reset();
  return true;
}

bool RacesApp::work(std::string kind, std::string route) {
  if (!identity_) return false;
  return start_job(std::move(kind), [route = std::move(route), access = access(),
                                     identity = *identity_, status = filter_](RaceEvent& event) {
    event.result = fetch(access, identity, route, status);
  });
}

// The list and create pages reload the list; another page with a selected race reloads that race.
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
  if (test_mode_) stop_local_test(false);
  selected_ = row_id(race);
  load_finishes();
  // Cleared before the load, so the previous race's attempts cannot be acted on meanwhile: action
  // refuses without a detail.
  detail_.reset();
  ++detail_serial_;
  page_ = "detail";
  camera_ = map::MapCamera();
  key_.reset();
  refresh();
  redraw();
  return true;
}

// Buying and abandoning stop at a confirmation page, while a start is sent at once. A name other
// than buy or start ends in the abandon question with that name in the path, so callers must pass
// the route's own word.
bool RacesApp::action(std::string_view name, const std::optional<core::Json>& attempt) {
  if (test_mode_) {
    error_ = "Exit local testing before using paid race actions.";
    key_.reset();
    return false;
  }
  if (!detail_ || !available() || !busy_.empty() || !selected_) return false;
  const core::Json& race = *detail_;
  // Judged by the server's time once a detail has brought one, so a PC clock that is off does not
  // open or close a race.
  if (race.value("status", core::Json()) != "open" ||
      server_now() >= timestamp(race.contains("ends_at") ? race["ends_at"] : core::Json())) {
    error_ = "This race has closed. Refresh to see its result.";
    key_.reset();
    return false;
  }
  const std::string prefix = "/" + *selected_ + "/attempts";
  if (name == "buy") {
    // Used for the text of the question alone; the request body is empty and names no amount.
    std::int64_t fee = 0;
    if (const auto found = race.find("buy_in"); found != race.end() && found->is_number())
      fee = found->is_number_integer() ? found->get<std::int64_t>()
                                       : static_cast<std::int64_t>(found->get<double>());
    ask_confirmation({prefix, core::Json::object(), "Buy one attempt?",
                      "Pay " + core::group_digits(fee) +
                          " coins for one attempt. No refunds, including abandoned attempts."});
    return true;
  }
  if (!attempt) return false;
  const std::string attempt_id = row_id(*attempt, "attempt");
  const std::string path = prefix + "/" + attempt_id + "/" + std::string(name);
  if (name == "start") {
    // The countdown needs presence inside gate 0, so a start from elsewhere is refused before
    // anything is journalled or sent.
    const std::optional<Position> point = position();
    const core::Json gate = course_points(race).at(0);
    if (!point || distance(*point, gate) > gate["radius"].get<double>()) {
      error_ = "Go to the start marker with a live position before starting.";
      key_.reset();
      return false;
    }
    return dispatch(path, core::Json::object());
  }
  ask_confirmation(
      {path, core::Json::object(), "Abandon this attempt?",
       local_finishes_.contains(attempt_id)
           ? "This attempt has a saved finish. Abandoning may forfeit that result. The original "
             "receipt stays saved. There is no refund."
           : "This attempt will still count. There is no refund."});
  return true;
}

void RacesApp::ask_confirmation(Confirmation confirmation) {
  confirmation_ = std::move(confirmation);
  page_ = "confirm";
  redraw();
}

// The confirmation is kept while the request is sent; apply_action clears it once the action is
// done, and back drops it.
bool RacesApp::confirm() {
  if (!confirmation_) return false;
  return dispatch(confirmation_->path, confirmation_->body);
}

// Writes the request to the journal and then sends it through retry, so a first send and a repeat
// take the same route with the same key.
bool RacesApp::dispatch(const std::string& path, const core::Json& body) {
  if (test_mode_) {
    error_ = "Local testing does not send race actions or payments.";
    key_.reset();
    return false;
  }
  if (!available() || !busy_.empty()) return false;
  try {
    pending_ = history_.prepare(*identity_, path, body);
    // Set once the row exists, so tick sends a finish by itself a single time. If prepare throws,
    // the mark is not set and the next tick tries again.
    if (path.ends_with("/finish")) finish_dispatched_ = path;
  } catch (const std::exception& error) {
    error_ = unreadable(error.what());
    key_.reset();
    return false;
  }
  // pending_ already holds the new row, so a failed reload does not stop the send.
  try {
    sync_pending(pending_->key);
  } catch (const std::exception&) {
    error_ = unreadable(SYNC_FAILED);
  }
  return retry();
}

// Sends the selected pending row. What the job needs is copied on this thread, so a later change
// of account or selection cannot alter the request.
bool RacesApp::retry() {
  if (test_mode_) {
    error_ = "Exit local testing before retrying a server request.";
    key_.reset();
    return false;
  }
  if (!pending_ || !available() || !busy_.empty()) return false;
  const auto deadline = retry_deadlines_.find(pending_->key);
  if (deadline != retry_deadlines_.end() && clock_.monotonic_seconds() < deadline->second) {
    error_ = "Wait a moment before retrying the saved request.";
    key_.reset();
    return false;
  }
  const bool started = start_job(
      "action", [row = *pending_, identity = *identity_, access = access(),
                 history = history_](RaceEvent& event) {
        // The saved row as it stands: its body text and its key, never a rebuilt request.
        const core::Json body = core::parse_json(row.body);
        event.row = row;
        try {
          event.result = request(access, identity, row.path, RaceCall{body, row.key, "open"});
          // Journalled on the worker, so the outcome is kept even if poll discards the event after
          // an account change or a close.
          event.state = history.result(identity, row, event.result);
        } catch (const api::WendralError& error) {
          event.state = history.result(identity, row, std::nullopt, &error);
          // Stored as action_error, not error: poll then still calls apply_action, which needs the
          // row's new state.
          event.action_error = error.what();
          event.retry_after = error.retry_after().value_or(0.0);
        }
      });
  if (!started) return false;
  page_ = "receipt";
  redraw();
  return true;
}

bool RacesApp::retry_saved(const std::string& key) {
  if (!busy_.empty() || !available()) return false;
  try {
    sync_pending(key);
  } catch (const std::exception&) {
    error_ = unreadable(SYNC_FAILED);
    return false;
  }
  // sync_pending falls back to the newest row when the key is gone; without this test a different
  // saved request would be sent.
  if (!pending_ || pending_->key != key) return false;
  return retry();
}

// Puts a saved finish back to pending, selects it and sends it again under its original key.
bool RacesApp::recheck_finish(const std::string& attempt) {
  if (test_mode_ || !available() || !busy_.empty()) return false;
  const auto saved = local_finishes_.find(attempt);
  if (saved == local_finishes_.end()) return false;
  const std::string key = saved->second.action.key;
  try {
    pending_ = history_.recheck_finish(*identity_, key);
    sync_pending(key);
  } catch (const std::exception& error) {
    error_ = unreadable(error.what());
    key_.reset();
    return false;
  }
  // Lifts the wait left by an earlier send, which would make retry refuse this one.
  retry_deadlines_.erase(key);
  return retry();
}

// Brings the page in line with an outcome the worker has already journalled. The row's state
// decides: pending keeps the row selected and sets a wait, done moves on to the race, and rejected
// goes back to the race or the create form.
void RacesApp::apply_action(const RaceEvent& event) {
  const RaceAction& row = *event.row;
  const bool still_pending = event.state == PENDING_STATE;
  try {
    // A final row is no longer in the pending list, so without a key the newest remaining row is
    // picked.
    sync_pending(still_pending ? std::optional(row.key) : std::nullopt);
  } catch (const std::exception&) {
    error_ = unreadable(SYNC_FAILED);
  }
  if (still_pending) {
    // A retry_after of 0 waits 2 s, and one of 30 waits 30 s.
    retry_deadlines_[row.key] =
        clock_.monotonic_seconds() + std::max(MIN_RETRY_WAIT_SECONDS, event.retry_after);
  } else {
    retry_deadlines_.erase(row.key);
  }
  const core::Json data = event.result ? event.result->value("data", core::Json::object())
                                       : core::Json::object();
  // The race a reply names: the path's own, or the one a publication created.
  const auto reply_race = [&]() -> std::optional<std::string> {
    if (!row.path.empty()) return path_race(row.path);
    if (!text_member(data, "race_id").empty()) return row_id(data);
    return std::nullopt;
  };
  // The server answered without settling the request, so the race is reloaded to show its current
  // state. After a send error there is no reply, and the page stays where it is.
  if (still_pending && event.result) {
    if (const std::optional<std::string> race = reply_race()) selected_ = race;
    if (selected_) {
      page_ = "detail";
      refresh();
    }
  } else if (event.state == DONE_STATE) {
    // A published race is named by the reply alone. If that ID cannot be read, the exception
    // reaches poll, which falls back to the list.
    selected_ = row.path.empty() ? std::optional(row_id(data)) : reply_race();
    if (row.path.empty()) points_ = core::Json::array();
    if (row.path.ends_with("/start")) {
      // The path is a slash, 32 characters of race ID, the 10 characters of "/attempts/" and 32 of
      // attempt ID, so the attempt begins at index 43.
      run_attempt_ = row.path.substr(1 + 32 + 10, 32);
      arming_ = true;
      countdown_.emplace();
      finish_dispatched_.reset();
      set_navigation(0);
      host_.open_phone_app("maps");
    } else if (row.path.ends_with("/attempts")) {
      start_navigation_pending_ = true;
    } else if (row.path.ends_with("/finish") || row.path.ends_with("/abandon")) {
      run_.reset();
      run_attempt_.reset();
      arming_ = false;
      countdown_.reset();
      clear_navigation();
    }
    confirmation_.reset();
    page_ = selected_ ? "detail" : "list";
    refresh();
  } else if (event.state == REJECTED_STATE) {
    // Dropping the run stops tick from going on with a finish the server has refused.
    if (row.path.ends_with("/finish")) {
      run_.reset();
      run_attempt_.reset();
    }
    page_ = selected_ ? "detail" : "create";
  }
  // After the reload has started, which clears the status line: the outcome stays on it.
  if (event.action_error) {
    error_ = *event.action_error;
  } else if (data.value("status", core::Json()) == "review_required") {
    error_ = "Payment needs staff review. Keep this reference.";
  } else if (still_pending) {
    error_ = "Request is pending. Retry its saved request shortly.";
  } else {
    error_.clear();
  }
  load_finishes();
}

// Gives the tracked player's position if it is fresh enough to judge a gate. A missing record, one
// marked as not current, an unavailable map or an age above 5 s gives none; an unknown age alone
// does not refuse.
std::optional<Position> RacesApp::position() const {
  const std::optional<std::string>& tracked = host_.tracked_id();
  const api::PlayerRecord* record = tracked ? host_.players().find(*tracked) : nullptr;
  if (record == nullptr || record->position_current == false || !host_.map_available())
    return std::nullopt;
  if (detail_ && page_ != "create") {
    // A race of the other game server gets no position.
    const auto server = detail_->find("server");
    try {
      if (server == detail_->end() || *server != api::server_name(access().config))
        return std::nullopt;
    } catch (const api::WendralError&) {
      return std::nullopt;  // no game server chosen: no race is on ours
    }
  }
  const std::optional<double> age = api::position_age(*record, clock_.monotonic_seconds());
  if (age && *age > LIVE_POSITION_SECONDS) return std::nullopt;
  return Position{record->x, record->y};
}

bool RacesApp::test_locally() {
  if (!available() || !busy_.empty() || !detail_) return false;
  if (run_attempt_ && !test_mode_) {
    error_ = "Stop the current local timer before starting a test.";
    key_.reset();
    return false;
  }
  // Called for its check: an unreadable course throws here, before any state has changed.
  course_points(*detail_);
  clear_navigation();
  // From here on action, dispatch and retry refuse, so nothing is sent or paid through them during
  // the test.
  test_mode_ = true;
  run_.reset();
  run_attempt_ = std::string(LOCAL_TEST);
  arming_ = true;
  countdown_.emplace();
  go_until_ = 0.0;
  start_navigation_pending_ = false;
  finish_dispatched_.reset();
  confirmation_.reset();
  page_ = "detail";
  error_.clear();
  key_.reset();
  set_navigation(0);
  host_.open_phone_app("maps");
  host_.show_notice("Local test · Follow GPS to the start · No charge or submitted result");
  return true;
}

// Callers that go on to change the page themselves pass false and redraw once at the end.
bool RacesApp::stop_local_test(bool redraw_page) {
  if (!test_mode_) return false;
  clear_navigation();
  test_mode_ = false;
  run_.reset();
  run_attempt_.reset();
  arming_ = false;
  countdown_.reset();
  go_until_ = 0.0;
  confirmation_.reset();
  page_ = "detail";
  error_.clear();
  if (redraw_page) redraw();
  return true;
}

// One step of the attempt: the closing check, the countdown, the gate sample, the finish and then
// the two status texts. Poll calls it while a detail and an attempt are set.
void RacesApp::tick() {
  if (!detail_ || !run_attempt_) return;
  const double now = clock_.monotonic_seconds();
  const bool unfinished_run = run_ && !run_->finished();
  // A finished run is left out: its time is already fixed, and a race that closes afterwards must
  // not discard it before it is journalled and sent.
  if (!test_mode_ && (arming_ || unfinished_run)) {
    double closes = 0.0;
    try {
      closes = timestamp(detail_->contains("ends_at") ? (*detail_)["ends_at"] : core::Json());
    } catch (const RaceError&) {
      return;  // a loaded detail always has a readable closing time
    }
    if (server_now() >= closes) {
      run_.reset();
      run_attempt_.reset();
      arming_ = false;
      countdown_.reset();
      clear_navigation();
      error_ = "Race closed before you finished. This attempt is not refunded.";
      key_.reset();
      return;
    }
  }
  const std::optional<Position> point = position();
  if (arming_) {
    const core::Json gate = course_points(*detail_).at(0);
    const bool inside = point && !host_.phone_boot_active() &&
                        distance(*point, gate) <= gate["radius"].get<double>();
    if (!countdown_) countdown_.emplace();
    if (!nav_destination_) set_navigation(0);
    // Read before update, which clears the deadline when the player is outside; afterwards a
    // broken countdown would look like one that had not begun.
    const bool counting = countdown_->deadline().has_value();
    const std::optional<int> cue = countdown_->update(inside, now);
    if (counting && !inside) {
      host_.show_notice("Countdown stopped · Return to the start checkpoint");
      set_navigation(0);
    }
    if (cue) play_countdown(host_.sound(), *cue);
    if (cue == GO) {
      // GO fixes both starts in the same tick: the monotonic one times the run, and the server's
      // time dates it for the finish body.
      run_.emplace(*detail_, now, server_now());
      arming_ = false;
      go_until_ = now + GO_SHOWN_SECONDS;
      set_navigation(run_->next());
    }
    timer_text_ = countdown_->value() ? countdown_text(*countdown_->value()) : "Ready at start";
    progress_text_ =
        inside ? "Stay inside the start checkpoint" : "Return to the start checkpoint to begin";
  }
  if (!run_) return;
  if (!run_->finished() && point) {
    const std::optional<std::string>& tracked = host_.tracked_id();
    const api::PlayerRecord* record = tracked ? host_.players().find(*tracked) : nullptr;
    // The observation time of this position; a record without freshness falls back to the
    // arrival of its snapshot, and one whose observation is unknown never advances the run.
    std::optional<double> source = host_.snapshot_received();
    if (record != nullptr && record->freshness) source = record->freshness->position_observed;
    if (run_->sample(point->x, point->y, source, now)) {
      if (run_->finished()) {
        play_race_event(host_.sound(), "finish");
        clear_navigation();
        host_.open_phone_app("races");
        const std::string time = duration(run_->elapsed(now));
        host_.show_notice(test_mode_ ? "Local test complete · " + time
                                     : "Course complete · " + time + " · Saving result");
      } else {
        play_race_event(host_.sound(), "checkpoint");
        // The race leads only while the user has left its destination in the GPS.
        if (owns_navigation()) set_navigation(run_->next());
      }
    }
  }
  // A test ends here, ahead of the journal and dispatch steps below, so its time is kept in memory
  // and not sent.
  if (test_mode_ && run_->finished()) {
    test_results_[*selected_] = run_->elapsed(now);
    run_.reset();
    run_attempt_.reset();
    arming_ = false;
    countdown_.reset();
    go_until_ = 0.0;
    redraw();
    return;
  }
  const std::string finish = "/" + *selected_ + "/attempts/" + *run_attempt_ + "/finish";
  if (run_->finished()) {
    // Journalled on the tick the run ends, even while a job runs: a close before the send
    // then loses nothing, and the later dispatch finds this very row again.
    if (finish_journalled_ != finish && identity_ && enabled_) {
      try {
        // The body is built from the fixed start and finish, so repeated calls give the same text
        // and the later dispatch gets this row back instead of being refused for a different body.
        history_.prepare(*identity_, finish, run_->finish_body());
        // Set after the write, so a failed write is tried again on the next tick.
        finish_journalled_ = finish;
      } catch (const std::exception& error) {
        error_ = unreadable(error.what());
        key_.reset();
      }
    }
    if (busy_.empty() && finish_dispatched_ != finish) dispatch(finish, run_->finish_body());
  }
  timer_text_ = duration(run_->elapsed(now));
  if (run_->finished()) {
    progress_text_ = "Finish recorded · submitting result";
  } else {
    // Gate 0 becomes the target on circuits alone, where it closes a lap and reads as the finish
    // on each lap; on other courses the last point is the finish.
    const bool at_finish =
        run_->next() == 0 || (!run_->circuit() && run_->next() == run_->points().size() - 1);
    progress_text_ = "Lap " + std::to_string(run_->lap()) + "/" + std::to_string(run_->laps()) +
                     " · Next: " +
                     (at_finish ? std::string("finish") : "checkpoint " + std::to_string(run_->next()));
  }
  if (!point) progress_text_ += " · Waiting for live position";
}

// Loads and checks a reply on the worker without touching the app's state. An empty route gives
// the array of races, another route one race record. One unreadable row refuses the whole reply,
// so the page can rely on the IDs it holds.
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

// Applies finished jobs first, then advances the attempt and draws. The result says whether an
// event was applied, not whether the attempt moved.
bool RacesApp::poll() {
  bool changed = false;
  // An event of this generation is queued only while its job keeps the app busy.
  while (std::optional<RaceEvent> event =
             busy_.empty() ? std::nullopt : events_->try_pop()) {
    // A discarded event leaves busy_ alone, because that may belong to a newer job.
    if (event->generation != generation_ || closed_) continue;
    busy_.clear();
    if (event->error) {
      error_ = *event->error;
    } else if (event->kind == "list") {
      catalog_.assign(event->result->begin(), event->result->end());
      ++catalog_serial_;
    } else if (event->kind == "action") {
      try {
        apply_action(*event);
      } catch (const std::exception& error) {
        // A reply that names no readable race: the journal already holds the outcome.
        error_ = error.what();
        page_ = "list";
      }
    } else if (event->kind == "detail") {
      detail_ = std::move(event->result);
      ++detail_serial_;
      load_finishes();
      const auto now = detail_->find("server_now");
      if (now != detail_->end() && now->is_string()) {
        try {
          // Pairs the server's time with the monotonic time at which it is applied, the point
          // server_now counts on from.
          server_clock_ = std::pair(timestamp(*now), clock_.monotonic_seconds());
        } catch (const RaceError&) {
          // An unreadable server time keeps the clock we had.
        }
      }
    }
    key_.reset();
    changed = true;
  }
  if (!closed_) {
    if (start_navigation_pending_ && detail_) {
      // Cleared before the try, so a route that cannot be set is not attempted again on each poll.
      start_navigation_pending_ = false;
      if (set_navigation(0)) {
        host_.open_phone_app("maps");
        host_.show_notice("Attempt purchased · Follow GPS to the start, then open Races to start");
      }
    }
    if (detail_ && run_attempt_) tick();
    // Tick may just have ended the attempt, so this is tested again before the labels are updated.
    if (run_attempt_) {
      if (timer_label_ && timer_label_->exists()) timer_label_->configure({"-text", timer_text_});
      if (progress_label_ && progress_label_->exists())
        progress_label_->configure({"-text", progress_text_});
    }
    if (visible_ && !key_ && canvas_) show(*canvas_, width_, height_);
    if (visible_) draw_map();
    // Without an attempt, a destination of its own or a drawn box there is nothing to draw.
    if (overlay_key_ || run_attempt_ || nav_destination_) draw_overlay();
  }
  if (visible_) status();
  return changed;
}

bool RacesApp::back() {
  if (test_mode_) {
    stop_local_test(false);
    page_ = "list";
    redraw();
    return true;
  }
  // During a send, back goes to the phone's home screen and leaves both the page and the request
  // as they are.
  if (busy_ == "action") {
    host_.phone_home();
    return true;
  }
  if (page_ == "confirm") {
    // An empty path is a new race, so its question returns to the form; other questions return to
    // the race.
    page_ = confirmation_ && confirmation_->path.empty() ? "create" : "detail";
    confirmation_.reset();
    redraw();
    return true;
  }
  if (page_ == "detail" || page_ == "receipt" || page_ == "create") {
    // The attempt is still measured against the open detail, so back leaves the app without
    // leaving that race.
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

// The closed mark makes available refuse new jobs, and the new generation keeps a late result from
// being applied. A job still running can journal its outcome.
void RacesApp::close() {
  closed_ = true;
  arming_ = false;
  countdown_.reset();
  clear_navigation();
  ++generation_;
  hide();
}

// Draws the box over the maps app: large countdown digits with a hint, or one line of status. Its
// items share one tag, so they are raised and deleted together.
void RacesApp::draw_overlay() {
  // A bought attempt leads the GPS to the start before any run: that shows the box too.
  const bool wanted = !closed_ && (run_attempt_ || owns_navigation());
  // Nothing drawn and nothing to draw: no Tk call at all on this tick.
  if (!overlay_key_ && !wanted) return;
  const tk::Canvas canvas = host_.canvas();
  if (!canvas.exists()) return;
  const std::string tag(OVERLAY_TAG);
  if (!wanted || host_.phone_app() != "maps" || !host_.map_available() ||
      host_.phone_boot_active()) {
    canvas.delete_items(tag);
    // Dropped with the items, so a return to the maps app draws the box afresh.
    overlay_key_.reset();
    return;
  }
  std::optional<int> cue;
  // Tested first because GO ends the arming, yet has to stay on screen for another 1.2 s.
  if (clock_.monotonic_seconds() < go_until_) {
    cue = GO;
  } else if (arming_ && countdown_) {
    cue = countdown_->value();
  }
  std::string text;
  if (arming_) {
    text = cue ? "Stay inside the start checkpoint" : "Return to the start checkpoint";
  } else if (run_ && !run_->finished()) {
    const bool at_finish =
        run_->next() == 0 || (!run_->circuit() && run_->next() == run_->points().size() - 1);
    text = "Lap " + std::to_string(run_->lap()) + "/" + std::to_string(run_->laps()) + " · " +
           (at_finish ? std::string("Finish") : "Checkpoint " + std::to_string(run_->next()));
  } else if (run_) {
    text = "Race finished · Sending result";
  } else {
    text = "Race start · Tap to open Races";
  }
  if (test_mode_) text = "Local test · " + text;
  // The size Tk gave the canvas: the phone's placed screen keeps its configured default.
  const double width = tk::winfo(host_.interp(), "width", canvas.path()).to_int();
  const double height = tk::winfo(host_.interp(), "height", canvas.path()).to_int();
  // Holds what the drawing depends on: size, cue and text. If it is unchanged and the items still
  // exist, raising them above newer canvas items is enough.
  const std::string key = std::to_string(width) + "x" + std::to_string(height) + "|" +
                          (cue ? countdown_text(*cue) : "") + "|" + text;
  if (overlay_key_ == key && !canvas.find_withtag(tag).empty()) {
    canvas.raise(tag);
    return;
  }
  overlay_key_ = key;
  canvas.delete_items(tag);
  const double center = width / 2.0;
  const std::vector<std::string> tags{tag};
  if (cue) {
    const double top = height * 0.43;
    // Scales the digits with the canvas within limits: a width of 320 gives 73, 120 gives 34 and
    // 400 gives 80.
    const int size = std::clamp(static_cast<int>(width * 0.23), 34, 80);
    canvas.create_item(tk::ItemKind::rectangle,
                       {8, top - 12, width - 8, top + size + 48},
                       {"-fill", BG, "-outline", ACCENT, "-tags", tags});
    // Tk reads a negative font size as pixels, which keeps the digits in step with the box, whose
    // height uses the same size.
    canvas.create_item(tk::ItemKind::text, {center, top},
                       {"-text", countdown_text(*cue), "-anchor", "n", "-fill", ACCENT, "-font",
                        "{Segoe UI} " + std::to_string(-size) + " bold", "-tags", tags});
    canvas.create_item(tk::ItemKind::text, {center, top + size + 8},
                       {"-text", *cue == GO ? std::string("GO!") : text, "-anchor", "n",
                        "-fill", INK, "-font", "{Segoe UI} -11", "-width",
                        std::max(80.0, width - 36), "-justify", "center", "-tags", tags});
  } else {
    // A fifth of the height, kept between 42 and 95: a height of 400 puts the box at 80 and one of
    // 600 at 95.
    const double top = std::clamp(height * 0.2, 42.0, 95.0);
    canvas.create_item(tk::ItemKind::rectangle, {8, top, width - 8, top + 42},
                       {"-fill", BG, "-outline", ACCENT, "-tags", tags});
    canvas.create_item(tk::ItemKind::text, {center, top + 21},
                       {"-text", text, "-fill", ACCENT, "-font", "{Segoe UI} -11 bold", "-width",
                        std::max(80.0, width - 32), "-justify", "center", "-tags", tags});
  }
  // Bound to the tag, so a click on the frame or on the text opens the races app.
  canvas.bind_item(tag, "<Button-1>", [this](const tk::Event&) {
    host_.open_phone_app("races");
    return tk::Flow::proceed;
  });
}

}  // namespace wendral::races
