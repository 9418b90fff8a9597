/*
 * Runs a phone app's panel: it loads data, has the user confirm an operation, sends it and shows
 * the receipt. Requests run on worker threads that touch only copies and the shared event queue;
 * poll() takes their answers on the panel's side and redraws. `busy_` allows one request at a
 * time, and `generation_` makes answers to an earlier identity or a closed panel worthless.
 * `page_` picks what show() builds: "confirm", "receipt" or else the derived panel's content().
 * Changes of state reach the screen through redraw(), which rebuilds the widgets from scratch.
 */
#include "features/feature_panels.h"

#include <cmath>
#include <iterator>

#include "core/colour_contrast.h"
#include "core/json_values.h"
#include "core/worker.h"
#include "phone/dark_scrollbar.h"

namespace wendral::features {
namespace {

constexpr const char* LOAD_FAILED = "Could not load this service. Try again shortly.";
constexpr const char* FONT = "Segoe UI";
constexpr int REVIEW_AFTER_ATTEMPTS = 6;
constexpr int SCROLL_UNITS_PER_NOTCH = 3;

std::string child_path(tk::Interp& interp, const std::string& parent, std::string_view name) {
  // The root's path is "." itself, so it is left out: a child of it is ".name", not "..name".
  return (parent == "." ? "" : parent) + "." + interp.unique_name(name);
}

tk::Obj font(int size, bool bold) { return tk::make_list({FONT, size, bold ? "bold" : "normal"}); }

// "review_required" -> "Review Required".
std::string state_title(std::string state) {
  bool start = true;
  for (char& c : state) {
    // The underscore turns into a space first, so the next test sees a word break. A digit also
    // uses up the word start: "step_2b" becomes "Step 2b".
    if (c == '_') c = ' ';
    if (c == ' ') {
      start = true;
    } else if (start) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      start = false;
    }
  }
  return state;
}

}  // namespace

FeaturePanel::FeaturePanel(host::Host& host, std::string class_name, PanelOptions options)
    : app_(host),
      class_name_(std::move(class_name)),
      enabled_(options.enabled),
      clock_(options.clock) {}

FeaturePanel::~FeaturePanel() = default;

const core::Clock& FeaturePanel::clock() const { return clock_ ? *clock_ : core::system_clock(); }

// Built anew for each use, so a bank ledger that appears or goes between two requests is noticed.
bank::FeatureLedger FeaturePanel::ledger() const {
  if (std::shared_ptr<bank::BankLedger> bank = app_.bank_ledger()) return bank::FeatureLedger(bank);
  return bank::FeatureLedger();
}

// A snapshot of the settings, taken on the panel's side and copied into the request, so a worker
// does not read the host's configuration itself.
bank::BankAccess FeaturePanel::access() const {
  return bank::BankAccess{core::json_object_member(app_.config(), "live_feed"),
                          app_.credential_reader()};
}

// The gate for every request. start() checks it, so code in a request's work may rely on the
// identity being set.
bool FeaturePanel::available() const {
  return enabled_ && identity_.has_value() && !closed_ && !app_.closed() && app_.map_available() &&
         !app_.phone_boot_active();
}

void FeaturePanel::set_identity(const std::optional<api::PlayerIdentity>& identity) {
  // The same identity again keeps the page, the data and a running request.
  if (identity == identity_) return;
  hide();
  identity_ = identity;
  // A request still running for the previous identity cannot be stopped, but its answer now
  // carries an old number and poll() drops it. That answer will therefore not clear `busy_`, so it
  // is cleared here.
  ++generation_;
  busy_ = false;
  data_ = core::Json::object();
  loaded_ = false;
  error_.clear();
  page_ = "list";
  operation_.reset();
  confirmation_.reset();
}

void FeaturePanel::on_open(std::string_view /*page*/) {
  if (!loaded_) refresh();
}

// Returns false, with nothing changed, when a request is running or the panel is unavailable.
// Otherwise the answer arrives through poll().
bool FeaturePanel::start(std::function<RequestResult()> work, std::string kind, bool background) {
  if (busy_ || !available()) return false;
  busy_ = true;
  request_background_ = background;
  request_kind_ = kind;
  error_.clear();
  // The body captures copies and not `this`, so the panel may go while it runs. Both catch clauses
  // turn an error into an event, because an event of this generation is what ends the busy state.
  // A WendralError shows its own text, anything else the general message.
  core::start_thread("wendral-" + class_name_,
                     [events = events_, generation = generation_, kind, work = std::move(work)] {
                       RequestEvent event{generation, kind, std::nullopt, ""};
                       try {
                         event.result = work();
                       } catch (const api::WendralError& error) {
                         event.error = error.what();
                       } catch (...) {
                         event.error = LOAD_FAILED;
                       }
                       const std::lock_guard<std::mutex> hold(events->mutex);
                       events->queue.push_back(std::move(event));
                     });
  // A background request leaves the screen as it is, so buttons may still look enabled; pressing
  // one that starts a request is refused by `busy_`.
  if (!background) redraw();
  return true;
}

