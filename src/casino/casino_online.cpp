/*
 * Runs the online casino's session: which page is open, the account and table last read, and the
 * requests sent for the player. A request goes through send(), which writes it to the journal
 * before retry() hands it to start(), and start() runs it on a worker thread that answers only by
 * pushing a result into the shared event queue. busy_ and reading_ keep foreground and background
 * jobs from piling up, while generation_ and serial_ mark which state a result belongs to.
 * Requests left in the journal are replayed before a new one may go out. Pages are torn down by
 * hide_page() and rebuilt by show(), and the sound settings are kept in step with the host's.
 */
#include "casino/casino_online.h"

#include <algorithm>
#include <cmath>

#include "casino/bunker_style.h"
#include "casino/casino_audio.h"
#include "casino/casino_draw.h"
#include "casino/casino_online_slots.h"
#include "core/app_info.h"
#include "host/casino_sound.h"
#include "core/json_values.h"
#include "core/numbers.h"
#include "core/setting_values.h"
#include "core/unicode_text.h"
#include "core/wendral_diagnostics.h"
#include "core/worker.h"
#include "tk/fonts.h"

namespace wendral::casino {

namespace {

constexpr std::int64_t MAX_WHOLE = 1'000'000'000;

constexpr auto member = &core::json_member_or_null;

std::string grouped(const core::Json& value) {
  // Whole numbers get their digits grouped, 5000 as "5,000". Strings pass unchanged, and anything
  // else is shown as its JSON text.
  if (value.is_number_integer()) return core::group_digits(value.get<std::int64_t>());
  if (value.is_number_unsigned()) {
    return core::group_digits(static_cast<std::int64_t>(value.get<std::uint64_t>()));
  }
  return value.is_string() ? value.get<std::string>() : value.dump();
}

// The job runner: one result per job, whatever happens.
void run_job(const std::shared_ptr<CasinoEvents>& events, std::uint64_t generation,
             std::uint64_t serial, bool background, const CasinoJob& job) {
  // The result carries the generation and serial its job started with, so one from before a change
  // of player can be told from a current one.
  CasinoResult result{generation, serial, background, std::nullopt, ""};
  try {
    core::Json value = job();
    // A job that returns null leaves the value unset, which is not an error: both `value` and
    // `error` are then empty.
    if (!value.is_null()) result.value = std::move(value);
  } catch (const CasinoError& error) {
    core::diagnostics::fault("casino.request_failed", error);
    // A CasinoError's own text becomes the result's error, while any other exception goes to the
    // diagnostics and is replaced by the general text.
    result.error = error.what();
  } catch (const std::exception& error) {
    core::diagnostics::fault("casino.worker_failed", error);
    result.error = UNAVAILABLE_TEXT;
  } catch (...) {
    core::diagnostics::fault("casino.worker_failed", std::runtime_error("unknown error"));
    result.error = UNAVAILABLE_TEXT;
  }
  events->push(std::move(result));
}

}  // namespace

std::string reply_message(const core::Json& reply, std::string_view fallback) {
  // A missing message, one that is not a string and an empty one all give the fallback.
  const core::Json& message = member(reply, "message");
  if (message.is_string() && !message.get<std::string>().empty()) {
    return message.get<std::string>();
  }
  return std::string(fallback);
}

namespace {

// The roulette's cues as effects of the host's player: the melody is made on the player's worker.
class HostRouletteSound final : public RouletteSound {
 public:
  explicit HostRouletteSound(host::CasinoSound& sound) : sound_(sound) {}
  bool play(std::string_view cue) override {
    // The cue is copied into the closure because the view passed in may be gone by the time the
    // worker makes the melody.
    return sound_.play([cue = std::string(cue)] { return melody(cue); });
  }
  void configure(int volume, bool muted) override { sound_.configure(core::Json(volume), muted); }

