/*
 * Runs the taxi app's pages on the phone canvas: a searchable list, a fare confirmation and a
 * booking receipt. A catalog answer or a search edit rebuilds the cards; a card's button leads
 * through select to the confirm page, and book starts the order whose answer poll collects. show
 * rebuilds the widgets only when its key changes and otherwise just refreshes status text and
 * button states. Both the list and the booking checks go through visible_catalog, so a locked
 * destination can be neither seen nor ordered.
 */
#include "shop/taxis_app.h"

#include <cmath>
#include <filesystem>

#include "core/colour_contrast.h"
#include "core/json_values.h"
#include "core/numbers.h"
#include "core/unicode_text.h"
#include "map/coordinates.h"
#include "phone/dark_scrollbar.h"
#include "phone/phone_text_size.h"
#include "shop/purchase_history.h"
#include "shop/purchase_ui.h"
#include "store/store_error.h"
#include "tk/fonts.h"

namespace wendral::shop {
namespace {

// The marker keeps "nothing selected" apart from a taxi whose key is an empty string.
std::string cache_key(const std::optional<Taxi>& taxi) { return taxi ? taxi->key : "\x01"; }

// The strip under the header keeps its size at every scale.
constexpr int CHECKER_HEIGHT = 12;
constexpr int CHECKER_CELL_WIDTH = 8;
// Two rows of 6 fill the strip's height of 12; change these constants together.
constexpr int CHECKER_CELL_HEIGHT = 6;
constexpr const char* SEARCH_RING = "#514515";  // the search field's ring while unfocused

constexpr PageStatusTexts STATUS_TEXTS{.ordering = "Booking your taxi\u2026",
                                       .loading = "Loading destinations\u2026",
                                       .confirm = "Confirm your fare",
                                       .receipt = "Booking response"};

}  // namespace

TaxisApp::TaxisApp(host::Host& host, TaxisAppOptions options)
    : ShopPage(host,
               Flow(host, BUY_TAXI, "phone-taxis-", "Could not contact the taxi service.",
                    buy_taxi),
               "book"),
      options_(std::move(options)),
      discoveries_(options_.discoveries_path),
      search_(host.interp(), "", "wendral_taxi_search") {
  // The trace fires on every write to the variable, whether typed in the entry or made by
  // set_search, so both refilter the list.
  search_trace_.emplace(
      host_.interp().trace_writes(search_.name(), [this](const tk::Obj&) { filter_changed(); }));
}

std::string TaxisApp::search_text() const { return search_.get(); }

void TaxisApp::set_search(const std::string& text) { search_.set(text); }

// Gates select, book and the state of the buttons. The host's part can change at any time, so
// callers ask again at each action instead of keeping the answer.
bool TaxisApp::available() const {
  return !closed_ && options_.enabled && identity_.has_value() && !host_.closed() &&
         host_.map_available() && !host_.phone_boot_active();
}

// Reloads the account's discoveries and returns the catalog without the hidden taxis it has not
// found. With `discover` set, a search that equals a hidden key after normalizing unlocks it: "Old
// Town" unlocks "old_town", while "old" does not. Only list_cards passes the flag, so counting or
// checking destinations records nothing.
std::vector<Taxi> TaxisApp::visible_catalog(bool discover) {
  try {
    discovered_ = discoveries_.load(identity_);
    const std::string typed = normalized(search_text());
    if (discover && identity_ && available() && host_.phone_app() == app_id() && !typed.empty()) {
      for (const Taxi& taxi : catalog_) {
        if (taxi.hidden() && !discovered_.contains(taxi.key) && normalized(taxi.key) == typed) {
          discoveries_.discover(*identity_, taxi.key);
          // Added to the set in memory as well, so the new find is already in the list returned by
          // this call.
          discovered_.insert(taxi.key);
        }
      }
    }
  } catch (const std::exception&) {
    // Store, file-system and Steam ID failures alike: hidden destinations stay locked.
    error_ = std::string(DISCOVERIES_UNREADABLE);
    // Drops keys that were loaded before the failure too, so a partly successful pass shows no
    // hidden taxi.
    discovered_.clear();
  }
  std::vector<Taxi> visible;
  for (const Taxi& taxi : catalog_) {
    if (!taxi.hidden() || discovered_.contains(taxi.key)) visible.push_back(taxi);
  }
  return visible;
}

bool TaxisApp::refresh() {
  if (page_ != "browse") return false;
  return load_catalog();
}

bool TaxisApp::load_catalog() {
  // Read here and captured by value, so the request's function does not touch the page object.
  const bool premium = fetch_premium();
  if (!start("list", flow_.catalog_work(config_, [premium](const core::Json& config,
                                                         const api::CredentialReader& credentials) {
        return fetch_taxis(config, credentials, premium);
      }))) {
    return false;
  }
  // Set only once the request has started: a refused start leaves start_first_load free to try at
  // the next rebuild, while a started one is not repeated automatically, even if it fails.
  attempted_ = true;
  refresh_status();
  return true;
}

void TaxisApp::start_first_load() {
  if (options_.enabled && identity_ && !attempted_ && !busy()) refresh();
}

bool TaxisApp::select(const Taxi& taxi) {
  if (busy() || !available() || host_.phone_app() != app_id()) return false;
  const std::vector<Taxi> visible = visible_catalog();
  // Compares whole records, not just keys. A card drawn at 500 coins is refused once the catalog
  // lists that taxi at 600, so the user cannot go on with an outdated fare.
  if (std::find(visible.begin(), visible.end(), taxi) == visible.end()) return false;
  return review(taxi);
}

// Repeats the checks of select, because the catalog, the discoveries or the host may have changed
// while the confirm page was open. The order names the taxi by its key, and the equality test ties
// that key to the fare on screen.
bool TaxisApp::book() {
  if (page_ != "confirm" || busy() || host_.phone_app() != app_id() || !selected_) return false;
  const std::vector<Taxi> visible = visible_catalog();
  if (std::find(visible.begin(), visible.end(), *selected_) == visible.end()) return false;
  if (!available() || !start_order(selected_->key, std::nullopt)) return false;
  refresh_status();
  return true;
}

// Gives up a pending booking in the journal, then returns to the list. The journal comes first: if
// it refuses, the receipt stays open with its retry button and the status line gets the error.
bool TaxisApp::dismiss_purchase() {
  if (busy() || !receipt_ || !receipt_->pending || !identity_) return false;
  const PurchaseCoordinator* journal = host_.purchases();
  if (journal == nullptr) return false;
  try {
    journal->dismiss_taxi(*identity_, receipt_->transaction_key);
  } catch (const PurchaseError& failure) {
    error_ = failure.what();
    refresh_status();
    return false;
  }
  back();
  return true;
}

bool TaxisApp::poll() {
  // An answer that counts is queued only while its request is in flight.
  const bool changed = busy() && take_answers();
  // Runs even when no answer came, since the host's availability can change without one and the
  // buttons must follow it.
  if (visible_) refresh_status();
  return changed;
}

void TaxisApp::catalog_answered() {
  // On the other pages there is no list to redraw; the new catalog appears when the browse page is
  // next built.
  if (visible_ && page_ == "browse") list_cards();
}

bool TaxisApp::back() {
  // A booking in flight must not be left for the list, so back sends the phone home and does not
  // change the page here.
  if (busy() == "book") {
    host_.phone_home();
    return true;
  }
  if (page_ == "confirm" || page_ == "receipt") {
    browse();
    return true;
  }
  return false;  // the host goes home
}

void TaxisApp::start_over() {
  set_search("");
  // Without a key the next show cannot match, so it builds the page afresh.
  key_.reset();
}

// The shared page texts come first; the destination count is the fallback. Counting goes through
// visible_catalog, which updates discovered_ and may set error_, hence the cast in this const
// method.
std::string TaxisApp::status_text() const {
  if (std::optional<std::string> text = page_status(STATUS_TEXTS, options_.enabled)) return *text;
  return "Where to?  \u00b7  " +
         std::to_string(const_cast<TaxisApp*>(this)->visible_catalog().size()) + " destinations";
}

// Sends Tk only the options whose current text differs. Polling calls this over and over, and
// unchanged labels and buttons then cost a read but no redraw.
void TaxisApp::configure_changed(const tk::Widget& widget,
                                 const std::vector<std::pair<std::string, std::string>>& options) {
  tk::Args changed;
  for (const auto& [name, value] : options) {
    if (widget.cget(name).to_string() == value) continue;
    changed.emplace_back(name);
    changed.emplace_back(value);
  }
  if (!changed.empty()) widget.configure(changed);
}

bool TaxisApp::refresh_status_line() {
  if (!visible_ || !status_label_ || !status_label_->exists()) return false;
  const TaxiPalette& colours = palette();
  configure_changed(*status_label_,
                    {{"-text", status_text()},
                     {"-fg", (!error_.empty() || busy()) ? colours.accent : colours.muted}});
  return true;
}

std::string TaxisApp::control_state() const {
  return available() && !busy() ? "normal" : "disabled";
}

// Brings the mounted page's text and buttons up to date without rebuilding them. It stops when the
// status label is gone, and each button is tested with exists() because its widget may have been
// destroyed while the handle remains.
void TaxisApp::refresh_status() {
  if (!refresh_status_line()) return;
  const std::string state = control_state();
  if (page_ == "browse") {
    if (refresh_button_ && refresh_button_->exists())
      configure_changed(*refresh_button_, {{"-state", state}});
    for (const tk::Widget& card : card_buttons_) {
      if (card.exists()) configure_changed(card, {{"-state", state}});
    }
  } else if (page_ == "receipt") {
    if (receipt_ && receipt_->pending && key_ && retry_button_ && retry_button_->exists()) {
      configure_changed(*retry_button_, {{"-state", state}});
    }
  } else if (page_ == "confirm" && book_button_ && book_button_->exists() && selected_) {
    // During a booking the label reads "Booking…"; afterwards the fare text returns, such as "Pay
    // 12.5 coins · Book taxi". That text must match the one booking_card starts with, or the first
    // refresh would rewrite it.
    configure_changed(*book_button_, {{"-state", state},
                                      {"-text", busy() == "book" ? std::string("Booking\u2026")
                                                                : "Pay " + selected_->fare() +
                                                                      " coins \u00b7 Book taxi"}});
  }
}

void TaxisApp::restore_list_position() {
  if (!scroller_ || !scroller_->exists()) return;
  if (scroll_ > 0) {
    // A new list has no height until Tk has laid it out, and a view cannot move before that.
    host_.interp().update_idletasks();
    if (const std::optional<tk::BBox> box = scroller_->bbox("all")) {
      scroller_->set_scrollregion(box->x1, box->y1, box->x2, box->y2);
    }
  }
  // The position is a fraction of the full height, so 0 means the top and needs no layout pass
  // beforehand.
  scroller_->call({"yview", "moveto", scroll_});
}

// Takes the page down and forgets its widgets; it does nothing harmful when no page is mounted.
// The scroll position is saved first because destroying the frame destroys the scroller with it.
// Clearing the key forces the next show to rebuild.
void TaxisApp::hide() {
  save_list_position();
  if (canvas_ && canvas_->exists()) canvas_->delete_items("phone_" + app_id());
  if (frame_ && frame_->exists()) frame_->destroy();
  frame_.reset();
  status_label_.reset();
  refresh_button_.reset();
  book_button_.reset();
  retry_button_.reset();
  scroller_.reset();
  body_.reset();
  card_buttons_.clear();
  key_.reset();
  mounted_page_.clear();
  visible_ = false;
}

std::string TaxisApp::child_path(const std::string& name) {
  // Needs a mounted frame. The counter runs on across rebuilds and is shared with the labels and
  // buttons, so a generated path does not repeat.
  return frame_->path() + "." + name + std::to_string(++next_child_);
}

void TaxisApp::layout(int width, int height) {
  // The tighter of the two dimensions decides, within 0.9 to 1.65. For 600 by 700, 600/430 is
  // about 1.40 and 700/560 is 1.25, so the scale is 1.25, the padding 15, and two columns share a
  // content width of 570.
  scale_ = std::max(0.9, std::min({1.65, width / 430.0, height / 560.0}));
  pad_ = scaled(12);
  columns_ = width >= 540 ? 2 : 1;
  content_width_ = width - 2 * pad_;
}

// Sizes at 100 %: the host's text-size pass rescales every font on the phone canvas afterwards,
// so scaling here as well would apply the setting twice.
int TaxisApp::scaled(double size) const {
  // Halves go to the even neighbour: 10 at scale 1.25 is 12.5 and gives 12.
  return static_cast<int>(core::round_half_even(size * scale_));
}

tk::Widget TaxisApp::label(const tk::Widget& parent, const std::string& text, double size,
                           const std::string& colour, bool bold, double wrap, bool serif) const {
  const std::string path = parent.path() + ".l" + std::to_string(next_child_++);
  // The background is copied from the parent, so a label blends into a header, card or page alike.
  // The negative font size makes Tk read it as pixels rather than points, and a wrap of 0 selects
  // the default width.
  return tk::create_widget(
      host_.interp(), tk::WidgetKind::label, path,
      {"-text", text, "-bg", parent.cget("-bg"), "-fg", colour, "-anchor", "w", "-justify", "left",
       "-font",
       tk::font_value(host_.interp(), {serif ? "Georgia" : "Segoe UI", -scaled(size), bold}),
       "-wraplength", wrap > 0 ? wrap : double(default_wrap())});
}

tk::Widget TaxisApp::make_button(const tk::Widget& parent, const std::string& text,
                                 std::function<void()> command, const ButtonStyle& style) {
  const std::string path = parent.path() + ".b" + std::to_string(next_child_++);
  tk::Widget made =
      tk::create_widget(host_.interp(), tk::WidgetKind::button, path,
                        {"-text",
                         text,
                         "-bg",
                         style.bg,
                         "-fg",
                         style.fg,
                         "-activebackground",
                         style.active_bg,
                         "-activeforeground",
                         style.active_fg,
                         "-disabledforeground",
                         style.disabled_fg,
                         "-bd",
                         0,
                         "-relief",
                         "flat",
                         "-highlightthickness",
                         0,
                         "-padx",
                         style.padx,
                         "-pady",
                         style.pady,
                         "-cursor",
                         "hand2",
                         "-font",
                         tk::font_value(host_.interp(), {"Segoe UI", -style.font_px, true}),
                         "-wraplength",
                         style.wrap});
  made.set_callback("-command", [command = std::move(command)] { command(); });
  return made;
}

tk::Widget TaxisApp::button(const tk::Widget& parent, const std::string& text,
                            std::function<void()> command, bool primary) {
  const TaxiPalette& colours = palette();
  const std::string& fg = primary ? colours.bg : colours.white;
  // The disabled text colour is derived from this button's own background and label colour, so
  // primary and secondary buttons each get a matching one. The wrap suits a full-width button;
  // callers that place one in a narrower card override it.
  return make_button(
      parent, text, std::move(command),
      {.bg = primary ? colours.accent : colours.secondary,
       .fg = fg,
       .active_bg = primary ? colours.pressed_primary : colours.pressed_secondary,
       .active_fg = fg,
       .disabled_fg = core::disabled_label(primary ? colours.accent : colours.secondary, fg),
       .padx = pad_,
       .pady = scaled(10),
       .font_px = scaled(11),
       .wrap = double(content_width_ - 30)});
}

// Creates the scrolling area and sets scroller_ and body_. It must run before list_cards and
// booking_card, which put their widgets into body_, and before bind_scroll, which does nothing
// without a scroller.
void TaxisApp::build_scroller() {
  const TaxiPalette& colours = palette();
  tk::Widget holder = tk::create_widget(host_.interp(), tk::WidgetKind::frame, child_path("list"),
                                        {"-bg", colours.bg});
  tk::pack(holder, {"-fill", "both", "-expand", 1, "-padx", list_inset()});
  const phone::ScrolledBody scrolled =
      phone::scrolled_body(holder, holder.path() + ".canvas", holder.path() + ".canvas.body",
                           colours.bg, {}, {colours.bg, colours.accent});
  scroller_ = scrolled.canvas;
  body_ = scrolled.body;
}

void TaxisApp::bind_scroll(const tk::Widget& widget) {
  if (scroller_) tk::scroll_on_wheel(widget, *scroller_, 1, {"Entry"});
}

void TaxisApp::build_header() {
  const TaxiPalette& colours = palette();
  tk::Widget header =
      tk::create_widget(host_.interp(), tk::WidgetKind::frame, child_path("header"),
                        {"-bg", colours.accent, "-padx", pad_, "-pady", scaled(10)});
  tk::pack(header, {"-fill", "x"});
  tk::pack(label(header, "TAXI", 34, colours.bg, true), {"-side", "left"});
  tk::pack(label(header, "GVL\nCAB CO.", 10, colours.bg, true), {"-side", "right"});
  // Cells up to the column that reaches past the right edge, at any width.
  tk::Canvas strip(host_.interp(), child_path("checker"));
  tk::create_widget(host_.interp(), tk::WidgetKind::canvas, strip.path(),
                    {"-bg", colours.accent, "-highlightthickness", 0, "-height", CHECKER_HEIGHT,
                     "-width", width_});
  // The inclusive bound adds the cell that crosses the edge: at width 430, 430 / 8 is 53, and
  // column 53 covers 424 to 432.
  for (int column = 0; column <= width_ / CHECKER_CELL_WIDTH; ++column) {
    for (int row = 0; row < 2; ++row) {
      // Only cells with an even sum are drawn; the strip's accent background shows through as the
      // others.
      if ((column + row) % 2 != 0) continue;
      strip.create_item(
          tk::ItemKind::rectangle,
          {double(column * CHECKER_CELL_WIDTH), double(row * CHECKER_CELL_HEIGHT),
           double((column + 1) * CHECKER_CELL_WIDTH), double((row + 1) * CHECKER_CELL_HEIGHT)},
          {"-fill", colours.bg, "-outline", "", "-tags", std::vector<std::string>{"checker"}});
    }
  }
  tk::pack(strip, {"-fill", "x"});
}

void TaxisApp::build_status_line() {
  // Starts empty; the refresh_status calls made while the page is being built fill it in.
  status_label_ = label(*frame_, "", 9, palette().muted, false, content_width_);
  tk::pack(*status_label_, {"-fill", "x", "-padx", pad_, "-pady", "7 4"});
}

void TaxisApp::build_browse_controls() {
  const TaxiPalette& colours = palette();
  tk::Widget row = tk::create_widget(host_.interp(), tk::WidgetKind::frame, child_path("search"),
                                     {"-bg", colours.bg});
  tk::pack(row, {"-fill", "x", "-padx", pad_, "-pady", "0 8"});
  refresh_button_ = button(row, "\u21bb", [this] { refresh(); });
  // Packed before the entry so that it keeps its place at the right; the entry then expands into
  // what is left. The entry's own width of 1 keeps it from demanding more room than a narrow phone
  // has.
  tk::pack(*refresh_button_, {"-side", "right", "-padx", "6 0"});
  tk::Widget entry =
      tk::create_widget(host_.interp(), tk::WidgetKind::entry, row.path() + ".entry",
                        {"-textvariable",
                         search_.name(),
                         "-bg",
                         colours.card,
                         "-fg",
                         colours.white,
                         "-insertbackground",
                         colours.accent,
                         "-relief",
                         "flat",
                         "-highlightthickness",
                         1,
                         "-highlightcolor",
                         colours.accent,
                         "-highlightbackground",
                         SEARCH_RING,
                         "-width",
                         1,
                         "-font",
                         tk::font_value(host_.interp(), {"Segoe UI", -scaled(12), false})});
  tk::pack(entry, {"-side", "left", "-fill", "x", "-expand", 1, "-ipady", scaled(9)});
}

void TaxisApp::filter_changed() {
  // Also runs while the app is hidden, for example when start_over empties the search; list_cards
  // then returns at once because there is no body.
  list_from_top([this] { list_cards(); });
}

// Rebuilds every card from the current catalog and search text. The old children have to go first,
// because the new cards reuse their paths (".card0", ".card1") and Tk refuses a path that is in
// use.
void TaxisApp::list_cards() {
  if (!body_ || !body_->exists()) return;
  const TaxiPalette& colours = palette();
  for (const std::string& child :
       tk::winfo(host_.interp(), "children", body_->path()).to_string_list()) {
    tk::destroy(host_.interp(), child);
  }
  for (int c = 0; c < 2; ++c) {
    // A column outside the layout leaves the group, else it would take an equal share.
    host_.interp().call({"grid", "columnconfigure", body_->path(), c, "-weight",
                         c < columns_ ? 1 : 0, "-uniform", c < columns_ ? "taxis" : ""});
  }
  // Milder than the unlocking match: underscores stay as typed. The text searched holds both name
  // and key, so "old town" and "old_town" each find the taxi with the key "old_town", and a role
  // name finds the taxis that list it.
  const std::string typed = core::case_fold(core::strip(search_text()));
  std::vector<Taxi> shown;
  for (const Taxi& taxi : visible_catalog(true)) {
    const std::string haystack = core::case_fold(taxi.name() + " " + taxi.key + " " + taxi.roles);
    if (typed.empty() || haystack.find(typed) != std::string::npos) shown.push_back(taxi);
  }
  card_buttons_.clear();
  // With a content width of 570, two columns and padding 15, a card gets (570 - 12) / 2 = 279, its
  // text wraps at 279 - 30 = 249 and its button at 279 - 60 = 219. The floors of 90 and 80 keep
  // narrow layouts legible.
  const double card_width = (content_width_ - 12) / double(columns_);
  if (shown.empty()) {
    // Tells three cases apart: the search filtered everything out, the loaded catalog has nothing
    // to show, or no catalog has been loaded yet.
    const std::string text = !visible_catalog().empty() ? "No matching destinations."
                             : loaded_                  ? "No destinations available."
                                                        : "Your destinations will appear here.";
    tk::grid(label(*body_, text, 12, colours.muted, false, content_width_ - 12),
             {"-row", 0, "-column", 0, "-columnspan", columns_, "-sticky", "ew", "-padx", 6,
              "-pady", 16});
  }
  const double text_wrap = std::max(90.0, card_width - 2 * pad_);
  int index = 0;
  for (const Taxi& taxi : shown) {
    tk::Widget card = tk::create_widget(
        host_.interp(), tk::WidgetKind::frame, body_->path() + ".card" + std::to_string(index),
        {"-bg", colours.card, "-padx", pad_, "-pady", pad_, "-highlightthickness", 1,
         "-highlightbackground", colours.card_border, "-highlightcolor", colours.card_border});
    // Cards fill row by row: with two columns, index 3 lands in row 1, column 1.
    tk::grid(card, {"-row", index / columns_, "-column", index % columns_, "-sticky", "nsew",
                    "-padx", 4, "-pady", 5});
    tk::pack(label(card, taxi.name(), 17, colours.white, true, text_wrap), {"-fill", "x"});
    // The sector needs both coordinates; with either one absent the card shows a plain word
    // instead.
    const std::string place = taxi.x && taxi.y ? map::whatsector(*taxi.x, *taxi.y) : "Destination";
    tk::pack(label(card, place, 9, colours.muted), {"-fill", "x", "-pady", "2 6"});
    if (!taxi.roles.empty()) {
      tk::pack(label(card, taxi.roles, 9, colours.muted, false, text_wrap),
               {"-fill", "x", "-pady", "0 8"});
    }
    // The callback outlives the local list, so it holds its own copy of the record, which select
    // then compares with the catalog of that moment.
    const Taxi chosen = taxi;
    tk::Widget fare = button(
        card, taxi.fare() + " coins  \u2192", [this, chosen] { select(chosen); }, true);
    fare.configure({"-wraplength", std::max(80.0, card_width - 4 * pad_)});
    tk::pack(fare, {"-fill", "x"});
    card_buttons_.push_back(fare);
    ++index;
  }
  bind_scroll(*body_);
  // New buttons start out enabled; this disables them if a request is running or the app is
  // unavailable.
  refresh_status();
}

// Fills the body for the receipt or the confirm page. A page without its record still gets the
// button back to the list, so the user is not stuck on it.
void TaxisApp::booking_card() {
  const TaxiPalette& colours = palette();
  tk::Widget card =
      tk::create_widget(host_.interp(), tk::WidgetKind::frame, body_->path() + ".booking",
                        {"-bg", colours.card, "-padx", pad_, "-pady", pad_});
  tk::pack(card, {"-fill", "both", "-expand", 1, "-padx", 4, "-pady", 5});
  // Leaves out the card's padding and margins: a content width of 406 with padding 12 gives 406 -
  // 24 - 12 = 370.
  const int wrap = content_width_ - 2 * pad_ - 12;
  if (page_ == "receipt") {
    const std::string title = receipt_ ? receipt_->title : std::string();
    tk::pack(label(card, title, 23, colours.accent, true, wrap), {"-fill", "x", "-pady", "0 12"});
    tk::pack(
        label(card, selected_ ? selected_->name() : "Your taxi", 16, colours.white, true, wrap),
        {"-fill", "x"});
    // A damaged journal's message names the account folder.
    const tk::Widget message =
        label(card, receipt_ ? receipt_->message : std::string(), 12, colours.white, false, wrap);
    phone::keep_paths_whole(message);
    tk::pack(message, {"-fill", "x", "-pady", 14});
    // Only an unsettled booking can be retried or dismissed; a settled receipt offers just the way
    // back.
    if (receipt_ && receipt_->pending) {
      retry_button_ = button(card, "Retry original request", [this] { retry_purchase(); });
      tk::pack(*retry_button_, {"-fill", "x", "-pady", 5});
      tk::pack(button(card, "Dismiss \u00b7 book another taxi", [this] { dismiss_purchase(); }),
               {"-fill", "x", "-pady", 5});
    }
  } else if (selected_) {
    tk::pack(label(card, "YOUR DESTINATION", 9, colours.accent, true), {"-fill", "x"});
    tk::pack(label(card, selected_->name(), 25, colours.white, true, wrap),
             {"-fill", "x", "-pady", "7 4"});
    tk::pack(label(card, selected_->fare() + " coins", 32, colours.accent, true, wrap),
             {"-fill", "x", "-pady", "0 16"});
    if (!selected_->description.empty()) {
      tk::pack(label(card, selected_->description, 12, colours.white, false, wrap),
               {"-fill", "x", "-pady", "0 12"});
    }
    if (!selected_->roles.empty()) {
      tk::pack(label(card, "Requires: " + selected_->roles, 11, colours.muted, false, wrap),
               {"-fill", "x", "-pady", 4});
    }
    // Zero means no cooldown was given or none applies, so the line is left out.
    if (selected_->cooldown != 0) {
      tk::pack(label(card, "Cooldown: " + core::general_text(selected_->cooldown) + " min", 11,
                     colours.muted, false, wrap),
               {"-fill", "x", "-pady", 4});
    }
    book_button_ = button(
        card, "Pay " + selected_->fare() + " coins \u00b7 Book taxi", [this] { book(); }, true);
    book_button_->configure({"-wraplength", std::max(80, wrap - 2 * pad_)});
    tk::pack(*book_button_, {"-fill", "x", "-pady", "14 6"});
  }
  tk::pack(button(card, "\u2039 Destinations", [this] { back(); }), {"-fill", "x", "-pady", 5});
}

// The order fixes the layout: the search row is packed first and so sits above the list. The cards
// must exist before the scroll position is restored, since an empty list has no height to scroll.
void TaxisApp::build_page_body() {
  if (page_ == "browse") build_browse_controls();
  build_scroller();
  if (page_ == "browse") {
    list_cards();
    restore_list_position();
  } else {
    booking_card();
  }
  bind_scroll(*frame_);
}

bool TaxisApp::show(const tk::Canvas& canvas, int width, int height) {
  // Holds what the widgets are built from: size, page, selection, receipt and text size. The
  // pending mark matters because it decides whether the retry and dismiss buttons exist. Search
  // text and catalog are left out, as list_cards applies them in place and a rebuild per keystroke
  // would replace the entry being typed in.
  const std::string key =
      std::to_string(width) + "x" + std::to_string(height) + "|" + page_ + "|" +
      cache_key(selected_) + "|" +
      (receipt_ ? receipt_->title + "\x01" + receipt_->message + "\x01" +
                      receipt_->transaction_key + (receipt_->pending ? "\x01p" : "")
                : "") +
      "|" + std::to_string(host_.settings().phone_text_size) + "|" + screen_key_extra();
  if (visible_ && key_ == key) {
    refresh_status();
    return true;
  }
  // Must precede the assignments below, because hide resets the key, the visible flag and the
  // frame.
  hide();
  canvas_ = canvas;
  visible_ = true;
  key_ = key;
  width_ = width;
  height_ = height;
  mounted_page_ = page_;
  // Sets the scale, padding and column count that all the build steps below read.
  layout(width, height);
  frame_ = page_frame(host_.interp(), canvas, "phone_" + app_id(), palette().bg, width, height);
  build_header();
  build_status_line();
  build_page_body();
  // Comes after the build so that the loading text has a label to appear in.
  start_first_load();
  refresh_status();
  return true;
}

}  // namespace wendral::shop