bool FeaturePanel::refresh(bool background) {
  // Copied before start() has checked anything, so it may be empty here. The work dereferences it
  // only if start() accepted the request, and then it is set.
  const std::optional<api::PlayerIdentity> identity = identity_;
  const bank::BankAccess request_access = access();
  return start(
      [identity, request_access, kinds = reads()]() -> RequestResult {
        core::Json result = core::Json::object();
        // An error in one kind leaves the loop and discards the kinds already read, so the panel's
        // data is replaced as a whole or not at all.
        for (const std::string& kind : kinds)
          result[kind] = bank::read(request_access, *identity, kind);
        return result;
      },
      "read", background);
}

// Only stores the operation and shows it for approval; nothing is prepared or sent until submit().
bool FeaturePanel::confirm(std::string title, std::string detail, std::string kind,
                           const core::Json& body, std::string resource) {
  if (busy_ || !available()) return false;
  confirmation_ =
      Confirmation{std::move(title), std::move(detail), std::move(kind), body, std::move(resource)};
  page_ = "confirm";
  redraw();
  return true;
}

bool FeaturePanel::submit() {
  if (page_ != "confirm" || !confirmation_ || !available() || busy_) return false;
  const Confirmation held = *confirmation_;
  store::Row row;
  try {
    // The ledger makes the row before anything is sent. Its id is all that run() needs, which is
    // what lets the same request be checked again later.
    row = ledger().prepare(*identity_, held.kind, held.body, held.resource);
  } catch (const bank::PendingAlertPreference& pending) {
    // An operation is already pending: its receipt is shown with the reason, and the new one is
    // dropped unsent.
    operation_ = pending.operation();
    confirmation_.reset();
    page_ = "receipt";
    error_ = pending.what();
    redraw();
    return false;
  } catch (const api::WendralError& error) {
    // The confirmation and its page stay, so the user can press Confirm again or go back.
    error_ = error.what();
    redraw();
    return false;
  }
  operation_ = row;
  confirmation_.reset();
  // Set before run(), whose start() redraws at once and should show the receipt.
  page_ = "receipt";
  return run(row);
}

// Serves both the first sending and "Check saved request". Only the row's id goes to the ledger,
// which supplies the kind, body, key and resource to the sending callback, so a repeat is not put
// together from the panel's current state.
bool FeaturePanel::run(const store::Row& row) {
  const std::optional<api::PlayerIdentity> identity = identity_;
  const bank::BankAccess request_access = access();
  const std::string id = row.get<std::string>("id");
  return start(
      [identity, request_access, id, journal = ledger()]() -> RequestResult {
        return journal.run(*identity, id,
                           [&](const std::string& kind, const core::Json& body,
                               const std::string& key, const std::string& resource) {
                             return bank::send(request_access, *identity, kind, body, key,
                                               resource);
                           });
      },
      "operation", false);
}

// Takes the finished requests and applies them; returns whether the panel changed. The queue is
// emptied under the lock and handled after it, so a worker is not held up by drawing.
bool FeaturePanel::poll() {
  bool changed = false;
  // A vector, unlike a deque, allocates nothing when no event waits, as on most ticks.
  std::vector<RequestEvent> taken;
  // An event of this generation is queued only while its request keeps the panel busy.
  if (busy_) {
    const std::lock_guard<std::mutex> hold(events_->mutex);
    taken.assign(std::make_move_iterator(events_->queue.begin()),
                 std::make_move_iterator(events_->queue.end()));
    events_->queue.clear();
  }
  for (RequestEvent& event : taken) {
    // Skipped without touching `busy_`, which may belong to a newer request.
    if (closed_ || event.generation != generation_) continue;
    busy_ = false;
    error_ = event.error;
    if (!event.error.empty() && event.kind == "read") read_failed();
    if (event.result && !consume_result(event.kind, *event.result)) {  // may change it
      if (event.kind == "read") {
        const core::Json& read = std::get<core::Json>(*event.result);
        // Compared before `data_` is overwritten. The first read counts as changed, because
        // `loaded_` is still false.
        const bool unchanged =
            loaded_ && core::json_equal(visible_state(read), visible_state(data_));
        data_ = read;
        loaded_ = true;
        consume();
        // A background read that shows nothing new leaves the widgets alone, which keeps the
        // scroll position. The data itself has been taken over and consume() has run.
        if (unchanged && request_background_) continue;
      } else {
        operation_ = std::get<store::Row>(*event.result);
        page_ = "receipt";
        // The operation may have changed what the list shows, so back() or the next opening reads
        // it again.
        loaded_ = false;
      }
    }
    changed = true;
  }
  if (changed) redraw();
  // Runs on each poll, even without an event, because the countdown moves with the clock.
  if (visible_) update_retry_button();
  return changed;
}

