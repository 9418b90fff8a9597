/*
 * Draws a taxi shop app that offers destinations in two ways, as a list of cards and as pins on a
 * zoomable map, and leaves loading and booking requests to the base class. Both ways end in
 * select(), which notes the page that back() returns to from the confirm or receipt page. The
 * catalog passes a role check on its way to the screen, so an account without the role sees an
 * empty list and map. Map input changes camera_ or map_selected_ and then calls draw_map(), which
 * compares them with the last drawn view to decide between a full redraw, a shift and no work.
 */
#include "shop/premium_taxi_app.h"

#include <algorithm>
#include <cmath>
#include <opencv2/imgproc.hpp>

#include "core/colour_contrast.h"
#include "core/numbers.h"
#include "core/unicode_text.h"
#include "map/coordinates.h"
#include "map/marker_cache.h"
#include "map/viewport_render.h"
#include "phone/phone_text_size.h"
#include "shop/premier_access.h"

namespace wendral::shop {

PremiumTaxiApp::PremiumTaxiApp(host::Host& host, TaxisAppOptions options)
    : TaxisApp(host, std::move(options)) {
  // Without a map host images_ stays null: photo() then shows its text placeholder and draw_map()
  // its loading message. draw_pins() uses images_ without a test because draw_map() reaches it
  // only with a source image in hand.
  if (const map::TaxiMapHost* maps = host_.taxi_map_host()) {
    images_ = std::make_unique<map::TaxiMapImages>(*maps);
  }
}

bool PremiumTaxiApp::authorized() const { return can_use_premier(identity_); }

bool PremiumTaxiApp::available() const { return authorized() && TaxisApp::available(); }

// The flag is ignored, so hidden taxis are listed for every authorized account. The result is a
// copy; draw_map() uses shown_catalog() instead to avoid one on each drag step.
std::vector<Taxi> PremiumTaxiApp::visible_catalog(bool /*discover*/) {
  return authorized() ? catalog_ : std::vector<Taxi>{};
}

namespace {

constexpr PageStatusTexts PREMIER_STATUS_TEXTS{.ordering = "Arranging your transfer...",
                                               .loading = "Loading destinations...",
                                               .confirm = "Review your destination and fare",
                                               .receipt = "Your booking receipt"};

}  // namespace

std::string PremiumTaxiApp::status_text() const {
  // A text for the current page or state wins over the count below. The count covers the whole
  // catalog, whatever the search text or tab: twelve entries give "12 destinations / Member +
  // Premium".
  if (std::optional<std::string> text = page_status(PREMIER_STATUS_TEXTS, options_.enabled)) {
    return *text;
  }
  return std::to_string(authorized() ? catalog_.size() : 0) + " destinations / Member + Premium";
}

void PremiumTaxiApp::set_identity(const std::optional<api::PlayerIdentity>& identity) {
  // A change of the same account's roles counts as a change of identity.
  if (identity == identity_) {
    // Still signed out, or the same account with the same roles: camera, pin choice and list
    // length are kept.
    if (!identity || identity->role_ids == identity_->role_ids) return;
    identity_.reset();  // so that the base runs its whole change
  }
  TaxisApp::set_identity(identity);
  // The view, the picked pins and the list length belong to the previous account or role set, so
  // they start afresh.
  camera_ = map::MapCamera();
  map_selected_.reset();
  nearby_.clear();
  return_page_ = "browse";
  limit_ = PREMIER_PAGE_SIZE;
  // Tested after the base has taken over the new identity, because authorized() reads identity_.
  // An account without the role does not stay on this app's screen.
  if (!authorized() && host_.phone_app() == app_id()) host_.phone_home();
}

bool PremiumTaxiApp::select(const Taxi& taxi) {
  save_list_position();  // coming back restores the list where it was
  // Read before the base call, which may change page_. Only the list and the map are valid targets
  // for back(), so a selection made from another page returns to the list.
  return_page_ = page_ == "browse" || page_ == "map" ? page_ : "browse";
  return TaxisApp::select(taxi);
}

// Returns true when the step was handled here, and false on the list page, where there is nothing
// further back inside the app.
bool PremiumTaxiApp::back() {
  // During a booking request Back leaves for the home screen and keeps page, selection and receipt
  // as they are, since the request is still running.
  if (busy() == "book") {
    host_.phone_home();
    return true;
  }
  if (page_ == "confirm" || page_ == "receipt") {
    // The selection, receipt and error go together with the page, so that the next booking does
    // not open with remains of this one.
    page_ = return_page_;
    selected_.reset();
    receipt_.reset();
    error_.clear();
    redraw();
    return true;
  }
  if (page_ == "map") {
    page_ = "browse";
    redraw();
    return true;
  }
  return false;
}

void PremiumTaxiApp::set_category(const std::string& category) {
  category_ = category;
  // A new tab begins with one page of cards again, whatever more() had added under the old one.
  limit_ = PREMIER_PAGE_SIZE;
  scroll_ = 0;
  // At the top before the rebuild, which keeps the position of the list it takes down.
  if (visible_ && page_ == "browse" && scroller_ && scroller_->exists()) {
    scroller_->call({"yview", "moveto", 0});
  }
  redraw();
}

void PremiumTaxiApp::filter_changed() {
  // Reset before the base call, so that a list rebuilt there already has the short length.
  limit_ = PREMIER_PAGE_SIZE;
  TaxisApp::filter_changed();
}

// Lengthens the list in place through list_cards() instead of redraw(). The scroll fraction is
// read first, because the rebuild destroys the cards it was measured on.
void PremiumTaxiApp::more() {
  double top = 0;
  if (scroller_ && scroller_->exists()) {
    const std::vector<double> view = scroller_->call({"yview"}).to_double_list();
    if (!view.empty()) top = view.front();
  }
  limit_ += PREMIER_PAGE_SIZE;
  list_cards();
  if (scroller_ && scroller_->exists()) {
    // Runs Tk's pending layout work, so that moveto applies to the size of the rebuilt list and
    // not to the old one.
    host_.interp().update_idletasks();
    scroller_->call({"yview", "moveto", top});
  }
}

// The handles cleared here belong to the page the base has just taken down; once they are empty,
// draw_map(), update_map_detail() and the zoom and fit handlers return early. camera_,
// map_selected_ and nearby_ are kept, so reopening the map shows the same view and choice.
void PremiumTaxiApp::hide() {
  TaxisApp::hide();
  photos_.clear();
  controls_.clear();
  map_canvas_.reset();
  map_picture_.reset();
  map_view_.reset();
  map_pins_.clear();
  map_title_.reset();
  map_subtitle_.reset();
  map_choose_.reset();
  map_next_.reset();
  map_actions_.reset();
}

void PremiumTaxiApp::close() {
  TaxisApp::close();
  // Empties the image store but keeps the object, so a later show() can ask it for the source
  // again.
  if (images_) images_->clear();
}

bool PremiumTaxiApp::show(const tk::Canvas& canvas, int width, int height) {
  // Checked on each call, so a page that is already up comes down once the role is gone.
  if (!authorized()) {
    hide();
    return false;
  }
  // The atlas lives only on the unfolded phone.
  if (page_ == "map" && !host_.full_mode() && !host_.map_opening() && !host_.map_animating()) {
    // The opening and animating states are exempt in the test above; without that, the page chosen
    // by open_map() would fall back to the list before the phone had unfolded.
    page_ = "browse";
  }
  if (images_) images_->source();
  return TaxisApp::show(canvas, width, height);
}

// A width of 480 gives scale 0.96, padding 12, one column and a content width of 456. A width of
// 700 gives scale 1.3 (1.4 clamped), padding 18, two columns and a content width of 664.
void PremiumTaxiApp::layout(int width, int /*height*/) {
  scale_ = std::max(0.9, std::min(1.3, width / 500.0));
  pad_ = width < 600 ? 12 : 18;
  columns_ = width >= 540 ? 2 : 1;
  content_width_ = width - 2 * pad_;
}

// The wrap length assumes a button as wide as the page: a content width of 456 gives 422. Callers
// that place a button in a narrower card set -wraplength again afterwards.
tk::Widget PremiumTaxiApp::button(const tk::Widget& parent, const std::string& text,
                                  std::function<void()> command, bool primary, bool restricted) {
  const TaxiPalette& colours = palette();
  tk::Widget made =
      make_button(parent, text, std::move(command),
                  {.bg = primary ? colours.accent : colours.secondary,
                   .fg = primary ? colours.bg : colours.accent,
                   .active_bg = colours.pressed_primary,
                   .active_fg = colours.bg,
                   .disabled_fg = primary ? core::disabled_label(colours.accent, colours.bg)
                                          : core::disabled_label(colours.secondary, colours.accent),
                   .padx = 9,
                   .pady = 9,
                   .font_px = scaled(11),
                   .wrap = double(std::max(90, content_width_ - 34))});
  // refresh_status() walks this list: restricted buttons take the state from control_state(), the
  // others stay "normal" even while a request runs.
  controls_.push_back({made, restricted});
  return made;
}

void PremiumTaxiApp::build_header() {
  const TaxiPalette& colours = palette();
  // The map page gets a one-row header with less padding, which leaves more height for the canvas.
  const bool atlas = page_ == "map";
  tk::Widget header =
      tk::create_widget(host_.interp(), tk::WidgetKind::frame, child_path("header"),
                        {"-bg", colours.bg, "-padx", pad_, "-pady", atlas ? 9 : 12});
  tk::pack(header, {"-fill", "x"});
  if (atlas) {
    tk::pack(label(header, "PREMIER", 21, colours.white, false, 0, true), {"-side", "left"});
    tk::pack(label(header, "DESTINATION ATLAS", 9, colours.accent, true), {"-side", "right"});
  } else {
    tk::pack(label(header, "GVL  /  PRIVATE TRANSFERS", 9, colours.accent, true), {"-fill", "x"});
    tk::pack(label(header, "PREMIER", 27, colours.white, false, 0, true),
             {"-fill", "x", "-pady", "6 1"});
    tk::pack(label(header, "Premium Taxi", 10, colours.muted), {"-fill", "x"});
  }
  tk::Widget rule = tk::create_widget(host_.interp(), tk::WidgetKind::frame, child_path("rule"),
                                      {"-bg", PREMIER_RULE, "-height", 1});
  tk::pack(rule, {"-fill", "x", "-padx", pad_});
}

void PremiumTaxiApp::build_status_line() {
  status_label_ = label(*frame_, "", 9, palette().muted);
  tk::pack(*status_label_, {"-fill", "x", "-padx", pad_, "-pady", "7 5"});
}

void PremiumTaxiApp::start_first_load() {
  // On whatever page the account's first view opens (a recovered receipt included).
  if (options_.enabled && identity_ && !attempted_ && !busy()) load_catalog();
}

// The search entry is tied to the search_ variable, so the typed text outlives the widget when the
// page is rebuilt.
void PremiumTaxiApp::build_browse_controls() {
  const TaxiPalette& colours = palette();
  tk::Widget block = tk::create_widget(host_.interp(), tk::WidgetKind::frame,
                                       child_path("controls"), {"-bg", colours.bg});
  tk::pack(block, {"-fill", "x", "-padx", pad_});
  tk::Widget explore = button(
      block, "Explore destination map", [this] { open_map(); }, true);
  tk::pack(explore, {"-fill", "x", "-pady", "1 7"});
  tk::Widget row = tk::create_widget(host_.interp(), tk::WidgetKind::frame,
                                     block.path() + ".search", {"-bg", colours.bg});
  tk::pack(row, {"-fill", "x", "-pady", "0 6"});
  // A fixed 12 pixels, whatever the page's scale.
  tk::Widget entry = tk::create_widget(
      host_.interp(), tk::WidgetKind::entry, row.path() + ".entry",
      {"-textvariable", search_.name(), "-bg", colours.card, "-fg", colours.white,
       "-insertbackground", colours.accent, "-relief", "flat", "-highlightthickness", 0, "-width",
       1, "-font", tk::font_value(host_.interp(), {"Segoe UI", -12, false})});
  tk::pack(entry, {"-side", "left", "-fill", "x", "-expand", 1, "-ipady", 9});
  refresh_button_ = button(
      row, "Refresh", [this] { refresh(); }, false, true);
  tk::pack(*refresh_button_, {"-side", "left", "-padx", "5 0"});
  tk::Widget tabs = tk::create_widget(host_.interp(), tk::WidgetKind::frame, block.path() + ".tabs",
                                      {"-bg", colours.bg});
  tk::pack(tabs, {"-fill", "x", "-pady", "0 7"});
  for (const auto& [key, text] : std::vector<std::pair<std::string, std::string>>{
           {"all", "All"}, {"member", "Member"}, {"premium", "Premium"}}) {
    // The key is captured by copy, because the vector it comes from is gone by the time the tab is
    // clicked.
    tk::Widget tab = button(tabs, text, [this, key = key] { set_category(key); });
    const bool chosen = key == category_;
    // Replaces the colours set by button() to mark the chosen tab. The mark moves because
    // set_category() redraws the page, which builds the tabs anew.
    tab.configure({"-bg", chosen ? colours.accent : colours.card, "-fg",
                   chosen ? colours.bg : colours.muted, "-padx", 4});
    tk::pack(tab, {"-side", "left", "-fill", "x", "-expand", 1, "-padx", 1});
  }
}

// Adds a map thumbnail of the taxi's location, or a text label when there is no image store or no
// picture. The counter in the path keeps widget names unique under one parent.
void PremiumTaxiApp::photo(const tk::Widget& parent, const Taxi& taxi, int width, int height) {
  map::SharedImage image;
  if (images_) image = images_->thumbnail({taxi.x, taxi.y}, width, height);
  const std::string path = parent.path() + ".photo" + std::to_string(next_child_++);
  tk::Widget shown = [&] {
    if (!image || image->empty()) {
      return tk::create_widget(
          host_.interp(), tk::WidgetKind::label, path,
          {"-text", "Map preview unavailable", "-bg", "#222b31", "-fg", palette().muted, "-font",
           tk::font_value(host_.interp(), {"Segoe UI", -11, false}), "-height", 5, "-wraplength",
           std::max(100, width - 12)});
    }
    cv::Mat rgba;
    // The stored picture is RGB, while rgba_photo() is given four channels.
    cv::cvtColor(*image, rgba, cv::COLOR_RGB2RGBA);
    // The label refers to its picture by name only, so photos_ has to hold the picture while the
    // label is up. list_cards() therefore destroys the old labels before it clears photos_.
    photos_.push_back(map::rgba_photo(host_.interp(), rgba));
    return tk::create_widget(host_.interp(), tk::WidgetKind::label, path,
                             {"-image", photos_.back().name(), "-bg", palette().card, "-bd", 0});
  }();
  tk::pack(shown, {"-fill", "x", "-pady", "0 11"});
}

// Replaces the contents of body_ without rebuilding the page around it, and does nothing while
// there is no body.
void PremiumTaxiApp::list_cards() {
  if (!body_ || !body_->exists()) return;
  const TaxiPalette& colours = palette();
  for (const std::string& child :
       tk::winfo(host_.interp(), "children", body_->path()).to_string_list()) {
    tk::destroy(host_.interp(), child);
  }
  photos_.clear();
  // Drops the handles of the card buttons just destroyed; without this, controls_ would grow with
  // each rebuild. Buttons outside the body still exist and stay registered.
  std::erase_if(controls_, [](const Control& control) { return !control.widget.exists(); });
  card_buttons_.clear();
  const std::string query = core::case_fold(core::strip(search_text()));
  std::vector<Taxi> items;
  for (const Taxi& taxi : visible_catalog(true)) {
    // Name, key and roles are searched as one text, folded like the query. Typing " Port " gives
    // the query "port", which matches a taxi named "Airport". The spaces keep neighbouring fields
    // from running together.
    const std::string text = core::case_fold(taxi.name() + " " + taxi.key + " " + taxi.roles);
    if (!query.empty() && text.find(query) == std::string::npos) continue;
    // "premium" keeps the premium taxis and "member" keeps all others, hidden ones included.
    if (category_ != "all" && taxi.premium() != (category_ == "premium")) continue;
    items.push_back(taxi);
  }
  for (int c = 0; c < 2; ++c) {
    // A column outside the layout leaves the group, else it would take an equal share.
    host_.interp().call({"grid", "columnconfigure", body_->path(), c, "-weight",
                         c < columns_ ? 1 : 0, "-uniform", c < columns_ ? "premium" : ""});
  }
  // Usable width inside one card. A content width of 664 in two columns gives (664 - 18) / 2 - 14
  // = 309, so the photo is 289 wide and 162 high. The floor of 130 keeps the sizes below positive
  // on a very narrow page.
  const int inner = std::max(130, (content_width_ - 18) / columns_ - 14);
  for (std::size_t i = 0; i < items.size() && i < limit_; ++i) {
    const Taxi& taxi = items[i];
    tk::Widget card = tk::create_widget(
        host_.interp(), tk::WidgetKind::frame, body_->path() + ".card" + std::to_string(i),
        {"-bg", colours.card, "-padx", 10, "-pady", 10, "-highlightthickness", 1,
         "-highlightbackground", colours.card_border});
    // Fills row by row: with two columns, index 3 lands in row 1, column 1.
    tk::grid(card, {"-row", static_cast<int>(i) / columns_, "-column",
                    static_cast<int>(i) % columns_, "-sticky", "nsew", "-padx", 3, "-pady", 5});
    photo(card, taxi, inner - 20, static_cast<int>(core::round_half_even((inner - 20) * 0.56)));
    // Premium is tested first, so a taxi that is both premium and hidden is labelled as premium.
    const std::string badge = taxi.premium()  ? "PREMIUM"
                              : taxi.hidden() ? "WORD OF MOUTH"
                                              : "MEMBER DESTINATION";
    tk::pack(label(card, badge, 8, colours.accent, true, inner - 20), {"-fill", "x"});
    tk::pack(label(card, taxi.name(), 21, colours.white, false, inner - 20, true),
             {"-fill", "x", "-pady", "5 4"});
    // A taxi without coordinates, or one for which sector_keypad() throws, still gets its card,
    // just without the sector line.
    if (taxi.x && taxi.y) {
      try {
        const map::SectorCell cell = map::sector_keypad(*taxi.x, *taxi.y);
        tk::pack(
            label(card, cell.sector + "  /  KP " + std::to_string(cell.keypad), 10, colours.muted),
            {"-fill", "x", "-pady", "0 8"});
      } catch (const std::exception&) {
      }
    }
    // The button needs its own copy: taxi refers into the local items vector, which is gone when
    // the click arrives.
    const Taxi chosen = taxi;
    tk::Widget choose = button(
        card, taxi.fare() + " coins  /  Select", [this, chosen] { select(chosen); }, true, true);
    // Narrows the wrap from page width to card width, for example to 277 when inner is 309.
    choose.configure({"-wraplength", std::max(80, inner - 32)});
    tk::pack(choose, {"-fill", "x"});
    card_buttons_.push_back(choose);
  }
  if (items.empty()) {
    tk::grid(label(*body_,
                   visible_catalog().empty() ? "Your destinations will appear here."
                                             : "No matching destinations.",
                   13, colours.muted),
             {"-row", 0, "-column", 0, "-columnspan", columns_, "-sticky", "ew", "-pady", 18});
  }
  if (items.size() > limit_) {
    tk::Widget more_button = button(*body_, "More destinations", [this] { more(); });
    // The division rounds up, to place the button below the last row of cards: a limit of 5 in two
    // columns fills rows 0 to 2 and puts it in row 3.
    tk::grid(more_button, {"-row", static_cast<int>((limit_ + columns_ - 1) / columns_), "-column",
                           0, "-columnspan", columns_, "-sticky", "ew", "-padx", 4, "-pady", 10});
  }
  bind_scroll(*body_);
  // The buttons have just been made; this gives them the current state, so that none is clickable
  // during a request that should block it.
  refresh_status();
}

// Fills both the receipt and the confirm page. A page with neither a receipt nor a selection still
// gets the back button at the end.
void PremiumTaxiApp::booking_card() {
  const TaxiPalette& colours = palette();
  tk::Widget card =
      tk::create_widget(host_.interp(), tk::WidgetKind::frame, body_->path() + ".booking",
                        {"-bg", colours.card, "-padx", 12, "-pady", 14});
  tk::pack(card, {"-fill", "both", "-expand", 1, "-pady", 8, "-padx", 3});
  const int wrap = std::max(100, content_width_ - 36);
  if (page_ == "receipt") {
    tk::pack(label(card, receipt_ ? receipt_->title : std::string(), 25, colours.accent, false,
                   wrap, true),
             {"-fill", "x", "-pady", "0 12"});
    // A receipt can be shown without a selection, for example one recovered at start, hence the
    // neutral title.
    tk::pack(label(card, selected_ ? selected_->name() : "Your transfer", 18, colours.white, false,
                   wrap, true),
             {"-fill", "x"});
    // A damaged journal's message names the account folder.
    const tk::Widget message =
        label(card, receipt_ ? receipt_->message : std::string(), 13, colours.white, false, wrap);
    phone::keep_paths_whole(message);
    tk::pack(message, {"-fill", "x", "-pady", 14});
    // Only a pending request can be retried or dismissed; a settled receipt has just the way back.
    if (receipt_ && receipt_->pending) {
      retry_button_ = button(
          card, "Retry original request", [this] { retry_purchase(); }, false, true);
      tk::pack(*retry_button_, {"-fill", "x", "-pady", 6});
      tk::pack(button(
                   card, "Dismiss \u00b7 book another taxi", [this] { dismiss_purchase(); }, false,
                   true),
               {"-fill", "x", "-pady", 6});
    }
  } else if (selected_) {
    // The picture is half as high as it is wide, within 90 to 240: a wrap of 420 gives 210, a wrap
    // of 628 gives 314 and is cut to 240.
    photo(card, *selected_, std::max(120, wrap),
          std::max(90, std::min(240, static_cast<int>(core::round_half_even(wrap * 0.5)))));
    tk::pack(label(card, "YOUR PRIVATE TRANSFER", 9, colours.accent, true, wrap), {"-fill", "x"});
    tk::pack(label(card, selected_->name(), 30, colours.white, false, wrap, true),
             {"-fill", "x", "-pady", "7 4"});
    tk::pack(label(card, selected_->fare() + " coins", 25, colours.accent, false, wrap),
             {"-fill", "x", "-pady", "0 12"});
    const std::string kind = selected_->premium()  ? "Premium destination"
                             : selected_->hidden() ? "Word of mouth destination"
                                                   : "Member destination";
    tk::pack(label(card, kind, 11, colours.muted), {"-fill", "x"});
    if (!selected_->description.empty()) {
      tk::pack(label(card, selected_->description, 12, colours.white, false, wrap),
               {"-fill", "x", "-pady", 10});
    }
    if (selected_->cooldown != 0) {
      tk::pack(label(card, "Cooldown: " + core::general_text(selected_->cooldown) + " min", 11,
                     colours.muted),
               {"-fill", "x", "-pady", 5});
    }
    book_button_ = button(
        card, "Pay " + selected_->fare() + " coins / Book taxi", [this] { book(); }, true, true);
    tk::pack(*book_button_, {"-fill", "x", "-pady", "18 6"});
  }
  // The text follows return_page_, which select() recorded, and so matches the page that back()
  // opens.
  tk::pack(button(card, return_page_ == "map" ? "Back to map" : "Back to destinations",
                  [this] { back(); }),
           {"-fill", "x", "-pady", 5});
  // `wrap` is the card's inner width: every line wraps inside it, where the page-wide wraps of
  // the labels and buttons, and even `wrap` with a widget's own padding, would run past the card.
  for (const std::string& child :
       tk::winfo(host_.interp(), "children", card.path()).to_string_list()) {
    const tk::Widget widget(host_.interp(), child);
    const std::string kind = tk::winfo(host_.interp(), "class", child).to_string();
    // Labels that carry a picture are skipped, as the wrap length concerns text. The photo
    // placeholder has no image and is wrapped like the rest.
    if ((kind == "Label" || kind == "Button") && widget.cget("-image").to_string().empty()) {
      widget.configure({"-wraplength", std::max(1, wrap - tk::text_inset(widget))});
    }
  }
}

}  // namespace wendral::shop

