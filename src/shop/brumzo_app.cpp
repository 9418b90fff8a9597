/*
 * Runs a phone page that lists packs, takes an order through a review step and shows the receipt.
 * page_ chooses the screen; show() rebuilds the Tk widgets when the size, page, selection or
 * receipt changed and otherwise refreshes them in place. Requests go out through flow_, and poll()
 * later collects answers and pictures for the widgets on screen. Category, search text, list
 * length and scroll position are kept apart from the widgets, so they outlast hide(). Widget
 * handles may be empty or stale after a rebuild, hence the frequent exists() checks.
 */
#include "shop/brumzo_app.h"

#include <algorithm>
#include <cmath>
#include <opencv2/imgproc.hpp>
#include <set>

#include "core/colour_contrast.h"
#include "core/json_values.h"
#include "core/numbers.h"
#include "core/unicode_text.h"
#include "map/lanczos_resample.h"
#include "phone/dark_scrollbar.h"
#include "phone/phone_text_size.h"
#include "shop/purchase_ui.h"
#include "tk/fonts.h"

namespace wendral::shop {
namespace {

// show() hands this tag to the page frame and hide() deletes canvas items by it, so the two must
// agree.
constexpr const char* PAGE_TAG = "phone_brumzo";
constexpr const char* CONTACT_FAILED = "Could not contact the shop.";
constexpr PageStatusTexts STATUS_TEXTS{.ordering = "Placing your order\u2026",
                                       .loading = "Loading the shop\u2026",
                                       .confirm = "Review before you buy",
                                       .receipt = "Your order response"};

int rounded(double value) { return static_cast<int>(core::round_half_even(value)); }

// Space before and after, as pack's -padx and -pady read it.
std::string span(int before, int after) {
  return std::to_string(before) + " " + std::to_string(after);
}

// An RGBA colour of "#rrggbb".
cv::Scalar rgba(std::string_view hex) {
  // The offsets step over the "#": "#e8bd7b" gives 232, 189 and 123. std::stoi throws if a pair
  // does not start with a hex digit, so this is for well-formed constants.
  const auto byte = [&](std::size_t at) { return std::stoi(std::string(hex.substr(at, 2)), nullptr, 16); };
  return cv::Scalar(byte(1), byte(3), byte(5), 255);
}

// x * a / 255 rounded to nearest, without a division (exact for bytes).
inline int scale_byte(int x, int a) { return (x * a * 257 + 32896) >> 16; }

// Points with four fractional bits, so the parcel's geometry is not rounded to whole pixels.
constexpr int SHIFT = 4;
// A coordinate of 1.5 becomes 24. The drawing call must be given the same SHIFT, or the shape
// comes out sixteen times too large.
cv::Point fixed(double x, double y) {
  return {static_cast<int>(std::lround(x * (1 << SHIFT))), static_cast<int>(std::lround(y * (1 << SHIFT)))};
}

}  // namespace

cv::Mat parcel_image(cv::Size size) {
  cv::Mat image(std::max(1, size.height), std::max(1, size.width), CV_8UC4,
                rgba(brumzo::PICTURE_BG));
  const double x = size.width / 2.0;
  const double y = size.height / 2.0;
  // The whole parcel is measured from r, so it keeps its proportions in any slot. A 200 by 100
  // slot gives centre (100, 50) and r 30, and the box spans x 70 to 130 and y 20 to 80.
  const double r = 0.3 * std::min(size.width, size.height);
  const cv::Scalar body = rgba("#e8bd7b");
  const cv::Scalar edge = rgba("#bc8b48");
  const cv::Scalar tape = rgba("#faf0d1");
  const std::vector<cv::Point> box{fixed(x - r, y - 0.6 * r), fixed(x, y - r),
                                   fixed(x + r, y - 0.6 * r), fixed(x + r, y + 0.6 * r),
                                   fixed(x, y + r),           fixed(x - r, y + 0.6 * r)};
  // The fill goes first so that the outline, the folds and the tape are painted over it.
  cv::fillPoly(image, std::vector<std::vector<cv::Point>>{box}, body, cv::LINE_AA, SHIFT);
  cv::polylines(image, std::vector<std::vector<cv::Point>>{box}, true, edge, 2, cv::LINE_AA, SHIFT);
  // The lid's two front edges meet at (x, y - 0.18 r), where the vertical edge drawn next begins;
  // move one and the other must follow.
  const std::vector<cv::Point> lid{fixed(x - r, y - 0.6 * r), fixed(x, y - 0.18 * r),
                                   fixed(x + r, y - 0.6 * r)};
  cv::polylines(image, std::vector<std::vector<cv::Point>>{lid}, false, edge, 2, cv::LINE_AA, SHIFT);
  cv::line(image, fixed(x, y - 0.18 * r), fixed(x, y + r), edge, 2, cv::LINE_AA, SHIFT);
  // For r 30 this is 5.4, drawn as 5; the floor of 3 keeps the tape visible in small slots.
  const int tape_width = std::max(3, rounded(0.18 * r));
  const std::vector<cv::Point> strip{fixed(x - 0.5 * r, y - 0.8 * r), fixed(x + 0.5 * r, y - 0.4 * r),
                                     fixed(x + 0.5 * r, y + 0.3 * r)};
  cv::polylines(image, std::vector<std::vector<cv::Point>>{strip}, false, tape, tape_width,
                cv::LINE_AA, SHIFT);
  return image;
}

// Fits a picture into a slot, centred and blended over the background, so the result is fully
// opaque. An empty source, or one that is not 8-bit with four channels, gives the plain
// background.
cv::Mat compose_slot(const cv::Mat& source, cv::Size size) {
  cv::Mat canvas(std::max(1, size.height), std::max(1, size.width), CV_8UC4,
                 rgba(brumzo::PICTURE_BG));
  if (source.empty() || source.type() != CV_8UC4) return canvas;
  const cv::Size fitted = fit_size(source.size(), canvas.size());
  // Colour premultiplied by alpha, so transparent pixels do not bleed into the edges.
  cv::Mat premultiplied(source.size(), CV_8UC4);
  for (int row = 0; row < source.rows; ++row) {
    const cv::Vec4b* from = source.ptr<cv::Vec4b>(row);
    cv::Vec4b* to = premultiplied.ptr<cv::Vec4b>(row);
    for (int column = 0; column < source.cols; ++column) {
      const int alpha = from[column][3];
      // Opaque pixels need no scaling and are copied whole, which is the common case for
      // photographs.
      if (alpha == 255) {
        to[column] = from[column];
        continue;
      }
      for (int c = 0; c < 3; ++c) {
        // A byte of 200 at alpha 128 becomes 100.
        to[column][c] = static_cast<std::uint8_t>(scale_byte(from[column][c], alpha));
      }
      to[column][3] = static_cast<std::uint8_t>(alpha);
    }
  }
  // This is a second header on the same pixels, not a copy, and serves as the result when the size
  // already fits.
  cv::Mat scaled = premultiplied;
  if (fitted != source.size()) {
    // The fixed Lanczos kernel is exact enough below a fourfold reduction and several times
    // faster; a larger reduction widens the kernel so that nothing aliases.
    if (source.cols >= 4 * fitted.width || source.rows >= 4 * fitted.height) {
      scaled = map::lanczos_resize(premultiplied, fitted);
    } else {
      // The output starts out sharing the input's pixels. Since the sizes differ, cv::resize
      // allocates a new buffer for it and the input is not overwritten while being read.
      cv::resize(premultiplied, scaled, fitted, 0, 0, cv::INTER_LANCZOS4);
    }
  }
  const cv::Rect where((canvas.cols - fitted.width) / 2, (canvas.rows - fitted.height) / 2,
                       fitted.width, fitted.height);
  // A view into canvas, so writes to it land in the returned image. OpenCV rejects a rectangle
  // that leaves the canvas, so the fitted size must not exceed it.
  cv::Mat target = canvas(where);
  for (int row = 0; row < fitted.height; ++row) {
    const cv::Vec4b* from = scaled.ptr<cv::Vec4b>(row);
    cv::Vec4b* to = target.ptr<cv::Vec4b>(row);
    for (int column = 0; column < fitted.width; ++column) {
      // The background's share. The picture's colour already carries its alpha and is added as it
      // stands: 100 at alpha 128 over a background byte of 240 gives 100 + 120 = 220.
      const int rest = 255 - from[column][3];
      if (rest == 0) {
        to[column] = from[column];
        continue;
      }
      for (int c = 0; c < 3; ++c) {
        // Lanczos overshoots at sharp edges, so a colour can exceed its alpha and the sum can pass
        // 255; without the limit the byte would wrap round to dark.
        to[column][c] = static_cast<std::uint8_t>(
            std::min(255, from[column][c] + scale_byte(to[column][c], rest)));
      }
    }
  }
  return canvas;
}

BrumzoApp::BrumzoApp(host::Host& host, BrumzoOptions options)
    : ShopPage(host, Flow(host, BUY_PACK, "brumzo-", CONTACT_FAILED, buy_pack), "order"),
      options_(std::move(options)),
      images_(options_.enabled, options_.fetch_image),
      search_(host.interp(), "", "wendral_brumzo_search") {
  // Typing in the entry and calling set_search both write the Tcl variable, so this one trace
  // reacts to either.
  search_trace_.emplace(
      host_.interp().trace_writes(search_.name(), [this](const tk::Obj&) { search_changed(); }));
}

BrumzoApp::~BrumzoApp() { images_.close(); }

std::string BrumzoApp::search_text() const { return search_.get(); }

void BrumzoApp::set_search(const std::string& text) { search_.set(text); }

// The common gate for selecting, buying and clearing a notice, and for the button states. Because
// it requires an identity, clear_notice may dereference identity_ after it.
bool BrumzoApp::available() const {
  return options_.enabled && !closed_ && !host_.closed() && identity_.has_value() &&
         host_.map_available() && !host_.phone_boot_active();
}

// A button or a review can outlive the catalog it was built from, so the pack must still equal an
// entry of the present one.
bool BrumzoApp::in_catalog(const Pack& pack) const {
  return std::find(catalog_.begin(), catalog_.end(), pack) != catalog_.end();
}

bool BrumzoApp::refresh() {
  if (page_ != "browse") return false;
  if (!start("catalog", flow_.catalog_work(config_, fetch_packs))) return false;
  // Set only once the request has started; after a refusal, the next rebuild by show() may try
  // again.
  attempted_ = true;
  refresh_status();
  return true;
}

bool BrumzoApp::select(const Pack& pack) {
  if (busy() || !available() || host_.phone_app() != "brumzo" || !in_catalog(pack)) return false;
  return review(pack);
}

// The conditions are tested again on the press, since the catalog, the identity or the phone's
// current app may have changed since the review opened.
bool BrumzoApp::purchase() {
  if (page_ != "confirm" || busy() || !available() || host_.phone_app() != "brumzo" ||
      !selected_ || !in_catalog(*selected_)) {
    return false;
  }
  if (!start_order(selected_->id, std::nullopt)) return false;
  refresh_status();
  return true;
}

std::optional<PurchaseRow> BrumzoApp::pending_notice() const {
  return flow_.shown(identity_, receipt_);
}

// Works in two steps. An unconfirmed call only opens the "clear_notice" page; a confirmed one
// dismisses the row and is refused on any other page. The row is looked up afresh each time, so a
// notice that has gone meanwhile ends in false with nothing dismissed.
bool BrumzoApp::clear_notice(bool confirmed) {
  if (busy() || !available() || host_.phone_app() != "brumzo") return false;
  try {
    const std::optional<PurchaseRow> row = pending_notice();
    if (!row) return false;
    if (!confirmed) {
      page_ = "clear_notice";
      redraw();
      return true;
    }
    if (page_ != "clear_notice") return false;
    host_.purchases()->dismiss(*identity_, row->key);
  } catch (const PurchaseError& failure) {
    // The page stays as it is, and the status line shows the error in its own colour.
    error_ = failure.what();
    refresh_status();
    return false;
  }
  browse();
  return true;
}

bool BrumzoApp::cancel_clear_notice() {
  if (busy() || page_ != "clear_notice") return false;
  page_ = "receipt";
  redraw();
  return true;
}

bool BrumzoApp::poll() {
  // An answer that counts is queued only while its request is in flight.
  const bool changed = busy() && take_answers();
  // The fetcher is polled before visibility is tested, so it keeps being served while the page is
  // hidden. Swapping the operands would stop that. New pictures do not affect the return value,
  // which reports answers alone.
  if (images_.poll() && visible_) update_images();
  if (visible_) refresh_status();
  return changed;
}

void BrumzoApp::catalog_answered() {
  // A category the catalog no longer has is dropped.
  if (category_ && std::none_of(catalog_.begin(), catalog_.end(),
                                [&](const Pack& pack) { return pack.category == *category_; })) {
    category_.reset();
  }
  if (visible_ && page_ == "browse") {
    categories();
    products();
  }
}

bool BrumzoApp::back() {
  if (page_ == "clear_notice") {
    cancel_clear_notice();
    return true;
  }
  // While an order is in flight, back leaves for the home screen and does not change page_, so the
  // order's page is still there on return.
  if (busy() == "order" || page_ == "browse") {
    host_.phone_home();
    return true;
  }
  browse();
  return true;
}

void BrumzoApp::hide() {
  // Comes before the frame is destroyed, because the scroller lies inside it and cannot be queried
  // afterwards.
  save_list_position();
  if (canvas_ && canvas_->exists()) canvas_->delete_items(PAGE_TAG);
  if (frame_ && frame_->exists()) frame_->destroy();
  frame_.reset();
  // Without a key the next show() cannot take its shortcut and builds the page anew.
  key_.reset();
  image_views_.clear();
  visible_ = false;
  status_label_.reset();
  refresh_button_.reset();
  category_canvas_.reset();
  category_frame_.reset();
  category_buttons_.clear();
  scroller_.reset();
  body_.reset();
  product_buttons_.clear();
  order_button_.reset();
  retry_button_.reset();
  buttons_.clear();
}

void BrumzoApp::close() {
  images_.close();
  ShopPage::close();
}

void BrumzoApp::start_over() {
  category_.reset();
  // Writing the search fires the trace into search_changed, so the category is cleared first and a
  // list rebuilt from there sees both filters reset.
  set_search("");
  limit_ = 12;
  scroll_ = 0;
}

std::string BrumzoApp::status_text() const {
  if (std::optional<std::string> text = page_status(STATUS_TEXTS, options_.enabled)) return *text;
  return "Search items  \u00b7  " + std::to_string(catalog_.size()) + " in the shop";
}

void BrumzoApp::refresh_status() {
  if (!visible_ || !status_label_ || !status_label_->exists()) return;
  status_label_->configure({"-text", status_text(), "-fg",
                            std::string(error_.empty() ? brumzo::MUTED : brumzo::ERROR_TEXT)});
  // Only the buttons that start a request follow this state. Categories, search and "More items"
  // work on packs already loaded and stay usable meanwhile.
  const std::string state = available() && !busy() ? "normal" : "disabled";
  if (page_ == "browse") {
    if (refresh_button_ && refresh_button_->exists()) refresh_button_->configure({"-state", state});
    for (const tk::Widget& made : product_buttons_) {
      if (made.exists()) made.configure({"-state", state});
    }
  } else if (page_ == "receipt" && receipt_ && receipt_->pending && key_) {
    if (retry_button_ && retry_button_->exists()) retry_button_->configure({"-state", state});
  } else if (page_ == "confirm" && order_button_ && order_button_->exists() && selected_) {
    // The caption follows the state both ways: it reads "Ordering" while the order is out and
    // returns to the price if the page is still shown afterwards.
    order_button_->configure({"-state", state, "-text",
                              busy() == "order" ? std::string("Ordering\u2026")
                                               : "Buy for " + selected_->cost() + " coins"});
  }
}

// ---- Widgets ----

std::string BrumzoApp::child(const tk::Widget& parent, std::string_view stem) {
  // The rising number keeps siblings with the same stem apart, for instance "card7" and "card12"
  // under one body, as Tk paths must be unique.
  return parent.path() + "." + std::string(stem) + std::to_string(next_child_++);
}

tk::Widget BrumzoApp::label(const tk::Widget& parent, const std::string& text, double size,
                            std::string_view colour, bool bold, int wrap) {
  // The background is read from the parent, which must therefore have its colour first. Tk takes a
  // negative font size as pixels, so text grows with scale_ and not with the display's dpi: size
  // 12 at scale 1.2 gives 14.4, asked for as -14.
  tk::Args options{"-text", text, "-bg", parent.cget("-bg"), "-fg", std::string(colour),
                   "-anchor", "w", "-justify", "left", "-font",
                   tk::font_value(host_.interp(), {"Segoe UI", -rounded(size * scale_), bold})};
  // Zero leaves the option out, and the text then stays on one line unless it holds line breaks.
  if (wrap > 0) {
    options.push_back("-wraplength");
    options.push_back(wrap);
  }
  return tk::create_widget(host_.interp(), tk::WidgetKind::label, child(parent, "l"), options);
}

tk::Widget BrumzoApp::button(const tk::Widget& parent, const std::string& text,
                             std::function<void()> command, bool primary, bool small) {
  tk::Widget made = tk::create_widget(
      host_.interp(), tk::WidgetKind::button, child(parent, "b"),
      {"-text",
       text,
       "-bg",
       std::string(primary ? brumzo::ORANGE : brumzo::NAVY),
       "-fg",
       std::string(primary ? brumzo::INK : "#ffffff"),
       "-activebackground",
       primary ? "#ef9b24" : "#2a4058",
       "-activeforeground",
       std::string(primary ? brumzo::INK : "#ffffff"),
       "-disabledforeground",
       primary ? core::disabled_label(brumzo::ORANGE, brumzo::INK) : std::string("#78818b"),
       "-bd",
       0,
       "-relief",
       "flat",
       "-highlightthickness",
       0,
       "-cursor",
       "hand2",
       "-padx",
       rounded(8 * scale_),
       "-pady",
       rounded((small ? 6 : 10) * scale_),
       "-font",
       tk::font_value(host_.interp(), {"Segoe UI", -rounded(11 * scale_), true})});
  made.set_callback("-command", [command = std::move(command)] { command(); });
  // Kept so that button_named can find it by caption. Destroyed buttons remain here until
  // products() or hide() removes them, so readers must test exists().
  buttons_.push_back(made);
  return made;
}

// The first live match in creation order wins, which matters when two products share a price and
// so a caption.
std::optional<tk::Widget> BrumzoApp::button_named(std::string_view text) const {
  for (const tk::Widget& made : buttons_) {
    if (made.exists() && made.cget("-text").to_string() == text) return made;
  }
  return std::nullopt;
}

// ---- The page ----

bool BrumzoApp::show(const tk::Canvas& canvas, int width, int height) {
  PageKey key{width, height, page_, selected_, receipt_};
  // Repeated calls with the same key leave the widgets alone, which keeps the entry's focus and
  // the list's position.
  if (visible_ && key_ == key) {
    refresh_status();
    update_images();
    return true;
  }
  // hide() also clears visible_, key_ and the handles, so they must be set after it.
  hide();
  canvas_ = canvas;
  visible_ = true;
  key_ = key;
  mounted_page_ = page_;
  ++builds_;
  // A 500 by 580 page has scale 1. The tighter side decides, within 0.9 to 1.6: 1000 by 700 gives
  // 2 and about 1.21, so 1.21 is used.
  scale_ = std::max(0.9, std::min({1.6, width / 500.0, height / 580.0}));
  pad_ = rounded(12 * scale_);
  columns_ = width >= 900 ? 3 : width >= 540 ? 2 : 1;
  content_width_ = width - 2 * pad_;
  tk::Interp& interp = host_.interp();
  const std::string bg(brumzo::BG);

  frame_ = page_frame(interp, canvas, PAGE_TAG, bg, width, height);
  tk::Widget header = tk::create_widget(interp, tk::WidgetKind::frame, child(*frame_, "header"),
                                        {"-bg", std::string(brumzo::NAVY)});
  tk::pack(header, {"-fill", "x", "-ipadx", 0});
  tk::pack(label(header, "brumzo", 26, "#ffffff", true),
           {"-anchor", "w", "-padx", pad_, "-pady", span(rounded(10 * scale_), 0)});
  tk::pack(label(header, "Bot shop", 9, brumzo::ORANGE, false, content_width_),
           {"-anchor", "w", "-padx", pad_, "-pady", span(0, rounded(10 * scale_))});
  status_label_ = label(*frame_, "", 9, brumzo::MUTED, false, content_width_);
  tk::pack(*status_label_, {"-fill", "x", "-padx", pad_, "-pady", span(7, 5)});

  if (page_ == "browse") {
    tk::Widget row = tk::create_widget(interp, tk::WidgetKind::frame, child(*frame_, "search"),
                                       {"-bg", bg});
    tk::pack(row, {"-fill", "x", "-padx", pad_, "-pady", span(0, 7)});
    // Packed ahead of the entry: pack hands out space in order, so on a narrow page the entry
    // shrinks and this button stays whole.
    refresh_button_ = button(row, "\u21bb", [this] { refresh(); });
    tk::pack(*refresh_button_, {"-side", "right", "-padx", span(6, 0)});
    tk::Widget entry = tk::create_widget(
        interp, tk::WidgetKind::entry, child(row, "entry"),
        {"-textvariable", search_.name(), "-width", 1, "-bg", std::string(brumzo::CARD), "-fg",
         std::string(brumzo::INK), "-insertbackground", std::string(brumzo::INK), "-relief",
         "flat", "-highlightthickness", 1, "-highlightbackground", "#cdd5de", "-highlightcolor",
         std::string(brumzo::ORANGE), "-font",
         tk::font_value(interp, {"Segoe UI", -rounded(12 * scale_), false})});
    tk::pack(entry, {"-side", "left", "-fill", "x", "-expand", 1, "-ipady", rounded(9 * scale_)});

    tk::Widget strip = tk::create_widget(interp, tk::WidgetKind::frame,
                                         child(*frame_, "strip"), {"-bg", bg});
    tk::pack(strip, {"-fill", "x", "-padx", pad_, "-pady", span(0, 7)});
    // Only a handle so far. The arrow commands need it and both arrows are packed first to secure
    // their room; the canvas widget itself is created at this path further down.
    category_canvas_ = tk::Canvas(interp, child(strip, "categories"));
    const tk::Canvas categories_view = *category_canvas_;
    tk::pack(button(strip, "\u2039",
                    [categories_view] { categories_view.call({"xview", "scroll", -2, "units"}); },
                    false, true),
             {"-side", "left"});
    tk::pack(button(strip, "\u203a",
                    [categories_view] { categories_view.call({"xview", "scroll", 2, "units"}); },
                    false, true),
             {"-side", "right"});
    // The scroll increment makes one unit 36 pixels, so an arrow press moves 72. The requested
    // width of 1 lets packing decide the real width in place of Tk's wide default.
    tk::create_widget(interp, tk::WidgetKind::canvas, categories_view.path(),
                      {"-bg", bg, "-highlightthickness", 0, "-height", rounded(29 * scale_),
                       "-width", 1, "-xscrollincrement", 36});
    tk::pack(categories_view, {"-side", "left", "-fill", "x", "-expand", 1, "-padx", 4});
    category_frame_ = tk::create_widget(interp, tk::WidgetKind::frame,
                                        categories_view.path() + ".buttons", {"-bg", bg});
    categories_view.create_item(tk::ItemKind::window, {0, 0},
                                {"-window", category_frame_->path(), "-anchor", "nw"});
    // The frame's size is known only after layout and changes with the buttons, so the scroll
    // region is renewed whenever Tk reports a new size.
    category_frame_->bind("<Configure>", [categories_view] {
      if (const auto box = categories_view.bbox("all")) {
        categories_view.set_scrollregion(box->x1, box->y1, box->x2, box->y2);
      }
    });
    categories();
  }

  tk::Widget holder = tk::create_widget(interp, tk::WidgetKind::frame, child(*frame_, "list"),
                                        {"-bg", bg});
  tk::pack(holder, {"-fill", "both", "-expand", 1, "-padx", std::max(0, pad_ - 4)});
  const phone::ScrolledBody scrolled =
      phone::scrolled_body(holder, holder.path() + ".scroller", holder.path() + ".scroller.body",
                           bg, {}, {bg, "#8e9cad"});
  scroller_ = scrolled.canvas;
  body_ = scrolled.body;
  if (page_ == "browse") {
    products();
    // The saved position can be applied only after products() has filled the body it refers to.
    scroller_->call({"yview", "moveto", scroll_});
  } else {
    order_details();
  }
  tk::scroll_on_wheel(holder, *scroller_);
  // Loads the catalog on the first visit. attempted_ keeps a failed load from being repeated by
  // later rebuilds; from then on the user asks with the refresh button. On other pages refresh()
  // declines and the flag stays unset.
  if (options_.enabled && identity_ && !attempted_ && !busy()) refresh();
  refresh_status();
  return true;
}

// Follows the same steps as categories(), so the labels match the buttons in text and order; a
// change to one belongs in both.
std::vector<std::string> BrumzoApp::category_labels() const {
  std::vector<std::string> labels{"All"};
  std::vector<std::pair<std::string, std::string>> keyed;
  std::set<std::string> seen;
  for (const Pack& pack : catalog_) {
    // Duplicates are found by exact spelling but sorted by folded case, so "Tools" and "tools"
    // both appear, side by side, in catalog order thanks to the stable sort.
    if (seen.insert(pack.category).second) keyed.emplace_back(core::case_fold(pack.category), pack.category);
  }
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [folded, category] : keyed) labels.push_back(core::title_case(category));
  return labels;
}