void FeaturePanel::update_retry_button() {
  if (!visible_ || !retry_button_ || !retry_row_) return;
  double not_before = 0.0;
  if (retry_row_->has("not_before") && !(*retry_row_)["not_before"].is_null())
    not_before = (*retry_row_)["not_before"].real();
  // Rounded up so that the button does not open early: with `not_before` 130 and the clock at
  // 125.4, 4.6 becomes "5s". A row without `not_before` counts as 0 and gives no wait.
  const double remaining = std::max(0.0, std::ceil(not_before - clock().wall_seconds()));
  std::string text = "Check saved request";
  if (busy_) {
    text = "Checking\u2026";
  } else if (remaining > 0) {
    text = "Check again in " + std::to_string(static_cast<long long>(remaining)) + "s";
  }
  const std::string state = !busy_ && remaining == 0 && available() ? "normal" : "disabled";
  // Configures the button only when its text or state differs, as this runs on every poll.
  if (retry_button_->cget("-text").to_string() != text ||
      retry_button_->cget("-state").to_string() != state)
    retry_button_->configure({"-text", text, "-state", state});
}

bool FeaturePanel::back() {
  // Reports the press as handled but stays put, so a page is not left while its request runs.
  if (busy_) return true;
  if (page_ == "list") {
    app_.phone_home();
    return true;
  }
  page_ = "list";
  confirmation_.reset();
  error_.clear();
  redraw();
  if (!loaded_) refresh();
  return true;
}

host::AppActivity FeaturePanel::activity() const {
  host::AppActivity activity;
  activity.actor = this;
  activity.busy = busy_;
  activity.error = error_;
  activity.generation = static_cast<long long>(generation_);
  activity.request_background = request_background_;
  activity.request_kind = request_kind_;
  return activity;
}

// Acts only when the receipt held here is the named operation; a notice about another one leaves
// the panel alone.
void FeaturePanel::clear_notice(std::string_view operation_id) {
  if (!operation_ || !operation_->has("id") || (*operation_)["id"].is_null() ||
      (*operation_)["id"].text() != operation_id)
    return;
  operation_.reset();
  page_ = "list";
  loaded_ = false;
  error_.clear();
  redraw();
}

// ---- Screen ----

