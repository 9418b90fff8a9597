// The races screen: header, status line, the scrolling body with the saved-request cards and the
// page of the moment (list, confirmation, race detail; the builder lives in races_builder.cpp),
// and the small widget kit every page is made of.
#include <algorithm>
#include <cmath>

#include "core/colour_contrast.h"
#include "core/numbers.h"
#include "phone/dark_scrollbar.h"
#include "phone/phone_text_size.h"
#include "races/race_client.h"
#include "races/races_app.h"
#include "races/races_app_parts.h"
#include "tk/fonts.h"

namespace wendral::races {
namespace {

using parts::shown_member;
using parts::text_member;

constexpr std::string_view PLAIN_BUTTON = "#30384a";
constexpr std::string_view BUTTON_ACTIVE = "#bce83e";
constexpr std::string_view FIELD = "#282f3d";
// At this page width text has its nominal size; show() derives scale_ from it.
constexpr double PAGE_WIDTH_AT_SCALE_ONE = 550.0;

// A time in milliseconds as the page shows it.
std::string millis_text(double millis) { return duration(millis / 1000.0); }

std::string replace_underscores(std::string text) {
  std::replace(text.begin(), text.end(), '_', ' ');
  return text;
}

}  // namespace

// ---- Widget kit ----

int RacesApp::font_pixels(int size) const {
  // Rounds ties to even: size 15 at scale 1.5 is 22.5 and becomes 22. Callers negate the result
  // because Tk reads a negative font size as pixels.
  return static_cast<int>(core::round_half_even(size * scale_));
}

// Takes its background from the parent, so the same call fits the page and a card. The wrap length
// follows the page width, 502 pixels on a page of 550, with a floor of 120, so long text grows
// downward.
tk::Widget RacesApp::label(const tk::Widget& parent, const std::string& text, int size,
                           std::string_view color) {
  tk::Interp& tcl = host_.interp();
  const tk::Widget widget = tk::create_widget(
      tcl, tk::WidgetKind::label, tk::child_path(parent, "label"),
      {"-text", text, "-bg", parent.cget("-bg"), "-fg", color, "-anchor", "w", "-justify", "left",
       "-wraplength", std::max(120, width_ - 48), "-font",
       tk::font_value(tcl, {"Segoe UI", -font_pixels(size), false})});
  tk::pack(widget, {"-fill", "x", "-pady", 4});
  return widget;
}

// The initial state uses the same condition as status(), which later switches each widget recorded
// in buttons_. A button made outside this method is not reached by that switch.
tk::Widget RacesApp::button(const tk::Widget& parent, const std::string& text,
                            std::function<void()> command, bool primary) {
  tk::Interp& tcl = host_.interp();
  const tk::Widget widget = tk::create_widget(
      tcl, tk::WidgetKind::button, tk::child_path(parent, "button"),
      {"-text", text, "-relief", "flat", "-bd", 0, "-bg", primary ? ACCENT : PLAIN_BUTTON, "-fg",
       primary ? BG : INK, "-activebackground", BUTTON_ACTIVE, "-activeforeground", BG, "-cursor",
       "hand2", "-highlightthickness", 0, "-wraplength", std::max(100, width_ - 60), "-font",
       tk::font_value(tcl, {"Segoe UI", -font_pixels(12), true}), "-pady", 9, "-state",
       available() && busy_.empty() ? "normal" : "disabled"});
  // Tk uses a separate text colour for disabled buttons, so it is worked out for whichever of the
  // two backgrounds this button has.
  widget.configure({"-disabledforeground", primary ? core::disabled_label(ACCENT, BG)
                                                   : core::disabled_label(PLAIN_BUTTON, INK)});
  widget.set_callback("-command", std::move(command));
  tk::pack(widget, {"-fill", "x", "-pady", 4});
  buttons_.push_back(widget);
  return widget;
}

// The field edits the variable in form_ directly, so its text outlives the widget. `key` must
// already exist there. Entries are not in buttons_, so they stay editable while a request runs.
tk::Widget RacesApp::entry(const tk::Widget& parent, std::string_view key,
                           const std::string& title) {
  label(parent, title, 10, MUTED);
  tk::Interp& tcl = host_.interp();
  const tk::Widget widget = tk::create_widget(
      tcl, tk::WidgetKind::entry, tk::child_path(parent, "entry"),
      {"-textvariable", form_.find(key)->second->name(), "-bg", FIELD, "-fg", INK,
       "-insertbackground", ACCENT, "-relief", "flat", "-highlightthickness", 0, "-font",
       tk::font_value(tcl, {"Segoe UI", -font_pixels(13), false})});
  tk::pack(widget, {"-fill", "x", "-ipady", 6, "-pady", tk::make_list({0, 6})});
  return widget;
}

tk::Widget RacesApp::card(const tk::Widget& parent) {
  const tk::Widget box =
      tk::create_widget(host_.interp(), tk::WidgetKind::frame, tk::child_path(parent, "card"),
                        {"-bg", CARD, "-padx", 12, "-pady", 10});
  tk::pack(box, {"-fill", "x", "-padx", 3, "-pady", 6});
  return box;
}

// Clearing key_ makes show() rebuild even when nothing in its key has changed. While the app is
// hidden only the key is dropped. The canvas is passed by reference out of canvas_, so hide(),
// which show() calls, must not reset canvas_.
void RacesApp::redraw() {
  key_.reset();
  if (visible_ && canvas_) show(*canvas_, width_, height_);
}

// Tk gives a wheel event to the widget it hits and not to the frames around it, so the whole tree
// below `widget` is bound. Widgets added after this walk would not scroll the page.
void RacesApp::bind_scroll(const tk::Widget& widget) {
  // The map keeps the wheel for its zoom; text fields keep their own.
  if (map_widget_ && widget.path() == map_widget_->path()) return;
  tk::Interp& tcl = host_.interp();
  if (tcl.call({"winfo", "class", widget.path()}).to_string() != "Entry") {
    widget.bind("<MouseWheel>", [this](const tk::Event& event) {
      // Whole notches only, cut toward zero: a touchpad's small deltas scroll nothing.
      const int notches = event.delta / 120;
      // Turning the wheel up gives a positive delta while a positive yview step moves down, hence
      // the minus: a delta of 240 scrolls two units up.
      if (scroller_ && scroller_->exists() && notches != 0)
        scroller_->call({"yview", "scroll", -notches, "units"});
      return tk::Flow::stop;
    });
  }
  for (const tk::Obj& name : tcl.call({"winfo", "children", widget.path()}).to_list())
    bind_scroll(tk::Widget(tcl, name.to_string()));
}

// ---- The screen ----

bool RacesApp::show(const tk::Canvas& canvas, int width, int height) {
  // The list and the detail enter by identity: every load is a new record.
  const std::string key = std::to_string(width) + "x" + std::to_string(height) + "|" + page_ +
                          "|" + selected_.value_or("") + "|" + std::to_string(detail_serial_) +
                          "|" + std::to_string(catalog_serial_) + "|" + (pending_ ? "1" : "0");
  // With an equal key the widgets and the scroll position stay, and only the status line and
  // button states are refreshed. State outside the key, such as the local test, the run or the
  // form's type, needs redraw() to appear.
  if (visible_ && key_ == key) {
    status();
    return true;
  }
  // Must come before the assignments below, because it clears visible_, key_ and the widget
  // handles of the page being replaced.
  hide();
  canvas_ = canvas;
  visible_ = true;
  key_ = key;
  width_ = width;
  height_ = height;
  // Width 550 gives 1.0; 440 would give 0.8 and is raised to 0.9; 990 would give 1.8 and is held
  // at 1.5. It has to be set, like width_, before the first widget, since fonts and wrap lengths
  // are computed from them.
  scale_ = std::clamp(width / PAGE_WIDTH_AT_SCALE_ONE, 0.9, 1.5);
  buttons_.clear();
  tk::Interp& tcl = host_.interp();

  const tk::Widget frame = tk::create_widget(tcl, tk::WidgetKind::frame,
                                             tk::child_path(canvas, "races"), {"-bg", BG});
  frame_ = frame;
  // The item id is kept because hide() removes the window item from the phone's canvas separately
  // from the frame it shows.
  window_ = canvas.create_item(tk::ItemKind::window, {0.0, 0.0},
                               {"-window", frame.path(), "-anchor", "nw", "-width", width,
                                "-height", height, "-tags", parts::SCREEN_TAG});

  const tk::Widget header = tk::create_widget(tcl, tk::WidgetKind::frame,
                                              tk::child_path(frame, "header"),
                                              {"-bg", BG, "-padx", 12, "-pady", 8});
  tk::pack(header, {"-fill", "x"});
  const tk::Widget title = tk::create_widget(
      tcl, tk::WidgetKind::label, tk::child_path(header, "title"),
      {"-text", "RACES", "-fg", ACCENT, "-bg", BG, "-font",
       tk::font_value(tcl, {"Segoe UI", -font_pixels(23), true})});
  tk::pack(title, {"-side", "left"});
  // The way out stays usable whatever the app is doing.
  const tk::Widget back_button =
      tk::create_widget(tcl, tk::WidgetKind::button, tk::child_path(header, "back"),
                        {"-text", "\u2039", "-bg", CARD, "-fg", INK, "-disabledforeground",
                         core::disabled_label(CARD, INK), "-bd", 0, "-relief", "flat", "-padx", 10,
                         "-highlightthickness", 0, "-font",
                         tk::font_value(tcl, {"Segoe UI", -font_pixels(16), true})});
  // A false answer from back() sends the player to the phone's home page. This button is not made
  // by button(), so it is missing from buttons_ and status() never disables it.
  back_button.set_callback("-command", [this] {
    if (!back()) host_.phone_home();
  });
  tk::pack(back_button, {"-side", "right"});

  // Created empty and filled by the status() call at the end. It sits above the scroller, so
  // messages stay in view while the page scrolls.
  status_label_ = label(frame, "", 10, MUTED);

  const tk::Widget area =
      tk::create_widget(tcl, tk::WidgetKind::frame, tk::child_path(frame, "area"), {"-bg", BG});
  tk::pack(area, {"-fill", "both", "-expand", 1});
  // The requested size of 1 by 1 leaves the real size to the packing, so the canvas does not claim
  // its default size on a small phone.
  const tk::Canvas scroller =
      tk::Canvas::create(tcl, tk::child_path(area, "scroller"),
                         {"-bg", BG, "-highlightthickness", 0, "-width", 1, "-height", 1});
  scroller_ = scroller;
  // Packs itself at the right and sets the scroller's 16-pixel step.
  phone::dark_scrollbar(area, scroller, {std::string(BG), std::string(ACCENT)});
  // Packed after the scrollbar: Tk hands out space in packing order, so the bar keeps its strip
  // when room is short.
  tk::pack(scroller, {"-side", "left", "-fill", "both", "-expand", 1});
  const tk::Widget body = tk::create_widget(tcl, tk::WidgetKind::frame,
                                            tk::child_path(scroller, "body"),
                                            {"-bg", BG, "-padx", 8});
  body_ = body;
  tk::embed_frame(scroller, body);

  // Placed above whichever page follows, so an unresolved request can be retried from each of
  // them.
  saved_cards();
  // The order matters when data is gone: "confirm" without a confirmation falls through to the
  // race detail if one is loaded. The list is drawn only for its own page name.
  if (page_ == "create") {
    creation();
  } else if (page_ == "confirm" && confirmation_) {
    confirmation_card();
  } else if (selected_ && detail_ && page_ != "list") {
    details();
  } else if (page_ == "list") {
    list_page();
  }
  // Needs the finished page: it walks the widgets that exist now, and it must know map_widget_ to
  // leave the wheel to the map.
  bind_scroll(body);
  status();
  return true;
}

// May be called at any time, also twice or after Tk has destroyed the widgets: each step tests its
// handle or existence first. canvas_ is kept for redraw(), and camera_ is kept so that the map's
// view survives a rebuild.
void RacesApp::hide() {
  const tk::Canvas phone = host_.canvas();
  if (phone.exists()) phone.delete_items(std::string(parts::OVERLAY_TAG));
  overlay_key_.reset();
  if (canvas_ && window_ && canvas_->exists()) canvas_->delete_items(*window_);
  if (frame_ && frame_->exists()) frame_->destroy();
  frame_.reset();
  window_.reset();
  key_.reset();
  // From here on the handles are empty, which turns later calls of draw_map(), map_markers() and
  // status() into no-ops until the next show().
  map_widget_.reset();
  map_photo_.reset();
  map_key_.reset();
  markers_key_.reset();
  timer_label_.reset();
  progress_label_.reset();
  course_label_.reset();
  status_label_.reset();
  scroller_.reset();
  body_.reset();
  buttons_.clear();
  visible_ = false;
}

// Shows one message by rank: an error hides progress, and progress hides the offline and account
// notes. With none of these the line is blank. It is also the place where existing buttons follow
// a change of busy_ or availability, so code that changes either has to end up here.
void RacesApp::status() {
  if (!visible_ || !status_label_ || !status_label_->exists()) return;
  std::string text;
  if (!error_.empty()) {
    text = error_;
  } else if (busy_ == "action") {
    text = "Sending race request\u2026";
  } else if (!busy_.empty()) {
    text = "Loading races\u2026";
  } else if (!enabled_) {
    text = "Offline preview";
  } else if (!identity_) {
    text = "Waiting for your account";
  }
  // A damaged journal's text names its folder.
  status_label_->configure({"-text", phone::paths_kept_whole(*status_label_, text), "-fg",
                            error_.empty() ? MUTED : ERROR_INK});
  const bool usable = available() && busy_.empty();
  for (const tk::Widget& widget : buttons_) {
    if (widget.exists()) widget.configure({"-state", usable ? "normal" : "disabled"});
  }
}

// The old rows are dropped at once so that finished races do not stand under the open filter, or
// the reverse, while the new list loads.
void RacesApp::switch_filter() {
  filter_ = filter_ == "open" ? "finished" : "open";
  catalog_.clear();
  ++catalog_serial_;
  refresh();
  redraw();
}

// pending_ is used only when the list of pending actions is empty, so one request does not get two
// cards.
void RacesApp::saved_cards() {
  std::vector<RaceAction> rows = pending_actions_;
  if (rows.empty() && pending_) rows.push_back(*pending_);
  for (const RaceAction& row : rows) {
    const tk::Widget box = card(*body_);
    // Keeps what follows the last slash: a path ending in "/attempts" gives "attempts". Without a
    // slash rfind() returns npos, and adding 1 wraps to 0, so the whole text is kept. An empty
    // path stays empty and is labelled "funding".
    const std::string kind = row.path.substr(row.path.rfind('/') + 1);
    label(box, "Saved race request \u00b7 " + (kind.empty() ? std::string("funding") : kind), 16,
          ACCENT);
    label(box, "This request is unresolved. You can still browse races and abandon an attempt.");
    label(box, row.key, 9, MUTED);
    // The key is captured by value, since `row` is gone when the button is pressed.
    button(box, "Retry saved request", [this, key = row.key] { retry_saved(key); });
  }
}

// show() calls this only while confirmation_ is set, so it is dereferenced without a test.
void RacesApp::confirmation_card() {
  const tk::Widget box = card(*body_);
  label(box, confirmation_->title, 20, ACCENT);
  label(box, confirmation_->message);
  const std::string& path = confirmation_->path;
  // An empty path is a new race and "/attempts" is the purchase of an attempt; both cost coins.
  // Other actions, such as starting or abandoning, get the plain caption.
  const bool payment = path.empty() || path.ends_with("/attempts");
  button(box, payment ? "Confirm payment" : "Confirm", [this] { confirm(); }, true);
  button(box, "Cancel", [this] { back(); });
}

void RacesApp::list_page() {
  const tk::Widget& page = *body_;
  button(page, "Create race", [this] { create(); }, true);
  button(page, "Refresh", [this] { refresh(); });
  button(page, filter_ == "open" ? "Show finished" : "Show open", [this] { switch_filter(); });
  if (catalog_.empty()) {
    label(page,
          attempted_ ? "No races loaded." : "Open Races while connected to load races.", 12,
          MUTED);
  }
  for (std::size_t i = 0; i < catalog_.size(); ++i) {
    const core::Json& race = catalog_[i];
    const tk::Widget box = card(page);
    label(box, shown_member(race, "name", "Race"), 18, INK);
    label(box,
          shown_member(race, "buy_in", "?") + " coins / attempt \u00b7 Pot " +
              shown_member(race, "pot", "?"),
          11, MUTED);
    label(box, text_member(race, "ends_at"), 10, MUTED);
    // Captures the index and not the record, because a reload may replace catalog_ before the
    // click. The bounds test covers a list that has become shorter since.
    button(box, "View race", [this, i] {
      if (i < catalog_.size()) open_race(catalog_[i]);
    });
  }
}

// ---- The race detail page ----

bool RacesApp::race_open() const {
  // Both conditions must hold: the record says "open" and the server's time is before ends_at. A
  // record loaded earlier therefore counts as closed once its time has passed, even if its status
  // still says otherwise.
  if (!detail_ || detail_->value("status", core::Json()) != "open") return false;
  try {
    return server_now() < timestamp(detail_->contains("ends_at") ? (*detail_)["ends_at"]
                                                                 : core::Json());
  } catch (const RaceError&) {
    return false;  // an unreadable closing time counts as closed
  }
}

// Relies on show() having checked selected_ and detail_. `open` and `now` are taken once, so every
// part of the page judges the race by the same moment.
void RacesApp::details() {
  const core::Json& race = *detail_;
  const tk::Widget box = card(*body_);
  const bool open = race_open();
  const double now = clock_.monotonic_seconds();
  label(box, shown_member(race, "name", "Race"), 22, ACCENT);
  if (test_mode_) {
    label(box, "LOCAL TEST \u00b7 No charges or submitted results", 13, ACCENT);
    button(box, "Exit local testing", [this] { stop_local_test(); });
  }
  if (const std::optional<double> tested = test_result(*selected_)) {
    label(box, "Local test time \u00b7 " + duration(*tested), 20, ACCENT);
    label(box, "This session only \u00b7 Not entered in race standings", 10, MUTED);
  }
  // Hidden while an attempt is being run, so a local test cannot be started from this page in the
  // middle of it. A RaceError from the start is turned into a status message here and does not
  // leave the button's callback.
  if (!run_attempt_) {
    button(box, test_mode_ ? "Test course again" : "Test course locally", [this] {
      try {
        test_locally();
      } catch (const RaceError& error) {
        error_ = error.what();
        status();
      }
    }, true);
    label(box, "GPS to start, automatic countdown, checkpoints and timer. No purchase needed.", 10,
          MUTED);
  }
  label(box, text_member(race, "info"));
  label(box, "Pot " + shown_member(race, "pot", "?") + " coins \u00b7 Entry " +
                 shown_member(race, "buy_in", "?") + " coins\n" +
                 replace_underscores(text_member(race, "type")) + " \u00b7 " +
                 shown_member(race, "laps", "1") + " lap(s) \u00b7 Limit " +
                 shown_member(race, "attempt_limit", "?") + " attempts");
  label(box, text_member(race, "status") + " \u00b7 Closes " + text_member(race, "ends_at"), 10,
        MUTED);
  // A race can name its fastest player while no best time can be read from the record; that case
  // asks for patience instead of claiming that nobody has finished.
  const BestTimes best = best_times(race);
  std::string best_text = "No confirmed finishes yet";
  if (best.global) {
    best_text = millis_text(static_cast<double>(*best.global));
  } else if (!text_member(race, "current_fastest_id").empty()) {
    best_text = "Waiting for time from server";
  }
  label(box, "Best time \u00b7 " + best_text, 18, ACCENT);
  if (best.own) label(box, "Your best \u00b7 " + millis_text(static_cast<double>(*best.own)), 12, MUTED);
  button(box, "Refresh race", [this] { refresh(); });
  // Three states share the timer: a run shows its elapsed time, a countdown with a value shows
  // that value, and arming without a value yet shows "Ready at start".
  if (run_ || arming_) {
    std::string timer = "Ready at start";
    if (run_) {
      timer = duration(run_->elapsed(now));
    } else if (countdown_ && countdown_->value()) {
      timer = countdown_text(*countdown_->value());
    }
    timer_label_ = label(box, timer, 32, ACCENT);
    std::string progress = "Running";
    // Arming takes precedence over the run's own state in the progress text.
    if (arming_) {
      progress = "Stay inside the start checkpoint for the countdown.";
    } else if (run_ && run_->finished()) {
      progress = "Finish reached \u00b7 Saving result";
    }
    progress_label_ = label(box, progress, 14, INK);
    button(box, "Navigate to next checkpoint", [this] { navigate(); });
  }
  map_panel(box, false);
  // An absent or malformed list counts as empty, so the rest of the page can still be shown.
  const core::Json attempts = race.contains("attempts") && race["attempts"].is_array()
                                  ? race["attempts"]
                                  : core::Json::array();
  if (open && !run_attempt_ && !test_mode_) {
    button(box, "GPS to start checkpoint", [this] { navigate(); });
    // Only an active attempt hides the purchase; attempts already bought but not started do not.
    // The state is read from "status" and, when that is missing, from "state", as in
    // attempt_row().
    const bool active = std::any_of(attempts.begin(), attempts.end(), [](const core::Json& a) {
      return shown_member(a, "status", text_member(a, "state")) == "active";
    });
    if (!active) {
      button(box, "Buy attempt \u00b7 " + shown_member(race, "buy_in", "?") + " coins",
             [this] { action("buy"); }, true);
    }
  }
  label(box, "Your attempts (" + std::to_string(attempts.size()) + ")", 16, INK);
  if (attempts.empty()) label(box, "No attempts purchased.", 11, MUTED);
  for (const core::Json& attempt : attempts) attempt_row(box, attempt, open);
  if (race.contains("payouts") && race["payouts"].is_array() && !race["payouts"].empty()) {
    label(box, "Payouts", 16, INK);
    for (const core::Json& payout : race["payouts"]) {
      label(box, shown_member(payout, "amount", "?") + " coins \u00b7 " +
                     shown_member(payout, "status", "?"),
            11, INK);
    }
  }
  label(box, "Abandoned attempts are not refunded. No finishers means no payout.", 10, MUTED);
  label(box,
        "Keep Wendral running during an attempt. You can switch phone apps; restarting Wendral "
        "loses the local timer.",
        10, MUTED);
}

// Draws one of two forms. A finish known locally but not yet matched by the race record gets the
// finish card and returns early; every other attempt gets a plain line with the actions its state
// allows.
void RacesApp::attempt_row(const tk::Widget& box, const core::Json& attempt, bool open) {
  const std::string id = row_id(attempt, "attempt");
  const std::string state = shown_member(attempt, "status", text_member(attempt, "state"));
  const auto saved = local_finishes_.find(id);
  const SavedFinish* finish = saved == local_finishes_.end() ? nullptr : &saved->second;
  // Covers the time between crossing the last gate and the finish being saved; it counts only for
  // the attempt this run belongs to.
  const bool local_finish = run_ && run_->finished() && run_attempt_ == id;
  const auto elapsed = attempt.find("elapsed_ms");
  // The type is tested before the value is read, and a negative time does not count as a result.
  const bool integer_time = elapsed != attempt.end() && elapsed->is_number_integer() &&
                            elapsed->get<std::int64_t>() >= 0;
  // With a saved finish the server's time must be identical: 83250 ms against 83250 confirms it,
  // while 83300 keeps the finish card. Without one, a complete state and a valid time are enough.
  const bool confirmed = state == "complete" && integer_time &&
                         (finish == nullptr || finish->elapsed_ms == elapsed->get<std::int64_t>());
  const bool can_abandon = open && (state == "active" || state == "purchased") && !test_mode_;
  // Holds its own copy of the attempt, because detail_ may be replaced before the button is
  // pressed.
  const auto abandon = [this, attempt] { action("abandon", attempt); };
  if ((finish != nullptr || local_finish) && !confirmed) {
    std::string title = "Finish reached";
    // The 0.0 is never shown: without a run this branch is reached only through a saved finish,
    // whose time replaces it below. The saved time also wins over a run's clock: 83250 ms becomes
    // 83.25 seconds.
    double seconds = run_ ? run_->elapsed(clock_.monotonic_seconds()) : 0.0;
    if (finish != nullptr) {
      title = finish->acknowledged ? "Finish acknowledged" : "Finish submitted";
      seconds = static_cast<double>(finish->elapsed_ms) / 1000.0;
    }
    label(box, title + " \u00b7 " + duration(seconds), 16, ACCENT);
    label(box, "Race details have not confirmed this finish yet (server state: " + state + "). " +
                   (finish != nullptr ? "Your original finish request and time are saved."
                                      : "Your local time remains visible while the finish is "
                                        "submitted."),
          11, MUTED);
    if (finish != nullptr && !finish->action.message.empty())
      label(box, finish->action.message, 11, MUTED);
    // Offered only when nothing else is being sent at the time of drawing.
    if (finish != nullptr && busy_.empty() && !test_mode_)
      button(box, "Recheck original finish", [this, id] { recheck_finish(id); });
    if (can_abandon) button(box, "Abandon attempt", abandon);
    return;
  }
  std::string time = "No finish time";
  // Less strict than the confirmation above: any numeric time is shown here, fractions included.
  if (elapsed != attempt.end() && elapsed->is_number()) time = millis_text(elapsed->get<double>());
  label(box, state + " \u00b7 " + time);
  // Needs a bought attempt, an open race and no other run or test, so that only one timer exists
  // at a time.
  if (open && state == "purchased" && !run_attempt_ && !test_mode_)
    button(box, "Start countdown", [this, attempt] { action("start", attempt); }, true);
  if (can_abandon) {
    button(box, "Abandon attempt", abandon);
    // The server counts this attempt as running but no run here belongs to it, so abandoning is
    // the one action offered.
    if (state == "active" && !run_attempt_) {
      label(box, "This attempt has no local timer in this session. Abandon it to start another.",
            11, MUTED);
    }
  }
}

}  // namespace wendral::races