void BrumzoApp::categories() {
  if (!category_frame_ || !category_frame_->exists()) return;
  for (const std::string& path :
       tk::winfo(host_.interp(), "children", category_frame_->path()).to_string_list()) {
    tk::destroy(host_.interp(), path);
  }
  category_buttons_.clear();
  // The empty entry stands for "All". It equals category_ when no filter is set, which is what
  // highlights that button.
  std::vector<std::optional<std::string>> entries{std::nullopt};
  {
    std::vector<std::pair<std::string, std::string>> keyed;
    std::set<std::string> seen;
    for (const Pack& pack : catalog_) {
      if (seen.insert(pack.category).second) {
        keyed.emplace_back(core::case_fold(pack.category), pack.category);
      }
    }
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& [folded, category] : keyed) entries.emplace_back(std::move(category));
  }
  for (const std::optional<std::string>& entry : entries) {
    tk::Widget made = button(*category_frame_, entry ? core::title_case(*entry) : "All",
                             [this, entry] { choose_category(entry); }, entry == category_, true);
    tk::pack(made, {"-side", "left", "-padx", span(0, 4)});
    category_buttons_.emplace_back(entry, made);
  }
  // Tk places widgets when idle, so without this the new buttons would not yet have their x
  // positions.
  host_.interp().update_idletasks();
  for (const auto& [entry, made] : category_buttons_) {
    if (entry != category_ || !category_canvas_) continue;
    const int x = tk::winfo(host_.interp(), "x", made.path()).to_int();
    const int w = tk::winfo(host_.interp(), "reqwidth", category_frame_->path()).to_int();
    // moveto takes a fraction of the full width. A chosen button at x 204 in an 800-wide row gives
    // (204 - 4) / 800 = 0.25, leaving 4 pixels before it; the first button would go negative and
    // is held at 0.
    category_canvas_->call({"xview", "moveto", std::max(0.0, (x - 4.0) / std::max(1, w))});
  }
}