bool FeaturePanel::show(const tk::Canvas& canvas, int width, int height) {
  const Key key{width, height, page_};
  // Already on screen with this size and page, so nothing is rebuilt. Changed data does not alter
  // the key, which is why redraw() clears it first.
  if (visible_ && key_ == key) return true;
  hide();
  canvas_ = canvas;
  width_ = width;
  height_ = height;
  key_ = key;
  // Set before the widgets are built, because update_retry_button(), called while a receipt is
  // built, does nothing on a hidden panel.
  visible_ = true;
  tk::Interp& tcl = interp();

  const tk::Widget frame = tk::create_widget(
      tcl, tk::WidgetKind::frame, child_path(tcl, canvas.path(), "feature"), {"-background", BG});
  frame_ = frame;
  window_ = canvas.create_item(tk::ItemKind::window, {0.0, 0.0},
                               {"-window", frame.path(), "-anchor", "nw", "-width", width,
                                "-height", height, "-tags", "phone_feature"});

  const tk::Widget header =
      tk::create_widget(tcl, tk::WidgetKind::frame, child_path(tcl, frame.path(), "header"),
                        {"-background", CARD, "-padx", 12, "-pady", 10, "-borderwidth", 0});
  tk::pack(header, {"-fill", "x"});
  const tk::Widget heading = label(header, title(), width < 300 ? 16 : 20, accent(), true);
  heading.configure({"-wraplength", std::max(100, width - 28)});

  const tk::Widget tools =
      tk::create_widget(tcl, tk::WidgetKind::frame, child_path(tcl, frame.path(), "tools"),
                        {"-background", BG, "-padx", 10});
  tk::pack(tools, {"-fill", "x"});
  button(
      tools, "Back", [this] { back(); }, false, "left");
  button(
      tools, "Refresh", [this] { refresh(); }, false, "right");

  if (!error_.empty()) label(frame, error_, 10, ERROR_INK);
  if (busy_) label(frame, "Connecting\u2026", 10, MUTED);
  if (!enabled_) label(frame, "Offline preview", 10, MUTED);

  const tk::Widget holder = tk::create_widget(
      tcl, tk::WidgetKind::frame, child_path(tcl, frame.path(), "holder"), {"-background", BG});
  tk::pack(holder, {"-fill", "both", "-expand", 1});
  const std::string scroller = child_path(tcl, holder.path(), "scroller");
  const phone::ScrolledBody scrolled = phone::scrolled_body(
      holder, scroller, child_path(tcl, scroller, "body"), BG, {"-padx", 10, "-pady", 6});
  scroller_ = scrolled.canvas;
  body_ = scrolled.body;

  // A page whose confirmation or operation is gone falls through to the ordinary content.
  if (page_ == "confirm" && confirmation_) {
    const tk::Widget box = card();
    label(box, confirmation_->title, 17, INK, true);
    label(box, confirmation_->detail);
    button(
        box, "Confirm", [this] { submit(); }, true);
    button(box, "Cancel", [this] { back(); });
  } else if (page_ == "receipt" && operation_) {
    build_receipt(*operation_);
  } else {
    content();
  }
  // Last, since it walks the children that exist at this moment; a widget added later would not
  // scroll the panel.
  bind_wheel(frame);
  return true;
}

void FeaturePanel::build_receipt(const store::Row& row) {
  const tk::Widget box = card();
  // A derived panel that draws the whole receipt itself returns true, and then the default text,
  // the retry button and receipt_actions() are all left out.
  if (receipt_content(box, row)) return;
  const std::string state = row.get<std::string>("state");
  label(box, state_title(state), 18, INK, true);
  label(box, row.get<std::string>("message"));
  label(box, "Request reference\n" + row.get<std::string>("id"), 9, MUTED);
  if (state != "completed" && state != "rejected") {
    // With "review_required", or from the sixth attempt on, the user is sent to staff instead of
    // being offered another check. Completed and rejected requests get neither.
    if (state == "review_required" || row.get<std::int64_t>("attempts") >= REVIEW_AFTER_ATTEMPTS) {
      label(box,
            "Contact staff with this reference, then use Coffra History to check the original "
            "request after review.",
            10, MUTED);
    } else {
      // Kept so that update_retry_button() can read the row's `not_before` on later polls. The
      // button's command holds a copy of its own.
      retry_row_ = row;
      retry_button_ = button(
          box, "Check saved request", [this, row] { run(row); }, true);
      update_retry_button();
    }
  }
  button(box, "Open Coffra history", [this] {
    if (app_.open_phone_app("bank")) app_.select_bank_section("history");
  });
  receipt_actions(box, row);
}

// Removes the widgets but keeps the page, the data and `canvas_`, so the panel can be shown again
// where it was. The exists() checks cover a window that Tk has already destroyed along with its
// parent.
void FeaturePanel::hide() {
  retry_button_.reset();
  retry_row_.reset();
  if (frame_ && frame_->exists()) frame_->destroy();
  if (canvas_ && window_ && canvas_->exists()) canvas_->delete_items(*window_);
  frame_.reset();
  window_.reset();
  key_.reset();
  body_.reset();
  scroller_.reset();
  visible_ = false;
}

// Does nothing while hidden; the next show() builds from the current state anyway.
void FeaturePanel::redraw() {
  if (!visible_ || !canvas_) return;
  key_.reset();
  show(*canvas_, width_, height_);
}

// Final: available() stays false from here on, so no new request starts, and the raised generation
// voids one still running.
void FeaturePanel::close() {
  closed_ = true;
  ++generation_;
  hide();
}