namespace wendral::shop {

namespace {

// Compared with a squared distance, which saves the root. A click 10 across and 9 down from a pin
// gives 181 and hits; 10 and 10 gives 200 and misses.
constexpr double PICK_RADIUS_SQUARED = 14.0 * 14.0;
// Measured as horizontal plus vertical distance: 2 and 2 is still a click, 3 and 2 is a drag.
constexpr double DRAG_THRESHOLD = 4.0;
const cv::Scalar OUTSIDE_ATLAS(0x09, 0x0c, 0x10);  // "#090c10", RGB

}  // namespace

bool PremiumTaxiApp::poll() {
  const bool changed = TaxisApp::poll();
  // The map page takes in new data in place: the detail card first, then the pins, with the camera
  // left where it is.
  if (changed && visible_ && page_ == "map") {
    update_map_detail();
    draw_map();
  }
  return changed;
}

// While the animation runs the page shows the opening message; the canvas is built once it has
// ended.
bool PremiumTaxiApp::unfolded() const { return host_.full_mode() && !host_.map_animating(); }

// Lists what this page depends on beyond the base's own state: the address of the map image, so
// that a newly loaded one counts as a change, and the two flags behind unfolded(). No image on a
// fully open, resting phone gives "0|10".
std::string PremiumTaxiApp::screen_key_extra() const {
  const map::SharedImage source = images_ ? images_->source() : nullptr;
  return std::to_string(reinterpret_cast<std::uintptr_t>(source.get())) + "|" +
         (host_.full_mode() ? "1" : "0") + (host_.map_animating() ? "1" : "0");
}

void PremiumTaxiApp::build_page_body() {
  if (page_ != "map") {
    TaxisApp::build_page_body();
    return;
  }
  if (unfolded()) {
    build_map();
  } else {
    tk::pack(label(*frame_, "Opening your destination atlas...", 19, palette().white, false,
                   content_width_, true),
             {"-padx", pad_, "-pady", 40});
  }
}

bool PremiumTaxiApp::open_map() {
  if (!authorized() || !host_.map_available() || host_.phone_boot_active() ||
      host_.phone_app() != app_id()) {
    return false;
  }
  // Must come before the page changes, while the list is still the current page.
  save_list_position();
  page_ = "map";
  // The host call is a toggle, so it is made only while the map is closed and at rest; otherwise
  // it would reverse an opening already under way. Until the phone is open, the redraw below shows
  // the waiting message.
  if (!host_.full_mode() && !host_.map_opening() && !host_.map_animating()) {
    host_.toggle_game_map();
  }
  redraw();
  return true;
}

void PremiumTaxiApp::build_map() {
  const TaxiPalette& colours = palette();
  tk::Widget controls =
      tk::create_widget(host_.interp(), tk::WidgetKind::frame, child_path("mapcontrols"),
                        {"-bg", colours.bg, "-padx", pad_});
  tk::pack(controls, {"-fill", "x", "-pady", "0 6"});
  tk::pack(button(controls, "Destinations", [this] { back(); }), {"-side", "left"});
  tk::pack(button(controls, "Fit map", [this] { fit_map(); }), {"-side", "right"});
  tk::pack(label(controls, "Scroll to zoom / drag to explore", 10, colours.muted),
           {"-side", "left", "-padx", 12});

  // A new canvas starts with no picture and no pins.
  map_picture_.reset();
  map_view_.reset();
  map_pins_.clear();
  // The requested size of 1 by 1 is nominal: packing stretches the canvas, and the <Configure>
  // event then draws the map at its real size.
  map_canvas_ = tk::Canvas::create(
      host_.interp(), child_path("atlas"),
      {"-bg", "#090c10", "-highlightthickness", 0, "-width", 1, "-height", 1, "-cursor", "hand2"});
  tk::pack(*map_canvas_, {"-fill", "both", "-expand", 1, "-padx", pad_});
  map_canvas_->bind("<Configure>", [this] { draw_map(); });
  // Stopping the event here keeps a wheel turn over the map from reaching bindings further up that
  // would scroll something else.
  map_canvas_->bind("<MouseWheel>", [this](const tk::Event& event) {
    map_zoom(event.x, event.y, event.delta);
    return tk::Flow::stop;
  });
  map_canvas_->bind("<ButtonPress-1>", [this](const tk::Event& event) {
    map_press(event.x, event.y);
    return tk::Flow::stop;
  });
  map_canvas_->bind("<B1-Motion>", [this](const tk::Event& event) {
    map_motion(event.x, event.y);
    return tk::Flow::stop;
  });
  map_canvas_->bind("<ButtonRelease-1>", [this](const tk::Event& event) {
    map_release(event.x, event.y);
    return tk::Flow::stop;
  });

  tk::Widget card = tk::create_widget(host_.interp(), tk::WidgetKind::frame, child_path("detail"),
                                      {"-bg", colours.card, "-padx", pad_, "-pady", 10});
  tk::pack(card, {"-fill", "x", "-padx", pad_, "-pady", "6 10"});
  map_title_ = label(card, "Choose a destination pin", 21, colours.white, false, 0, true);
  tk::pack(*map_title_, {"-fill", "x"});
  map_subtitle_ = label(card, "Gold: Premium / Pearl: Destinations", 11, colours.muted);
  tk::pack(*map_subtitle_, {"-fill", "x", "-pady", "2 7"});
  map_actions_ = tk::create_widget(host_.interp(), tk::WidgetKind::frame, card.path() + ".actions",
                                   {"-bg", colours.card});
  tk::pack(*map_actions_, {"-fill", "x"});
  map_choose_ = button(
      *map_actions_, "Select destination", [this] { select_map(); }, true, true);
  tk::pack(*map_choose_, {"-side", "right", "-fill", "x", "-expand", 1});
  // Created but not packed; update_map_detail() shows it only when a click has hit more than one
  // pin.
  map_next_ = button(*map_actions_, "Next nearby", [this] { next_nearby(); });
  // Comes last because it configures the title, subtitle and both buttons made above.
  update_map_detail();
}

void PremiumTaxiApp::update_map_detail() {
  if (!map_canvas_ || !map_title_ || !map_title_->exists()) return;
  const std::vector<Taxi> visible = visible_catalog();
  std::optional<Taxi> shown;
  // A picked taxi that has left the catalog, after a reload or a loss of the role, is treated as
  // no choice. map_selected_ itself is kept.
  if (map_selected_ && std::find(visible.begin(), visible.end(), *map_selected_) != visible.end()) {
    shown = map_selected_;
  }
  map_title_->configure({"-text", shown ? shown->name() : std::string("Choose a destination pin")});
  map_subtitle_->configure({"-text", shown ? shown->fare() + " coins / " +
                                                 (shown->premium()  ? "Premium"
                                                  : shown->hidden() ? "RP"
                                                                    : "Member")
                                           : std::string("Gold: Premium / Pearl: Destinations")});
  if (nearby_.size() > 1) {
    map_next_->configure({"-text", "Next nearby (" + std::to_string(nearby_.size()) + ")"});
    tk::pack(*map_next_, {"-side", "left", "-padx", "0 8"});
  } else {
    // Tk accepts this for a button that is not packed, so the current state need not be tracked.
    host_.interp().call({"pack", "forget", map_next_->path()});
  }
  refresh_status();
}

void PremiumTaxiApp::refresh_status() {
  if (!refresh_status_line()) return;
  const std::string state = control_state();
  for (const Control& control : controls_) {
    // controls_ can still hold handles of destroyed widgets, since it is pruned only in
    // list_cards() and hide().
    if (control.widget.exists()) {
      configure_changed(control.widget, {{"-state", control.restricted ? state : "normal"}});
    }
  }
  if (page_ != "map" || !map_canvas_ || !map_choose_ || !map_choose_->exists()) return;
  const std::vector<Taxi> visible = visible_catalog();
  const bool chosen =
      map_selected_ && std::find(visible.begin(), visible.end(), *map_selected_) != visible.end();
  // The select button is also in controls_, so the loop has just given it the general state. This
  // has to follow the loop, to disable the button again while no valid pin is chosen.
  configure_changed(*map_choose_, {{"-state", chosen ? state : "disabled"}});
}

// Checks the choice against the catalog again at the moment of the click and returns false if it
// is gone.
bool PremiumTaxiApp::select_map() {
  const std::vector<Taxi> visible = visible_catalog();
  if (!map_selected_ ||
      std::find(visible.begin(), visible.end(), *map_selected_) == visible.end()) {
    return false;
  }
  // With a copy, select() does not hold a reference into map_selected_ while it changes the page.
  const Taxi chosen = *map_selected_;
  return select(chosen);
}

void PremiumTaxiApp::fit_map() {
  if (!map_canvas_ || !images_) return;
  const map::SharedImage source = images_->source();
  if (!source) return;
  const double width =
      std::max(1LL, tk::winfo(host_.interp(), "width", map_canvas_->path()).to_int());
  const double height =
      std::max(1LL, tk::winfo(host_.interp(), "height", map_canvas_->path()).to_int());
  // Starts the camera over from the image and canvas sizes, which discards the current zoom and
  // pan.
  camera_.reset({double(source->cols), double(source->rows)}, {width, height});
  draw_map();
}

void PremiumTaxiApp::map_zoom(double x, double y, double wheel_delta) {
  if (!map_canvas_ || !images_) return;
  const map::SharedImage source = images_->source();
  if (!source) return;
  const double width =
      std::max(1LL, tk::winfo(host_.interp(), "width", map_canvas_->path()).to_int());
  const double height =
      std::max(1LL, tk::winfo(host_.interp(), "height", map_canvas_->path()).to_int());
  // One wheel notch is 120 on Windows, so 120 becomes one step in and -240 two steps out.
  camera_.zoom_at(x, y, wheel_delta / 120.0, {double(source->cols), double(source->rows)},
                  {width, height});
  draw_map();
}

void PremiumTaxiApp::map_press(double x, double y) {
  map_drag_ = map::Point2{x, y};
  map_moved_ = false;
}

void PremiumTaxiApp::map_motion(double x, double y) {
  if (!map_drag_) return;
  const double dx = x - map_drag_->x;
  const double dy = y - map_drag_->y;
  // Once the threshold is passed, map_moved_ stays set and even one-pixel moves pan. Until then
  // the anchor stays at the press point, so small moves add up: after 2 pixels nothing happens, at
  // 5 the map jumps the full 5.
  if (map_moved_ || std::abs(dx) + std::abs(dy) > DRAG_THRESHOLD) {
    map_moved_ = true;
    camera_.pan(dx, dy);
    map_drag_ = map::Point2{x, y};
    draw_map();
  }
}

void PremiumTaxiApp::map_release(double x, double y) {
  // A press without a drag counts as a click. After a drag the selection is left alone.
  if (map_drag_ && !map_moved_) {
    std::vector<std::pair<double, Taxi>> hits;
    for (const MapPoint& point : map_points_) {
      const double d = (point.x - x) * (point.x - x) + (point.y - y) * (point.y - y);
      if (d <= PICK_RADIUS_SQUARED) hits.emplace_back(d, point.taxi);
    }
    // Nearest pin first, with the key deciding ties, so that pins on the same spot come up in the
    // same order each time.
    std::sort(hits.begin(), hits.end(), [](const auto& a, const auto& b) {
      return a.first != b.first ? a.first < b.first : a.second.key < b.second.key;
    });
    // A click on empty map keeps the earlier choice and its neighbours.
    if (!hits.empty()) {
      nearby_.clear();
      for (const auto& [distance, taxi] : hits) nearby_.push_back(taxi);
      map_selected_ = nearby_.front();
      update_map_detail();
      draw_map();
    }
  }
  // Cleared after clicks and drags alike, so that later pointer motion does not pan the map.
  map_drag_.reset();
}

void PremiumTaxiApp::next_nearby() {
  if (nearby_.empty()) return;
  const auto at =
      map_selected_ ? std::find(nearby_.begin(), nearby_.end(), *map_selected_) : nearby_.end();
  // A choice outside the group gives -1, so the next step lands on the first entry. With three
  // pins, index 2 goes to 3 % 3 = 0 and the round starts again.
  const long index = at == nearby_.end() ? -1 : static_cast<long>(at - nearby_.begin());
  map_selected_ = nearby_[static_cast<std::size_t>(index + 1) % nearby_.size()];
  update_map_detail();
  draw_map();
}

// Returns a reference without copying, which suits the comparison in draw_map(); the static empty
// vector gives the unauthorized case something that outlives the call.
const std::vector<Taxi>& PremiumTaxiApp::shown_catalog() const {
  static const std::vector<Taxi> none;
  return authorized() ? catalog_ : none;
}

void PremiumTaxiApp::draw_map() {
  if (!map_canvas_ || !visible_ || !map_canvas_->exists()) return;
  const int width = std::max(
      1, static_cast<int>(tk::winfo(host_.interp(), "width", map_canvas_->path()).to_int()));
  const int height = std::max(
      1, static_cast<int>(tk::winfo(host_.interp(), "height", map_canvas_->path()).to_int()));
  const map::SharedImage source = images_ ? images_->source() : nullptr;
  // No image yet: the canvas is emptied and the saved view forgotten, so the first call with an
  // image draws everything from scratch.
  if (!source) {
    map_canvas_->delete_items("all");
    map_picture_.reset();
    map_view_.reset();
    map_pins_.clear();
    map_canvas_->create_item(tk::ItemKind::text, {width / 2.0, height / 2.0},
                             {"-text", "Loading map imagery...", "-fill", palette().muted, "-font",
                              tk::font_value(host_.interp(), {"Segoe UI", 14, false}), "-tags",
                              std::vector<std::string>{"premium_map_loading"}});
    return;
  }
  const map::Size2 image_size{double(source->cols), double(source->rows)};
  // Has to precede the comparison below, as fitting the camera to the canvas may change its scale
  // and offset.
  camera_.resize(image_size, {double(width), double(height)});
  const std::vector<Taxi>& visible = shown_catalog();
  // Everything but the pan: when only the pan changed, the picture scrolls and the pins move.
  const bool same_frame = map_view_ && map_view_->source == source && map_view_->width == width &&
                          map_view_->height == height && map_view_->scale == camera_.scale &&
                          map_view_->catalog == visible && map_view_->selected == map_selected_;
  if (same_frame && map_view_->offset == camera_.offset) return;
  // Saved before map_view_ is overwritten, because pan_pins() needs the distance between the old
  // and the new offset.
  const map::Point2 before = map_view_ ? map_view_->offset : map::Point2{};
  if (same_frame) {
    map_view_->offset = camera_.offset;
  } else {
    // Keeps copies of the catalog and the choice, so the next call can tell whether either has
    // changed.
    map_view_ =
        MapView{source, width, height, camera_.scale, camera_.offset, visible, map_selected_};
  }

  // Only the visible part of the map is resampled.
  map_canvas_->delete_items("premium_map_loading");
  if (!map_picture_) map_picture_.emplace(*map_canvas_, "premium_map_base");
  map_picture_->show(source,
                     {width, height, camera_.offset.x, camera_.offset.y, camera_.scale, 0.0},
                     OUTSIDE_ATLAS);
  // map_pins_ and map_points_ run in parallel, one entry per located taxi. Shifting needs both
  // lists intact; otherwise the pins are built anew.
  if (same_frame && map_pins_.size() == map_points_.size()) {
    pan_pins(camera_.offset.x - before.x, camera_.offset.y - before.y, width, height);
  } else {
    draw_pins(visible, *source, width, height);
  }
  // Puts the map picture beneath the pins.
  map_canvas_->lower("premium_map_base");
}

namespace {

// Pins whose centre lies 20 pixels or more beyond an edge are left out.
bool near_canvas(double x, double y, int width, int height) {
  return -20 < x && x < width + 20 && -20 < y && y < height + 20;
}

std::string pin_tag(std::size_t index) { return "premium_pin_" + std::to_string(index); }

}  // namespace

// Rebuilds both lists from the catalog. Pins outside the canvas are recorded as well but not
// drawn, so that pan_pins() can bring them in later.
void PremiumTaxiApp::draw_pins(const std::vector<Taxi>& catalog, const cv::Mat& source, int width,
                               int height) {
  map_canvas_->delete_items("premium_destination");
  map_points_.clear();
  map_pins_.clear();
  for (std::size_t i = 0; i < catalog.size(); ++i) {
    const Taxi& taxi = catalog[i];
    const std::optional<map::MapPoint> uv = images_->uv({taxi.x, taxi.y});
    if (!uv) continue;
    // uv holds fractions of the image: 0.5 on an image 4000 wide is pixel 2000, which the camera
    // then turns into a canvas position.
    const map::Point2 at = camera_.project(uv->u * source.cols, uv->v * source.rows);
    map_points_.push_back({at.x, at.y, taxi});
    // The catalog index is stored because taxis without a map position are skipped: if entry 0 has
    // none, entry 1 sits at position 0 here but keeps the tag premium_pin_1.
    map_pins_.push_back({i, false});
    if (near_canvas(at.x, at.y, width, height)) draw_pin(map_points_.size() - 1);
  }
}

void PremiumTaxiApp::pan_pins(double dx, double dy, int width, int height) {
  // One canvas call moves the drawn pins together; the loop then brings the stored points, drawn
  // or not, to the same positions, which map_release() uses for hits.
  map_canvas_->move("premium_destination", dx, dy);
  std::vector<std::size_t> arrived;
  for (std::size_t p = 0; p < map_points_.size(); ++p) {
    MapPoint& point = map_points_[p];
    point.x += dx;
    point.y += dy;
    const bool near = near_canvas(point.x, point.y, width, height);
    if (near == map_pins_[p].drawn) continue;
    if (near) {
      // Drawing waits until the loop has finished, because the stacking step below relies on the
      // drawn flags of later pins being up to date.
      arrived.push_back(p);
    } else {
      map_canvas_->delete_items(pin_tag(map_pins_[p].index));
      map_pins_[p].drawn = false;
    }
  }
  // A pin that comes into view keeps its place in catalog order: below every later pin.
  for (const std::size_t p : arrived) {
    // A new item starts on top, so it is lowered beneath the next drawn pin. If pins 2 and 5
    // arrive while 7 is drawn, 2 goes below 7, then 5 goes directly below 7, which gives the order
    // 2, 5, 7.
    draw_pin(p);
    for (std::size_t later = p + 1; later < map_pins_.size(); ++later) {
      if (!map_pins_[later].drawn) continue;
      map_canvas_->lower_below(pin_tag(map_pins_[p].index), pin_tag(map_pins_[later].index));
      break;
    }
  }
}

// Expects entry p in both lists. The chosen pin is larger and carries its name above it; a change
// of choice reaches this through the full redraw in draw_map().
void PremiumTaxiApp::draw_pin(std::size_t p) {
  const MapPoint& point = map_points_[p];
  const double x = point.x;
  const double y = point.y;
  const bool selected = map_selected_ && *map_selected_ == point.taxi;
  const double r = selected ? 9 : 6;
  const std::string colour = point.taxi.premium() ? palette().accent : "#e5eceb";
  // The shared tag lets draw_pins() delete and pan_pins() move the whole set; the second tag lets
  // one pin, with its ring, dot and name, be removed or restacked.
  const std::vector<std::string> tags{"premium_destination", pin_tag(map_pins_[p].index)};
  map_canvas_->create_item(tk::ItemKind::oval, {x - r, y - r, x + r, y + r},
                           {"-fill", "#101317", "-outline", colour, "-width", 2, "-tags", tags});
  map_canvas_->create_item(tk::ItemKind::oval, {x - 2, y - 2, x + 2, y + 2},
                           {"-fill", colour, "-outline", "", "-tags", tags});
  if (selected) {
    map_canvas_->create_item(
        tk::ItemKind::text, {x, y - 17},
        {"-text", point.taxi.name(), "-fill", palette().accent, "-anchor", "s", "-font",
         tk::font_value(host_.interp(), {"Segoe UI", 12, true}), "-tags", tags});
  }
  map_pins_[p].drawn = true;
}

}  // namespace wendral::shop