void BrumzoApp::choose_category(const std::optional<std::string>& category) {
  if (page_ != "browse") return;
  // A press may name a category that the catalog has since lost; it is ignored and the present
  // filter stays.
  if (category && std::none_of(catalog_.begin(), catalog_.end(),
                               [&](const Pack& pack) { return pack.category == *category; })) {
    return;
  }
  category_ = category;
  limit_ = 12;
  scroll_ = 0;
  categories();
  products();
  if (scroller_ && scroller_->exists()) scroller_->call({"yview", "moveto", 0});
}

void BrumzoApp::search_changed() {
  limit_ = 12;
  list_from_top([this] { products(); });
}

void BrumzoApp::products() {
  if (!body_ || !body_->exists()) return;
  tk::Interp& interp = host_.interp();
  for (const std::string& path : tk::winfo(interp, "children", body_->path()).to_string_list()) {
    tk::destroy(interp, path);
  }
  image_views_.clear();
  // The list is rebuilt as the search text changes, so dead handles would pile up here without
  // this.
  std::erase_if(buttons_, [](const tk::Widget& made) { return !made.exists(); });
  product_buttons_.clear();
  const std::string query = core::case_fold(core::strip(search_text()));
  filtered_.clear();
  for (const Pack& pack : catalog_) {
    if (category_ && pack.category != *category_) continue;
    // The trimmed query is matched as one piece, ignoring case, against name, description and
    // category joined by spaces. Two words must therefore stand next to each other in that text to
    // match.
    if (!query.empty() &&
        core::case_fold(pack.name + " " + pack.description + " " + pack.category).find(query) ==
            std::string::npos) {
      continue;
    }
    filtered_.push_back(pack);
  }
  for (int column = 0; column < 3; ++column) {
    // A column outside the layout leaves the group, else it would take an equal share.
    interp.call({"grid", "columnconfigure", body_->path(), column, "-weight",
                 column < columns_ ? 1 : 0, "-uniform", column < columns_ ? "brumzo" : ""});
  }
  // The text width inside a card: with a content width of 972, three columns and a padding of 14
  // it is 960 / 3 - 28 - 8 = 284. The floor of 100 keeps narrow layouts from wrapping at almost
  // every letter.
  const int wrap = std::max(100, (content_width_ - 12) / columns_ - 2 * pad_ - 8);
  const int shown = std::min<int>(limit_, static_cast<int>(filtered_.size()));
  if (shown == 0) {
    tk::grid(label(*body_, loaded_ ? "Nothing matches that search." : "Products will appear here.",
                   12, brumzo::MUTED, false, content_width_ - 12),
             {"-row", 0, "-column", 0, "-columnspan", columns_, "-sticky", "ew", "-padx", 5,
              "-pady", 16});
  }
  for (int i = 0; i < shown; ++i) {
    const Pack& pack = filtered_[static_cast<std::size_t>(i)];
    tk::Widget card = tk::create_widget(
        interp, tk::WidgetKind::frame, child(*body_, "card"),
        {"-bg", std::string(brumzo::CARD), "-padx", pad_, "-pady", pad_, "-highlightthickness", 1,
         "-highlightbackground", "#dce2e9", "-highlightcolor", "#dce2e9"});
    tk::grid(card, {"-row", i / columns_, "-column", i % columns_, "-sticky", "nsew", "-padx", 4,
                    "-pady", 5});
    product_image(card, pack.image, {wrap, rounded(100 * scale_)});
    tk::pack(label(card, pack.name, 16, brumzo::INK, true, wrap),
             {"-fill", "x", "-pady", span(8, 2)});
    tk::pack(label(card, pack.category, 9, brumzo::MUTED, false, wrap),
             {"-fill", "x", "-pady", span(0, 5)});
    // The command needs its own copy, because filtered_ is cleared and refilled by the next
    // rebuild while pack merely refers into it.
    const Pack chosen = pack;
    tk::Widget price = button(card, pack.cost() + " coins  \u203a", [this, chosen] { select(chosen); },
                              true);
    price.configure({"-wraplength", std::max(70.0, wrap - 18 * scale_)});
    tk::pack(price, {"-fill", "x", "-pady", span(4, 0)});
    product_buttons_.push_back(price);
  }
  if (static_cast<int>(filtered_.size()) > limit_) {
    // The row count is rounded up to find the first free row: 12 cards in 3 columns fill rows 0 to
    // 3, and (12 + 2) / 3 gives 4.
    tk::grid(button(*body_, "More items", [this] { more(); }),
             {"-row", (shown + columns_ - 1) / columns_, "-column", 0, "-columnspan", columns_,
              "-sticky", "ew", "-padx", 4, "-pady", 8});
  }
  // The children were just replaced, so wheel scrolling has to be set up for the new ones.
  if (scroller_) tk::scroll_on_wheel(*body_, *scroller_);
  // New buttons start out enabled; this disables them if a request is running or the shop is
  // unavailable.
  refresh_status();
}