tk::Widget FeaturePanel::card() {
  tk::Interp& tcl = interp();
  // The parent is the scrolled body, which exists only once show() has created it, so cards belong
  // in content() and the receipt code.
  const tk::Widget box =
      tk::create_widget(tcl, tk::WidgetKind::frame, child_path(tcl, body_->path(), "card"),
                        {"-background", CARD, "-padx", 12, "-pady", 10, "-highlightthickness", 1,
                         "-highlightbackground", CARD_BORDER, "-highlightcolor", CARD_BORDER});
  tk::pack(box, {"-fill", "x", "-pady", 5});
  return box;
}

tk::Widget FeaturePanel::label(const tk::Widget& parent, const std::string& text, int size,
                               const std::string& color, bool bold) {
  tk::Interp& tcl = interp();
  // Takes the parent's background, so the same call fits a card or the bare panel. Text wraps at
  // `width_` less 65 and at no less than 100: a width of 320 gives 255.
  const tk::Widget widget =
      tk::create_widget(tcl, tk::WidgetKind::label, child_path(tcl, parent.path(), "label"),
                        {"-text", text, "-background", parent.cget("-background"), "-foreground",
                         color, "-font", font(size, bold), "-anchor", "w", "-justify", "left",
                         "-wraplength", std::max(100, width_ - 65)});
  tk::pack(widget, {"-fill", "x", "-pady", 4, "-padx", 2});
  return widget;
}

// A button made while a request runs is disabled whatever `enabled` says. The redraw that follows
// the answer makes it anew in its proper state.
tk::Widget FeaturePanel::button(const tk::Widget& parent, const std::string& text,
                                std::function<void()> command, bool primary,
                                const std::optional<std::string>& side, bool enabled) {
  tk::Interp& tcl = interp();
  const std::string colour = accent();
  const tk::Widget widget =
      tk::create_widget(tcl, tk::WidgetKind::button, child_path(tcl, parent.path(), "button"),
                        {"-text",
                         text,
                         "-background",
                         primary ? colour : std::string(PLAIN_BUTTON),
                         "-foreground",
                         primary ? BG : INK,
                         "-relief",
                         "flat",
                         "-borderwidth",
                         0,
                         "-highlightthickness",
                         0,
                         "-padx",
                         7,
                         "-pady",
                         8,
                         "-font",
                         font(10, true),
                         "-wraplength",
                         std::max(100, width_ - 65),
                         "-cursor",
                         "hand2",
                         "-state",
                         enabled && !busy_ ? "normal" : "disabled"});
  widget.configure({"-disabledforeground", primary ? core::disabled_label(colour, BG)
                                                   : core::disabled_label(PLAIN_BUTTON, INK)});
  widget.set_callback("-command", std::move(command));
  // Without a side, pack stacks buttons from the top; with one they share a row, as "Back" and
  // "Refresh" do.
  tk::Args packing = {"-fill", "x", "-pady", 4};
  if (side) {
    packing.push_back("-side");
    packing.push_back(*side);
  }
  tk::pack(widget, packing);
  return widget;
}

// The text lives in the Tcl variable named by `variable`, not in the widget, so what was typed
// survives a redraw that destroys the entry.
tk::Widget FeaturePanel::entry(const tk::Widget& parent, const std::string& variable) {
  tk::Interp& tcl = interp();
  const tk::Widget widget = tk::create_widget(
      tcl, tk::WidgetKind::entry, child_path(tcl, parent.path(), "entry"),
      {"-textvariable", variable, "-background", BG, "-foreground", INK, "-insertbackground", INK,
       "-font", font(12, false), "-relief", "flat", "-width", 1});
  tk::pack(widget, {"-fill", "x", "-ipady", 8, "-pady", 4});
  return widget;
}

// Tk does not pass an event from a child on to its enclosing frame, so every widget below this one
// needs its own binding.
void FeaturePanel::bind_wheel(const tk::Widget& widget) {
  widget.bind("<MouseWheel>", [this](const tk::Event& event) { return wheel(event); });
  for (const tk::Obj& child : interp().call({"winfo", "children", widget.path()}).to_list())
    bind_wheel(tk::Widget(interp(), child.to_string()));
}

tk::Flow FeaturePanel::wheel(const tk::Event& event) {
  if (visible_ && scroller_ && scroller_->exists()) {
    // Exact division, truncated toward zero: 60 scrolls nothing.
    const int notches = event.delta / 120;
    // Tk scrolls down for positive units, the wheel's delta is positive going up, hence the minus:
    // a delta of -240 is -2 notches and scrolls 6 units down.
    scroller_->call({"yview", "scroll", -notches * SCROLL_UNITS_PER_NOTCH, "units"});
  }
  return tk::Flow::stop;
}

}  // namespace wendral::features
