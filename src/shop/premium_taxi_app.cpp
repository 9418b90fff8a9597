#include "shop/premium_taxi_app.h"

#include <algorithm>
#include <cmath>
#include <opencv2/imgproc.hpp>

#include "core/numbers.h"
#include "core/unicode_text.h"
#include "map/coordinates.h"
#include "map/marker_cache.h"
#include "shop/premier_access.h"

namespace wendral::shop {

PremiumTaxiApp::PremiumTaxiApp(host::Host& host, TaxisAppOptions options)
    : TaxisApp(host, std::move(options)) {
  if (const map::TaxiMapHost* maps = host_.taxi_map_host()) {
    images_ = std::make_unique<map::TaxiMapImages>(*maps);
  }
}

bool PremiumTaxiApp::authorized() const { return can_use_premier(identity_); }

bool PremiumTaxiApp::available() const { return authorized() && TaxisApp::available(); }

std::vector<Taxi> PremiumTaxiApp::visible_catalog(bool /*discover*/) {
  return authorized() ? catalog_ : std::vector<Taxi>{};
}

std::string PremiumTaxiApp::status_text() const {
  if (busy_) return busy_ == "book" ? "Arranging your transfer..." : "Loading destinations...";
  if (!error_.empty()) return error_;
  if (!options_.enabled) return "Offline preview";
  if (!identity_) return "Waiting for your linked account";
  if (page_ == "confirm") return "Review your destination and fare";
  if (page_ == "receipt") return "Your booking receipt";
  return std::to_string(authorized() ? catalog_.size() : 0) + " destinations / Member + Premium";
}

void PremiumTaxiApp::set_identity(const std::optional<api::PlayerIdentity>& identity) {
  // A change of the same account's roles counts as a change of identity.
  const bool same = identity == identity_ && (!identity || identity->role_ids == identity_->role_ids);
  if (same) return;
  identity_.reset();
  TaxisApp::set_identity(identity);
  return_page_ = "browse";
  limit_ = PREMIER_PAGE_SIZE;
  if (!authorized() && host_.phone_app() == app_id()) host_.phone_home();
}

bool PremiumTaxiApp::select(const Taxi& taxi) {
  return_page_ = page_ == "browse" || page_ == "map" ? page_ : "browse";
  return TaxisApp::select(taxi);
}

bool PremiumTaxiApp::back() {
  if (busy_ == "book") {
    host_.phone_home();
    return true;
  }
  if (page_ == "confirm" || page_ == "receipt") {
    page_ = return_page_;
    selected_.reset();
    receipt_.reset();
    error_.clear();
    redraw();
    return true;
  }
  return false;
}

void PremiumTaxiApp::set_category(const std::string& category) {
  category_ = category;
  limit_ = PREMIER_PAGE_SIZE;
  scroll_ = 0;
  redraw();
}

void PremiumTaxiApp::filter_changed() {
  limit_ = PREMIER_PAGE_SIZE;
  TaxisApp::filter_changed();
}

void PremiumTaxiApp::more() {
  double top = 0;
  if (scroller_ && scroller_->exists()) {
    const std::vector<double> view = scroller_->call({"yview"}).to_double_list();
    if (!view.empty()) top = view.front();
  }
  limit_ += PREMIER_PAGE_SIZE;
  list_cards();
  if (scroller_ && scroller_->exists()) {
    host_.interp().update_idletasks();
    scroller_->call({"yview", "moveto", top});
  }
}

void PremiumTaxiApp::hide() {
  TaxisApp::hide();
  photos_.clear();
}

void PremiumTaxiApp::close() {
  TaxisApp::close();
  if (images_) images_->clear();
}

bool PremiumTaxiApp::show(const tk::Canvas& canvas, int width, int height) {
  if (!authorized()) {
    hide();
    return false;
  }
  if (images_) images_->source();
  return TaxisApp::show(canvas, width, height);
}

void PremiumTaxiApp::build_header(const tk::Widget& /*frame*/) {
  const TaxiPalette& colours = palette();
  tk::Widget header = tk::create_widget(host_.interp(), tk::WidgetKind::frame,
                                        child_path("header"), {"-bg", colours.bg});
  tk::pack(header, {"-fill", "x", "-padx", pad_, "-pady", 12});
  tk::pack(label(header, "GVL  /  PRIVATE TRANSFERS", 9, colours.accent, true), {"-fill", "x"});
  tk::pack(label(header, "PREMIER", 27, colours.white, false, 0, true),
           {"-fill", "x", "-pady", "6 1"});
  tk::pack(label(header, "Premium Taxi", 10, colours.muted), {"-fill", "x"});
  tk::Widget rule = tk::create_widget(host_.interp(), tk::WidgetKind::frame, child_path("rule"),
                                      {"-bg", "#504831", "-height", 1});
  tk::pack(rule, {"-fill", "x", "-padx", pad_});
}

void PremiumTaxiApp::build_browse_controls(const tk::Widget& /*frame*/) {
  const TaxiPalette& colours = palette();
  tk::Widget block = tk::create_widget(host_.interp(), tk::WidgetKind::frame,
                                       child_path("controls"), {"-bg", colours.bg});
  tk::pack(block, {"-fill", "x", "-padx", pad_});
  tk::Widget row = tk::create_widget(host_.interp(), tk::WidgetKind::frame,
                                     block.path() + ".search", {"-bg", colours.bg});
  tk::pack(row, {"-fill", "x", "-pady", "1 6"});
  tk::Widget entry = tk::create_widget(
      host_.interp(), tk::WidgetKind::entry, row.path() + ".entry",
      {"-textvariable", search_var_, "-bg", colours.card, "-fg", colours.white,
       "-insertbackground", colours.accent, "-relief", "flat", "-highlightthickness", 0, "-width",
       1, "-font", tk::font_value(host_.interp(), {"Segoe UI", -font_size(12), false})});
  tk::pack(entry, {"-side", "left", "-fill", "x", "-expand", 1, "-ipady", 9});
  refresh_button_ = button(row, "Refresh", [this] { refresh(); });
  tk::pack(*refresh_button_, {"-side", "left", "-padx", "5 0"});
  tk::Widget tabs = tk::create_widget(host_.interp(), tk::WidgetKind::frame,
                                      block.path() + ".tabs", {"-bg", colours.bg});
  tk::pack(tabs, {"-fill", "x", "-pady", "0 7"});
  for (const auto& [key, text] : std::vector<std::pair<std::string, std::string>>{
           {"all", "All"}, {"member", "Member"}, {"premium", "Premium"}}) {
    tk::Widget tab = button(tabs, text, [this, key = key] { set_category(key); });
    const bool chosen = key == category_;
    tab.configure({"-bg", chosen ? colours.accent : colours.card, "-fg",
                   chosen ? colours.bg : colours.muted, "-padx", 4});
    tk::pack(tab, {"-side", "left", "-fill", "x", "-expand", 1, "-padx", 1});
  }
}

void PremiumTaxiApp::photo(const tk::Widget& parent, const Taxi& taxi, int width, int height) {
  map::SharedImage image;
  if (images_) image = images_->thumbnail({taxi.x, taxi.y}, width, height);
  const std::string path = parent.path() + ".photo" + std::to_string(next_child_++);
  tk::Widget shown = [&] {
    if (!image || image->empty()) {
      return tk::create_widget(
          host_.interp(), tk::WidgetKind::label, path,
          {"-text", "Map preview unavailable", "-bg", "#222b31", "-fg", palette().muted,
           "-font", tk::font_value(host_.interp(), {"Segoe UI", -11, false}), "-height", 5,
           "-wraplength", std::max(100, width - 12)});
    }
    cv::Mat rgba;
    cv::cvtColor(*image, rgba, cv::COLOR_RGB2RGBA);
    photos_.push_back(map::rgba_photo(host_.interp(), rgba));
    return tk::create_widget(host_.interp(), tk::WidgetKind::label, path,
                             {"-image", photos_.back().name(), "-bg", palette().card, "-bd", 0});
  }();
  tk::pack(shown, {"-fill", "x", "-pady", "0 11"});
}

void PremiumTaxiApp::list_cards() {
  if (!body_ || !body_->exists()) return;
  const TaxiPalette& colours = palette();
  for (const std::string& child :
       tk::winfo(host_.interp(), "children", body_->path()).to_string_list()) {
    tk::destroy(host_.interp(), child);
  }
  photos_.clear();
  card_buttons_.clear();
  const std::string query = core::case_fold(core::strip(search_text()));
  std::vector<Taxi> items;
  for (const Taxi& taxi : visible_catalog(true)) {
    const std::string text = core::case_fold(taxi.name() + " " + taxi.key + " " + taxi.roles);
    if (!query.empty() && text.find(query) == std::string::npos) continue;
    if (category_ != "all" && taxi.premium() != (category_ == "premium")) continue;
    items.push_back(taxi);
  }
  for (int c = 0; c < 2; ++c) {
    // A column outside the layout leaves the group, else it would take an equal share.
    host_.interp().call({"grid", "columnconfigure", body_->path(), c, "-weight",
                         c < columns_ ? 1 : 0, "-uniform", c < columns_ ? "premium" : ""});
  }
  const int inner = std::max(130, (content_width_ - 18) / columns_ - 14);
  for (std::size_t i = 0; i < items.size() && i < limit_; ++i) {
    const Taxi& taxi = items[i];
    tk::Widget card = tk::create_widget(
        host_.interp(), tk::WidgetKind::frame, body_->path() + ".card" + std::to_string(i),
        {"-bg", colours.card, "-padx", 10, "-pady", 10, "-highlightthickness", 1,
         "-highlightbackground", colours.card_border});
    tk::grid(card, {"-row", static_cast<int>(i) / columns_, "-column", static_cast<int>(i) % columns_,
                    "-sticky", "nsew", "-padx", 3, "-pady", 5});
    photo(card, taxi, inner - 20, static_cast<int>(core::round_half_even((inner - 20) * 0.56)));
    const std::string badge =
        taxi.premium() ? "PREMIUM" : taxi.hidden() ? "WORD OF MOUTH" : "MEMBER DESTINATION";
    tk::pack(label(card, badge, 8, colours.accent, true, inner - 20), {"-fill", "x"});
    tk::pack(label(card, taxi.name(), 21, colours.white, false, inner - 20, true),
             {"-fill", "x", "-pady", "5 4"});
    if (taxi.x && taxi.y) {
      try {
        const map::SectorCell cell = map::sector_keypad(*taxi.x, *taxi.y);
        tk::pack(label(card, cell.sector + "  /  KP " + std::to_string(cell.keypad), 10,
                       colours.muted),
                 {"-fill", "x", "-pady", "0 8"});
      } catch (const std::exception&) {
      }
    }
    const Taxi chosen = taxi;
    tk::Widget choose =
        button(card, taxi.fare() + " coins  /  Select", [this, chosen] { select(chosen); }, true);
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
    tk::grid(more_button, {"-row", static_cast<int>((limit_ + columns_ - 1) / columns_), "-column", 0,
                           "-columnspan", columns_, "-sticky", "ew", "-padx", 4, "-pady", 10});
  }
  bind_scroll(*body_);
  refresh_status();
}

void PremiumTaxiApp::booking_card() {
  const TaxiPalette& colours = palette();
  tk::Widget card = tk::create_widget(host_.interp(), tk::WidgetKind::frame,
                                      body_->path() + ".booking",
                                      {"-bg", colours.card, "-padx", 12, "-pady", 14});
  tk::pack(card, {"-fill", "both", "-expand", 1, "-pady", 8, "-padx", 3});
  const int wrap = std::max(100, content_width_ - 36);
  if (page_ == "receipt" && receipt_) {
    tk::pack(label(card, receipt_->title, 25, colours.accent, false, wrap, true),
             {"-fill", "x", "-pady", "0 12"});
    tk::pack(label(card, selected_ ? selected_->name() : "Your transfer", 18, colours.white, false,
                   wrap, true),
             {"-fill", "x"});
    tk::pack(label(card, receipt_->message, 13, colours.white, false, wrap), {"-fill", "x", "-pady", 14});
    if (receipt_->pending) {
      retry_button_ = button(card, "Retry original request", [this] { retry_purchase(); });
      tk::pack(*retry_button_, {"-fill", "x", "-pady", 6});
      tk::pack(button(card, "Dismiss \u00b7 book another taxi", [this] { dismiss_purchase(); }),
               {"-fill", "x", "-pady", 6});
    }
  } else if (selected_) {
    photo(card, *selected_, std::max(120, wrap),
          std::max(90, std::min(240, static_cast<int>(core::round_half_even(wrap * 0.5)))));
    tk::pack(label(card, "YOUR PRIVATE TRANSFER", 9, colours.accent, true, wrap), {"-fill", "x"});
    tk::pack(label(card, selected_->name(), 25, colours.white, false, wrap, true),
             {"-fill", "x", "-pady", "4 6"});
    tk::pack(label(card, selected_->fare() + " coins", 14, colours.accent, true, wrap),
             {"-fill", "x"});
    if (!selected_->description.empty()) {
      tk::pack(label(card, selected_->description, 11, colours.white, false, wrap),
               {"-fill", "x", "-pady", "8 0"});
    }
    book_button_ = button(card, "Pay " + selected_->fare() + " coins \u00b7 Book taxi",
                          [this] { book(); }, true);
    tk::pack(*book_button_, {"-fill", "x", "-pady", "12 0"});
  }
  tk::pack(button(card, "\u2039 Destinations", [this] { back(); }), {"-fill", "x", "-pady", "6 0"});
}

}  // namespace wendral::shop