void BrumzoApp::more() {
  if (!scroller_ || !scroller_->exists()) return;
  // Taken before the rebuild, in canvas pixels, because the old scroll fraction would point
  // elsewhere in a longer list.
  const double top = scroller_->call({"canvasy", 0}).to_double();
  limit_ += 12;
  products();
  // The bounding box keeps its old height until Tk has laid out the added cards. A top of 600 in a
  // list now 2400 high then gives the fraction 0.25.
  host_.interp().update_idletasks();
  if (const auto box = scroller_->bbox("all"); box && box->y2 > box->y1) {
    scroller_->call({"yview", "moveto", top / (box->y2 - box->y1)});
  }
}

// Fills the card for the pages other than "browse". If the receipt or selection a page needs is
// absent, the card stays empty.
void BrumzoApp::order_details() {
  tk::Widget card = tk::create_widget(host_.interp(), tk::WidgetKind::frame, child(*body_, "card"),
                                      {"-bg", std::string(brumzo::CARD), "-padx", pad_, "-pady", pad_});
  tk::pack(card, {"-fill", "x", "-padx", 4, "-pady", 5});
  const int wrap = std::max(100, content_width_ - 2 * pad_ - 12);
  const auto text = [&](const std::string& content, double size, std::string_view colour, bool bold,
                        const std::string& space, bool wrapped = true) {
    tk::Widget made = label(card, content, size, colour, bold, wrapped ? wrap : 0);
    tk::pack(made, {"-fill", "x", "-pady", space});
    return made;
  };
  const auto action = [&](const std::string& caption, std::function<void()> command, bool primary,
                          const std::string& space) {
    tk::Widget made = button(card, caption, std::move(command), primary);
    made.configure({"-wraplength", wrap});
    tk::pack(made, {"-fill", "x", "-pady", space});
    return made;
  };
  if (page_ == "clear_notice") {
    text("Clear saved notice?", 21, brumzo::INK, true, span(0, 10));
    text("This removes the local block and lets you place another order. It does not send, "
         "cancel or refund a purchase. Check your items and balance first; the original order "
         "may already have completed.",
         12, brumzo::INK, false, "8");
    text("Saved reference\n" + (receipt_ ? receipt_->transaction_key : std::string()), 10,
         brumzo::MUTED, false, "8");
    action("Clear notice", [this] { clear_notice(true); }, true, "5");
    action("Keep notice", [this] { cancel_clear_notice(); }, false, "5");
  } else if (page_ == "receipt" && receipt_) {
    text(receipt_->title, 23, brumzo::INK, true, span(0, 12));
    text(selected_ ? selected_->name : "Your order", 16, brumzo::INK, true, "0");
    // A damaged journal's message names the account folder.
    phone::keep_paths_whole(text(receipt_->message, 12, brumzo::INK, false, "14"));
    if (receipt_->pending) {
      // The handle is kept so that refresh_status can disable the button while a request runs.
      retry_button_ = action("Retry original request", [this] { retry_purchase(); }, false, "5");
    }
    std::optional<PurchaseRow> row;
    // If the saved notice cannot be read, the page is still drawn and merely lacks the button to
    // clear it.
    try {
      row = pending_notice();
    } catch (const PurchaseError&) {
      row.reset();
    }
    if (row) action("Clear saved notice", [this] { clear_notice(); }, false, "5");
    action("\u2039 Back to shop", [this] { back(); }, false, "5");
  } else if (page_ == "confirm" && selected_) {
    const Pack& pack = *selected_;
    text("REVIEW YOUR ORDER", 9, brumzo::MUTED, true, span(0, 8), false);
    product_image(card, pack.image, {wrap, rounded(145 * scale_)});
    text(pack.name, 24, brumzo::INK, true, span(10, 4));
    text(pack.category, 10, brumzo::MUTED, false, "0");
    text(pack.cost() + " coins", 27, brumzo::INK, true, "10");
    if (!pack.description.empty()) text(pack.description, 12, brumzo::INK, false, span(0, 8));
    // A limit of zero means the pack states none, so the line is left out.
    if (pack.limit != 0) {
      text("Limit: " + std::to_string(pack.limit) + " per " + pack.limit_hours_text() + " hours",
           10, brumzo::MUTED, false, "3");
    }
    if (pack.linked_limit) {
      text("Shares a purchase limit with related packs.", 10, brumzo::MUTED, false, "3");
    }
    if (!pack.exclusive.empty()) text("Available in: " + pack.exclusive, 10, brumzo::MUTED, false, "3");
    if (!pack.excluded.empty()) text("Unavailable in: " + pack.excluded, 10, brumzo::MUTED, false, "3");
    order_button_ = action("Buy for " + pack.cost() + " coins", [this] { purchase(); }, true, span(14, 6));
    // Replaces the wrap width set by action() with a narrower one, since the button's own padding
    // takes part of the card.
    order_button_->configure({"-wraplength", std::max(70.0, wrap - 20 * scale_)});
    action("\u2039 Back to shop", [this] { back(); }, false, "5");
  }
}