 private:
  host::CasinoSound& sound_;
};

}  // namespace

// options.clock must be set, as it is dereferenced while actions_ is built. options.sound may be
// null: the host's player is then used if there is one, and without either the casino runs silent.
OnlineCasinoApp::OnlineCasinoApp(host::Host& host, OnlineCasinoOptions options)
    : host_(&host),
      clock_(options.clock),
      sound_(options.sound),
      actions_(options.journal, {}, *options.clock),
      bet_(host.interp(), "50", "casino_bet"),
      amount_(host.interp(), "1000", "casino_amount"),
      slot_bet_(host.interp(), "10", "casino_slot_bet"),
      slot_lines_(host.interp(), "5", "casino_slot_lines"),
      audio_volume_(host.interp(), "100", "casino_volume"),
      audio_muted_(host.interp(), "Mute", "casino_muted"),
      audio_percent_(host.interp(), "100%", "casino_percent"),
      audio_icon_(host.interp(), "\U0001F50A", "casino_icon") {
  if (sound_ == nullptr && host.casino_sound() != nullptr) {
    // host_sound_ owns the adapter and sound_ merely points at it; a sound given in the options
    // stays the caller's.
    host_sound_ = std::make_unique<HostRouletteSound>(*host.casino_sound());
    sound_ = host_sound_.get();
  }
  roulette_ = std::make_unique<RouletteView>(*this);
  slots_owner_ = std::make_unique<SlotsBridge>(*this);
  slots_ = machine_view(slot_machine_);
  // Every write of the slot bet or lines reaches the view mounted at that moment.
  for (const tk::StringVar* variable : {&slot_bet_, &slot_lines_}) {
    // The closure looks slots_ up at each write and not once here, so the traces need no renewal
    // when another machine's view takes its place.
    slot_traces_.push_back(host.interp().trace_writes(
        variable->name(), [this](const tk::Obj&) { slots_->update_controls(); }));
  }
  const int volume = core::normalize_volume(core::Json(host.settings().casino_volume));
  audio_volume_.set(std::to_string(volume));
  // The volume an unmute returns to. A saved volume of 0 would leave unmuting silent, so 70 stands
  // in for it.
  last_audio_volume_ = volume == 0 ? 70 : volume;
  // The player's page runs on the Tk root; until it is bound every cue waits out its time limit.
  if (host::CasinoSound* effects = host.casino_sound(); effects != nullptr) {
    effects->bind(host.root());
  }
  if (sound_ != nullptr) sound_->configure(volume, host.settings().casino_muted);
  sync_audio_labels();
}

OnlineCasinoApp::~OnlineCasinoApp() {
  // Stopping comes first so that a running request gets the signal before the widgets go. The
  // existence checks matter because Tk destroys children along with their parent, which may have
  // happened already.
  stop_.request_stop();
  if (frame_ && frame_->exists()) frame_->destroy();
  if (audio_panel_ && audio_panel_->exists()) audio_panel_->destroy();
}

// ---- State ----------------------------------------------------------------------------------

bool OnlineCasinoApp::available() const {
  // The common gate for anything that reaches the server: start(), send(), retry() and
  // recover_next() all ask it, so a new path to the network should as well.
  return !closed_ && !host_->closed() && identity_.has_value() && host_->map_available() &&
         !host_->phone_boot_active();
}

// The table names the player under "you" only while they sit at it, so clearing table_ also ends
// being seated here.
bool OnlineCasinoApp::seated() const { return core::json_truthy(member(table_, "you")); }

host::AppActivity OnlineCasinoApp::activity() const {
  host::AppActivity activity;
  activity.actor = this;
  activity.busy = busy_;
  activity.error = error_;
  activity.generation = static_cast<long long>(generation_);
  activity.serial = static_cast<long long>(serial_);
  activity.recovering = recovering();
  activity.reconnecting = reconnecting_;
  if (!saved_.empty()) activity.first_saved_route = saved_.front().route;
  activity.reading = reading_;
  activity.account_loaded = casino_account_read(account_);
  activity.page = page_;
  activity.seated = seated();
  activity.recovered_until = recovered_until_;
  if (SlotsView* slots = slots_.get()) {
    activity.slots_active = slots->active;
    // The closure keeps a plain pointer to the view of this moment, so the snapshot must not
    // outlive that view.
    activity.stop_autospin = [slots] { slots->stop_auto(); };
  }
  return activity;
}

std::string OnlineCasinoApp::table_route() const {
  const core::Json& id = member(table_, "table_id");
  // Without an id in the table record the route falls back to "tables/blackjack-1".
  return "tables/" + (id.is_string() ? id.get<std::string>() : std::string("blackjack-1"));
}

bank::BankAccess OnlineCasinoApp::access() const {
  const core::Json& config = host_->config();
  core::Json feed = config.is_object() && config.contains("live_feed") &&
                            config["live_feed"].is_object()
                        ? config["live_feed"]
                        : core::Json::object();
  // The token ties the request to stop_, through which close() and the destructor end it early. A
  // config without a usable live_feed object gives an empty one.
  return bank::BankAccess{std::move(feed), host_->credential_reader(), stop_.get_token()};
}

bool OnlineCasinoApp::start(CasinoJob job, bool background) {
  // A foreground job may start while a background read is still running, but not the other way
  // round, and there is at most one of each.
  if (busy_ || (background && reading_) || !available()) return false;
  if (background) {
    reading_ = true;
  } else {
    busy_ = true;
    // Only foreground jobs raise the serial. A read begun at serial 4 and overtaken by a player's
    // request comes back with 4 while the app is at 5, which shows that it is older than that
    // request.
    ++serial_;
    error_.clear();
    notice_.clear();
  }
  // The worker gets copies and a share of the event queue, not the app, so it can finish and push
  // even after the app has gone. Jobs should hold to the same rule and capture no `this`.
  core::start_thread("live-casino",
                     [events = events_, generation = generation_, serial = serial_, background,
                      job = std::move(job)] { run_job(events, generation, serial, background, job); });
  if (!background) redraw();
  return true;
}

void OnlineCasinoApp::set_identity(const std::optional<api::PlayerIdentity>& identity) {
  // The same player again must change nothing, or a repeated notice would throw away the open
  // table and page.
  if (identity == identity_) return;
  ++generation_;
  identity_ = identity;
  // A job of the former player may still be running. It is not stopped, but its result carries the
  // old generation, so the flags are freed for the new player right away.
  busy_ = false;
  reading_ = false;
  table_ = core::Json::object();
  account_ = core::Json::object();
  tables_.clear();
  saved_.clear();
  slots_->reset();
  roulette_->reset();
  page_ = "lobby";
  confirmation_.reset();
  error_.clear();
  notice_.clear();
  next_poll_ = 0;
  hide_page(false);
  reconnecting_ = false;
  damaged_.clear();
  recovery_due_ = 0;
  recovery_attempt_ = 0;
  recovered_until_ = 0;
}

// ---- Navigation -----------------------------------------------------------------------------

void OnlineCasinoApp::on_open(std::string_view /*page*/) {
  // Autospin never carries over into a newly opened app, not even for a player who is still
  // seated.
  slots_->stop_auto();
  if (!damaged_.empty()) {
    // The file may have been mended meanwhile: the next read tells, and names it again if not.
    if (error_ == damaged_) error_.clear();
    damaged_.clear();
  }
  page_ = seated() ? "table" : "lobby";
  // A transfer left on the confirm page has to be reviewed again.
  confirmation_.reset();
  next_poll_ = 0;
  if (!seated()) {
    const core::Json& state = host_->window_state();
    const core::Json& ack = member(state, "casino_ui_beta_ack");
    // The notice returns whenever the acknowledged version differs from the running one. A seated
    // player is not held up by it and goes straight to the table.
    if (ack != core::Json(core::app_info::APP_VERSION)) page_ = "beta";
  }
}

bool OnlineCasinoApp::accept_beta() {
  core::Json& state = host_->window_state();
  // Without a state object the acknowledgement is not stored, and the notice appears again the
  // next time the app is opened.
  if (state.is_object()) {
    state["casino_ui_beta_ack"] = std::string(core::app_info::APP_VERSION);
    host_->save_window_state();
  }
  return open_page("lobby");
}

bool OnlineCasinoApp::open_page(std::string_view page) {
  // Done before the refusals below, so autospin stops even when the page does not change.
  if (page != "slots") slots_->stop_auto();
  if (busy_ || slots_->active) return false;
  // A seated player has to leave through leave_table(), which tells the server; merely changing
  // the page would keep the seat.
  if (seated() && page != "table") {
    error_ = "Leave your table first.";
    redraw();
    return false;
  }
  page_ = std::string(page);
  error_ = damaged_;  // a damaged journal stays named on every page
  notice_.clear();
  confirmation_.reset();
  redraw();
  return true;
}

bool OnlineCasinoApp::back() {
  // Roulette and the slots decide for themselves whether they can be left, so they are asked
  // before the busy check.
  if (page_ == "roulette") return roulette_->leave();
  if (page_ == "slots") return leave_machine();
  if (busy_ || slots_->active) return false;
  // Going back from a table sends a request and changes no page by itself.
  if (seated()) return leave_table();
  if (page_ == "lobby") {
    host_->phone_home();
    return true;
  }
  if (page_ == "slots_paytable") {
    open_page("slots");
  } else if (page_ == "confirm") {
    open_page("account");
  } else {
    open_page("lobby");
  }
  return true;
}

void OnlineCasinoApp::redraw() {
  // Does nothing while hidden: changed state is then picked up by the next show().
  if (visible_ && canvas_) show(*canvas_, width_, height_);
}

void OnlineCasinoApp::remount() {
  if (!canvas_) return;
  const tk::Canvas canvas = *canvas_;
  const int width = width_;
  const int height = height_;
  // An internal hide, which leaves the sound panel open and autospin running.
  hide_page(true);
  show(canvas, width, height);
}

// `internal` marks a rebuild of the page in the same visit. Otherwise the player is leaving, and
// the sound panel and autospin end as well.
void OnlineCasinoApp::hide_page(bool internal) {
  if (!internal && audio_panel_) {
    if (audio_panel_->exists()) audio_panel_->destroy();
    audio_panel_.reset();
  }
  if (scroller_ && scroller_->exists() && mounted_page_) {
    const tk::Obj view = scroller_->call({"yview"});
    const std::vector<double> parts = view.to_double_list();
    if (!parts.empty()) {
      // yview returns the fractions of the page at the top and bottom of the window; the top one
      // is kept, 0.25 for "0.25 0.6". The key is the mounted page and machine, since page_ may
      // already name the next page, as it does in set_identity().
      scroll_positions_[{*mounted_page_, mounted_machine_}] = parts.front();
    }
  }
  scroller_.reset();
  if (!internal) slots_->stop_auto();
  // The slots view lets go of its widgets before the frame that holds them is destroyed.
  slots_->detach();
  if (frame_ && frame_->exists()) frame_->destroy();
  // The canvas item that held the frame survives the frame's destruction, so it is deleted
  // separately.
  if (canvas_ && window_ && canvas_->exists()) canvas_->delete_items(*window_);
  frame_.reset();
  window_.reset();
  key_.reset();
  visible_ = false;
  machine_mounted_ = false;
  board_.reset();
  table_widgets_.reset();
  machine_balance_.reset();
  machine_error_.reset();
}

void OnlineCasinoApp::close() {
  if (closed_) return;
  // Set before the teardown, so that available() already refuses any request that hiding the page
  // might cause.
  closed_ = true;
  ++generation_;
  stop_.request_stop();  // a running request ends at once
  hide_page(false);
  if (sound_ != nullptr) {
    // Only the player is muted. The saved mute setting stays as the user chose it.
    sound_->configure(core::normalize_volume(core::Json(audio_volume_.get())), true);
  }
}

// ---- Journalled sending ---------------------------------------------------------------------

std::int64_t OnlineCasinoApp::whole(const tk::StringVar& variable) {
  return parse_whole(variable.get());
}

std::int64_t parse_whole(std::string_view typed) {
  const std::string text = core::strip(typed);
  // Plain ASCII digits only: "+5", "1,000" and "2.5" are all refused.
  const bool digits = !text.empty() && std::ranges::all_of(text, [](char c) {
    return c >= '0' && c <= '9';
  });
  if (digits) {
    // Leading zeros are fine; more significant digits than the bound has is above it.
    const std::size_t first = std::min(text.find_first_not_of('0'), text.size());
    const std::string_view significant = std::string_view(text).substr(first);
    // "007" leaves "7", while "000" leaves nothing and is refused. Ten digits always fit
    // std::stoll's 64-bit result, so no overflow can occur before the bound is checked: 1000000000
    // passes, 9999999999 does not.
    if (!significant.empty() && significant.size() <= 10) {
      const std::int64_t value = std::stoll(std::string(significant));
      if (value >= 1 && value <= MAX_WHOLE) return value;
    }
  }
  throw CasinoError("Enter a positive whole coin amount.");
}

bool OnlineCasinoApp::review(std::string_view route) {
  if (!available() || busy_) return false;
  const core::Json& test_mode = member(account_, "test_mode");
  // Only an explicit false passes. An account not loaded yet has no test_mode at all and is held
  // back just like one in test mode.
  if (!(test_mode.is_boolean() && !test_mode.get<bool>())) {
    error_ = "Wait for the live casino account to load.";
    redraw();
    return false;
  }
  std::int64_t value = 0;
  try {
    value = whole(amount_);
  } catch (const CasinoError& error) {
    error_ = error.what();
    redraw();
    return false;
  }
  // Route and amount are fixed here, so what gets sent is what the confirm page was opened for,
  // even if the amount field changes later.
  confirmation_ = std::make_pair(std::string(route), core::Json{{"amount", value}});
  page_ = "confirm";
  redraw();
  return true;
}

bool OnlineCasinoApp::confirm() {
  // busy_ turns away a second click while the first request is still running.
  if (page_ != "confirm" || !confirmation_ || busy_) return false;
  const auto [route, body] = *confirmation_;
  return send(route, body);
}

// An empty list means nothing is pending, while nullopt means that is unknown. Callers must not
// send on nullopt, because an unsettled request could be hidden in the file.
std::optional<std::vector<ActionRow>> OnlineCasinoApp::read_saved() {
  if (!identity_) return std::vector<ActionRow>{};
  try {
    std::vector<ActionRow> rows = actions_.records(*identity_);
    damaged_.clear();
    return rows;
  } catch (const JournalUnreadable& error) {
    core::diagnostics::fault("casino.journal_failed", error);
    // error_ is cleared by many actions; damaged_ lets open_page() put the message back until a
    // read succeeds.
    damaged_ = error_ = error.what();
    reconnecting_ = false;  // no connection failed: the file did
    return std::nullopt;
  } catch (const std::exception& error) {
    core::diagnostics::fault("casino.journal_failed", error);
    error_ = UNAVAILABLE_TEXT;
    return std::nullopt;
  }
}

bool OnlineCasinoApp::send(std::string_view route, const core::Json& body) {
  if (!available() || busy_) return false;
  // A route the client would refuse must never reach the journal: every replay of it would fail
  // and keep the account's casino blocked.
  if (!known_route(route)) {
    error_ = "Unknown casino request.";
    redraw();
    return false;
  }
  const auto rows = read_saved();
  if (!rows) {
    redraw();
    return false;
  }
  saved_ = *rows;
  // The new request is dropped, not queued: an earlier one is replayed instead and the player has
  // to ask again. Clearing the due time makes that replay happen now and not after the current
  // wait.
  if (recovering()) {
    recovery_due_ = 0;
    recover_next();
    return false;
  }
  std::optional<ActionRow> row;
  try {
    // Written before anything is sent, so a request whose reply gets lost can be repeated under
    // the key it was saved with. If saving fails, nothing goes out.
    row = actions_.prepare(*identity_, route, body);
  } catch (const std::exception&) {
    error_ = "Could not save the request. Nothing was sent.";
    redraw();
    return false;
  }
  return retry(*row);
}

bool OnlineCasinoApp::retry(const ActionRow& row) {
  if (!available() || busy_) return false;
  const bank::BankAccess access = this->access();
  const api::PlayerIdentity identity = *identity_;
  // Capturing this reference by value copies the object, so the worker never reads actions_ while
  // the Tk thread uses it.
  const Actions& actions = actions_;
  // The journal object is only configuration; the job keeps its own copy.
  return start([access, identity, actions, key = row.key, route = row.route]() -> core::Json {
    // The job passes just the key; the same row gives the same key on every replay.
    const CasinoReply reply = actions.run(identity, key, access);
    return {{"reply", reply.data}, {"status", reply.status}, {"route", route}};
  });
}

bool OnlineCasinoApp::recover_next() {
  // Safe to call again and again: it waits for running jobs and for the due time, then starts at
  // most one request per call.
  if (busy_ || reading_ || !available() || clock_->monotonic_seconds() < recovery_due_) {
    return false;
  }
  const auto rows = read_saved();
  if (!rows) return false;
  saved_ = *rows;
  if (!saved_.empty()) {
    slots_->stop_auto();  // a replay of any kind ends autospin
    // One row at a time, the first of the list; the others wait for later calls.
    return retry(saved_.front());
  }
  // With nothing left to replay, a lost connection is checked by an ordinary refresh.
  if (reconnecting_) return refresh();
  return false;
}

// ---- Blackjack session ----------------------------------------------------------------------

std::pair<core::Json, core::Json> OnlineCasinoApp::blackjack_limits() const {
  const core::Json& rules = member(table_, "rules");
  const core::Json& low = member(rules, "min_bet");
  const core::Json& high = member(rules, "max_bet");
  // Missing limits become 10 and 5000. Present ones are passed on as they came, so callers have to
  // check that they are numbers.
  return {low.is_null() ? core::Json(10) : low, high.is_null() ? core::Json(5000) : high};
}

void OnlineCasinoApp::load_blackjack_table(const core::Json& table) {
  const bool was_seated = seated();
  const core::Json& new_id = member(table, "table_id");
  const core::Json& old_id = member(table_, "table_id");
  // Worked out before table_ is replaced, because old_id refers into it and was_seated describes
  // the old state.
  const bool changed = !core::json_equal(new_id, old_id) ||
                       new_id.is_null() != old_id.is_null() ||
                       (core::json_truthy(member(table, "you")) && !was_seated);
  table_ = table.is_object() ? table : core::Json::object();
  // Further updates of the same table leave the bet field alone, so they do not overwrite what the
  // player is typing.
  if (!changed || !seated()) return;
  const auto [low_value, high_value] = blackjack_limits();
  const double low = low_value.is_number() ? low_value.get<double>() : 10;
  const double high = high_value.is_number() ? high_value.get<double>() : 5000;
  double current = low;
  try {
    // Text that is no valid amount leaves `current` at the lower limit.
    current = static_cast<double>(whole(bet_));
  } catch (const CasinoError&) {
  }
  // Fitted down to a multiple of 10, toward minus infinity, then into the limits.
  const double fitted = std::max(low, std::min(high, std::floor(current / 10) * 10));
  // With limits of 10 and 5000, a bet of 137 becomes 130, 7 goes to 0 and then up to 10, and 9999
  // goes to 9990 and then down to 5000.
  bet_.set(std::to_string(static_cast<std::int64_t>(fitted)));
}

bool OnlineCasinoApp::join_table(std::string_view table_id) {
  if (busy_ || seated() || !available()) return false;
  return send("tables/" + std::string(table_id) + "/join", core::Json::object());
}

bool OnlineCasinoApp::leave_table() {
  if (!seated()) return false;
  return send(table_route() + "/leave", core::Json::object());
}

// Sends a bet or a move only if the table's last state offers it under allowed_actions. A move not
// offered is refused without a message; a bad bet is explained on the page.
bool OnlineCasinoApp::action(std::string_view name) {
  if (busy_ || !available()) return false;
  const core::Json& you = member(table_, "you");
  const core::Json& allowed = member(you, "allowed_actions");
  if (!allowed.is_array() ||
      std::ranges::find(allowed, core::Json(std::string(name))) == allowed.end()) {
    return false;
  }
  // An offer without its round and revision cannot be sent as the server's state.
  if (member(table_, "round_id").is_null() || member(table_, "revision").is_null()) return false;
  // The body names the round and revision the player was looking at.
  core::Json body = {{"round_id", table_["round_id"]}, {"expected_revision", table_["revision"]}};
  if (name == "bet") {
    const auto [low, high] = blackjack_limits();
    std::string message;
    std::int64_t value = 0;
    try {
      value = whole(bet_);
      // With limits of 10 and 5000, 25 fails on the step and 5010 on the upper limit. Limits that
      // are not numbers refuse any bet.
      const bool inside = low.is_number() && high.is_number() &&
                          static_cast<double>(value) >= low.get<double>() &&
                          static_cast<double>(value) <= high.get<double>() && value % 10 == 0;
      if (!inside) {
        message = "Bet " + grouped(low) + "\u2013" + grouped(high) + " coins, in steps of 10.";
      }
    } catch (const CasinoError& error) {
      message = error.what();
    }
    if (!message.empty()) {
      error_ = message;
      redraw();
      return false;
    }
    body["amount"] = value;
    return send(table_route() + "/bets", body);
  }
  // Moves apply to one hand, so without an active one there is nothing to send; a bet needs none.
  if (member(you, "active_hand_id").is_null()) return false;
  body["hand_id"] = you["active_hand_id"];
  body["action"] = std::string(name);
  return send(table_route() + "/actions", body);
}

// ---- Sound ----------------------------------------------------------------------------------

bool OnlineCasinoApp::audible() const {
  const host::HostSettings& settings = host_->settings();
  // Judged by the saved settings and not by the slider's variable.
  return !settings.casino_muted && core::normalize_volume(core::Json(settings.casino_volume)) > 0;
}

void OnlineCasinoApp::sync_audio_labels() {
  const int volume = core::normalize_volume(core::Json(audio_volume_.get()));
  // Volume 0 counts as muted for the labels even when the mute setting is off, so the button then
  // offers "Unmute".
  const bool silent = host_->settings().casino_muted || volume == 0;
  audio_muted_.set(silent ? "Unmute" : "Mute");
  audio_icon_.set(silent ? "\U0001F507" : "\U0001F50A");
  audio_percent_.set(std::to_string(volume) + "%");
}

// Serves the slider, which passes a value, and the mute buttons, which pass none and set `toggle`.
// The new state goes to the host, the variables and the player in one pass.
void OnlineCasinoApp::change_audio(std::optional<core::Json> value, bool toggle) {
  const host::HostSettings& settings = host_->settings();
  // Copied before the host is told, because `settings` is a reference and would then show the new
  // values.
  const int before_volume = core::normalize_volume(core::Json(settings.casino_volume));
  const bool before_muted = settings.casino_muted;
  int volume = core::normalize_volume(value ? *value : core::Json(audio_volume_.get()));
  bool muted = before_muted;
  if (toggle) {
    // Silence for either reason is lifted by a toggle. Muted at 40 gives 40 unmuted; volume 0
    // without mute gives the last audible volume, say 70.
    muted = !(before_muted || volume == 0);
    if (!muted && volume == 0) volume = last_audio_volume_;
  } else if (volume != before_volume && volume > 0) {
    muted = false;
  }
  if (volume > 0) last_audio_volume_ = volume;
  host_->set_casino_audio(volume, muted);
  audio_volume_.set(std::to_string(volume));
  // Has to follow set_casino_audio() and the new volume, since the labels are built from the
  // host's mute setting and that variable.
  sync_audio_labels();
  if (sound_ != nullptr) sound_->configure(volume, muted);
  // Reports that change nothing cost no write of the state file.
  if (volume != before_volume || muted != before_muted) host_->save_window_state();
}

tk::Widget OnlineCasinoApp::audio_controls(const tk::Widget& parent) {
  tk::Interp& interp = host_->interp();
  const tk::Widget speaker = tk::create_widget(
      interp, tk::WidgetKind::button, child(parent),
      {"-textvariable", audio_icon_.name(), "-bg", parent.cget("-background"), "-fg", GOLD,
       "-activebackground", parent.cget("-background"), "-activeforeground", GOLD, "-relief",
       "flat", "-bd", 0, "-highlightthickness", 0, "-padx", 0, "-pady", 0, "-font",
       tk::font_value(interp, tk::FontSpec{"Segoe UI Symbol", -17, false})});
  speaker.set_callback("-command", [this] { show_audio_panel(); });
  speaker.bind("<Button-3>", [this] { change_audio(std::nullopt, true); });
  tk::pack(speaker, {"-side", "left", "-padx", std::vector<double>{0, 7}});
  // The panel outlives a page rebuild, but Tk stacks newer widgets above it, so it is placed for
  // the current width and raised again.
  if (audio_panel_ && audio_panel_->exists() && canvas_) {
    tk::place(*audio_panel_, {"-x", 8, "-y", 8, "-width", std::max(170, std::min(270, width_ - 16))});
    interp.call({"raise", audio_panel_->path()});
  }
  return speaker;
}

void OnlineCasinoApp::show_audio_panel() {
  // A second click on the speaker closes the panel.
  if (audio_panel_ && audio_panel_->exists()) {
    audio_panel_->destroy();
    audio_panel_.reset();
    return;
  }
  if (!canvas_) return;
  tk::Interp& interp = host_->interp();
  // A child of the canvas and not of the page's frame, so hide_page(true) leaves it standing.
  const tk::Widget panel = tk::create_widget(
      interp, tk::WidgetKind::frame, child(*canvas_),
      {"-bg", PANEL, "-highlightbackground", GOLD, "-highlightcolor", GOLD,
       "-highlightthickness", 1, "-padx", 7, "-pady", 7});
  // The board's width less 16, within 170 to 270: 240 gives 224, 150 gives 170 and 400 gives 270.
  tk::place(panel, {"-x", 8, "-y", 8, "-width", std::max(170, std::min(270, width_ - 16))});
  interp.call({"raise", panel.path()});
  const tk::Widget head = tk::create_widget(interp, tk::WidgetKind::frame, child(panel),
                                            {"-bg", PANEL});
  tk::pack(head, {"-fill", "x"});
  tk::pack(tk::create_widget(interp, tk::WidgetKind::label, child(head),
                             {"-text", "Casino sound", "-bg", PANEL, "-fg", GOLD, "-font",
                              casino_font(interp, 12, true)}),
           {"-side", "left"});
  const tk::Widget close_button = tk::create_widget(
      interp, tk::WidgetKind::button, child(head),
      {"-text", "\u00d7", "-bg", PANEL, "-fg", TEXT, "-relief", "flat", "-padx", 5, "-pady", 0,
       "-highlightthickness", 0});
  // Destroys the widget but leaves audio_panel_ set, which is why users of that field test
  // exists() as well.
  close_button.set_callback("-command", [panel] {
    if (panel.exists()) panel.destroy();
  });
  tk::pack(close_button, {"-side", "right"});
  const tk::Widget row = tk::create_widget(interp, tk::WidgetKind::frame, child(panel),
                                           {"-bg", PANEL});
  tk::pack(row, {"-fill", "x"});
  const tk::Widget mute = tk::create_widget(
      interp, tk::WidgetKind::button, child(row),
      {"-textvariable", audio_muted_.name(), "-bg", PANEL, "-fg", GOLD, "-relief", "flat",
       "-width", 6, "-padx", 2, "-pady", 2, "-font", casino_font(interp, 10, false),
       "-highlightthickness", 0});
  mute.set_callback("-command", [this] { change_audio(std::nullopt, true); });
  tk::pack(mute, {"-side", "left"});
  tk::pack(tk::create_widget(interp, tk::WidgetKind::label, child(row),
                             {"-textvariable", audio_percent_.name(), "-bg", BG, "-fg", MUTED,
                              "-font", casino_font(interp, 10, false), "-width", 4}),
           {"-side", "right"});
  const tk::Widget slider = tk::create_widget(
      interp, tk::WidgetKind::scale, child(panel),
      {"-from", 0, "-to", 100, "-orient", "horizontal", "-resolution", 5, "-variable",
       audio_volume_.name(), "-showvalue", 0, "-bg", BG, "-troughcolor", PANEL, "-fg", GOLD,
       "-activebackground", GOLD, "-highlightthickness", 0, "-bd", 1, "-width", 10,
       "-sliderlength", 18});
  // The slider hands over its value as text, which normalize_volume() turns into a number.
  slider.set_callback("-command", [this](const std::vector<tk::Obj>& words) {
    change_audio(core::Json(words.empty() ? std::string() : words.front().to_string()));
  });
  tk::pack(slider, {"-fill", "x", "-pady", std::vector<double>{4, 0}});
  audio_panel_ = panel;
}

// ---- Balance box ----------------------------------------------------------------------------

tk::Widget OnlineCasinoApp::balance_box(const tk::Widget& parent) {
  tk::Interp& interp = host_->interp();
  // The bunker machine's own pages wear its skin; every other page the plain colours.
  const bool bunker = (slot_machine_ == "bunker" || slot_machine_ == "bunker_high") &&
                      (page_ == "slots" || page_ == "slots_paytable");
  const std::string_view background = bunker ? bunker_style::PANEL : "#192d25";
  const std::string_view border = bunker ? bunker_style::ACCENT : "#667451";
  const std::string_view caption = bunker ? bunker_style::MUTED : "#a8b6a2";
  const std::string_view amount_colour = bunker ? bunker_style::TEXT : "#ffe0a2";
  const tk::Widget strip = tk::create_widget(
      interp, tk::WidgetKind::frame, child(parent),
      {"-bg", background, "-highlightbackground", border, "-highlightcolor", border,
       "-highlightthickness", 1, "-padx", 7, "-pady", 4});
  tk::pack(strip, {"-fill", "x", "-pady", 3});
  const core::Json& you_value = member(table_, "you");
  const core::Json you = you_value.is_object() ? you_value : core::Json::object();
  const tk::Widget holder = tk::create_widget(interp, tk::WidgetKind::frame, child(strip),
                                              {"-bg", background, "-width", 28, "-height", 28});
  // Stops Tk from shrinking the frame to its content, so the speaker keeps its 28 by 28 pixels
  // whichever icon it shows.
  interp.call({"pack", "propagate", holder.path(), 0});
  tk::pack(holder, {"-side", "left", "-padx", std::vector<double>{0, 7}});
  const tk::Widget speaker = audio_controls(holder);
  // Packing the speaker again replaces the padding audio_controls() gave it and lets it fill the
  // holder.
  tk::pack(speaker, {"-fill", "both", "-expand", 1, "-padx", 0});
  // At a table the chips in front of the player are shown, elsewhere the account's balance.
  const bool chips = !you.empty() && !member(you, "chips").is_null();
  const std::string text = chips ? grouped(you["chips"]) : casino_balance_text(account_);
  // An amount never read has no caption to say what it counts.
  if (chips || casino_account_read(account_)) {
    // "TABLE" marks a stack kept apart from the wallet; in wallet mode the chips are labelled as
    // coins.
    const bool table_stack = !you.empty() && !core::json_truthy(member(you, "wallet_mode"));
    tk::pack(tk::create_widget(interp, tk::WidgetKind::label, child(strip),
                               {"-text", table_stack ? "TABLE" : "COINS", "-fg", caption, "-bg",
                                background, "-font", casino_font(interp, 8, true)}),
             {"-side", "right"});
  }
  const int size = balance_font_size(width_, text);
  const tk::Widget label = tk::create_widget(
      interp, tk::WidgetKind::label, child(strip),
      {"-text", text, "-fg", amount_colour, "-bg", background, "-anchor", "w", "-font",
       casino_font(interp, size, true)});
  // Packed last, so the amount takes what the speaker and caption leave over.
  tk::pack(label, {"-side", "left", "-fill", "x", "-expand", 1});
  return label;
}

int balance_font_size(int width, std::string_view amount) {
  const int characters = std::max<int>(1, static_cast<int>(amount.size()));
  // At a width of 320, the 19 characters of "Balance unavailable" give 222 / 11.97, so 18, while
  // "12,500" would give 58 and is cut to 22. A width under 98 turns the quotient negative and ends
  // at 12. The minimum of one character avoids dividing by zero.
  return std::max(12, std::min(22, static_cast<int>((width - 98) / (characters * 0.63))));
}

std::string OnlineCasinoApp::child(const tk::Widget& parent) {
  // The root's path is "." and would give "..c1", so it is dropped. The counter only rises, so a
  // new widget never takes the name of one built here before.
  const std::string base = parent.path() == "." ? "" : parent.path();
  return base + ".c" + std::to_string(++built_);
}

}  // namespace wendral::casino