// ---- Pictures ----

void BrumzoApp::product_image(const tk::Widget& parent, const std::string& url, cv::Size size) {
  tk::Widget slot = tk::create_widget(host_.interp(), tk::WidgetKind::label, child(parent, "picture"),
                                      {"-bg", std::string(brumzo::PICTURE_BG), "-bd", 0});
  tk::pack(slot, {"-fill", "x"});
  // The view starts undrawn, so the update_images() call below draws it at once, with the parcel
  // if the picture has not arrived.
  image_views_.push_back(ImageView{slot, url, size, false, nullptr, nullptr, 0});
  images_.request(url);
  update_images();
}

void BrumzoApp::update_images() {
  for (ImageView& view : image_views_) {
    // Asks again for a picture that the fetcher does not hold, so a slot is not tied to the one
    // request made when it was built.
    if (!view.url.empty() && !images_.contains(view.url)) images_.request(view.url);
    const std::optional<Thumbnail> entry = images_.cached(view.url);
    // A missing entry and an entry without an image both give null, and both show the parcel.
    const cv::Mat* token = entry && *entry ? entry->get() : nullptr;
    // The image's address tells which picture was last drawn, so an unchanged slot costs no work.
    // drawn is needed as well: a new view's null token would otherwise look like a parcel already
    // on screen.
    if (view.drawn && view.token == token) continue;
    const cv::Mat picture = token ? compose_slot(*token, view.size) : parcel_image(view.size);
    auto photo = std::make_shared<tk::Photo>(host_.interp(), picture.cols, picture.rows);
    photo->put(tk::PixelFormat::rgba, {picture.data, picture.total() * picture.elemSize()},
               picture.cols, picture.rows, static_cast<int>(picture.step));
    if (view.label.exists()) view.label.configure({"-image", photo->name()});
    // The old photo is let go only after the label has been switched to the new one, so the label
    // does not lose its image in between.
    view.photo = std::move(photo);
    view.token = token;
    view.drawn = true;
    ++view.draws;
  }
}

std::vector<BrumzoApp::SlotView> BrumzoApp::slots() const {
  std::vector<SlotView> out;
  for (const ImageView& view : image_views_) {
    // The third value is true while the slot shows the parcel, and the last counts how often it
    // was drawn.
    out.push_back({view.url, view.size, view.token == nullptr, view.draws});
  }
  return out;
}

}  // namespace wendral::shop
