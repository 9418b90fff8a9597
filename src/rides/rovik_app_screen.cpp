// The ride page: one frame over the phone canvas, rebuilt only when its layout key changes; every
// other change goes through the refresh, which rewrites texts and control states only.
#include <algorithm>
#include <cmath>

#include "core/colour_contrast.h"
#include "core/numbers.h"
#include "map/display_units.h"
#include "rides/rovik.h"
#include "rides/rovik_app.h"
#include "rides/rovik_page_kit.h"
#include "tk/fonts.h"

namespace wendral::rides {
namespace {

using page_kit::rounded;
using page_kit::span;
using page_kit::text_of;

// Marks the canvas item that carries the page, so that hide() can delete it without keeping the
// item's number.
constexpr const char* PAGE_TAG = "phone_rovik";
constexpr std::string_view ERROR_RED = "#b4482e";

}  // namespace

// ---- Drawing kit ----

std::string RovikApp::child(const tk::Widget& parent, std::string_view stem) {
  // Tk needs a unique path for every widget. The counter moves on at each call, so two labels
  // under one parent become, for example, ".l7" and ".l8". Callers must therefore keep the
  // returned widget, as asking again gives a different path.
  return parent.path() + "." + std::string(stem) + std::to_string(next_child_++);
}

// The background is read from the parent at creation, so a label blends into a card, header or
// page without being told its colour. The extra options come last, and Tk lets a later option win
// over an earlier one of the same name.
tk::Widget RovikApp::label(const tk::Widget& parent, const std::string& text, double size,
                           std::string_view fg, bool bold, const tk::Args& extra) {
  tk::Args options{"-text", text, "-bg", parent.cget("-bg"), "-fg", std::string(fg), "-font",
                   tk::font_value(host_.interp(), {"Segoe UI", rounded(size * scale_), bold})};
  options.insert(options.end(), extra.begin(), extra.end());
  return tk::create_widget(host_.interp(), tk::WidgetKind::label, child(parent, "l"), options);
}

// Makes the button but does not place it; the caller packs it. The primary look is dark text on
// lime, the other white text on dark.
tk::Widget RovikApp::button(const tk::Widget& parent, const std::string& text,
                            std::function<void()> command, bool primary) {
  tk::Widget made = tk::create_widget(
      host_.interp(), tk::WidgetKind::button, child(parent, "b"),
      {"-text", text, "-bg", std::string(primary ? LIME : DARK), "-fg",
       std::string(primary ? INK : "#ffffff"), "-activebackground",
       primary ? "#b5df5e" : "#33463a", "-activeforeground",
       std::string(primary ? INK : "#ffffff"), "-bd", 0, "-highlightthickness", 0, "-relief",
       "flat", "-padx", rounded(12 * scale_), "-pady", rounded(9 * scale_), "-cursor", "hand2",
       "-wraplength", std::max(140, static_cast<int>(card_width_ - 28)), "-font",
       tk::font_value(host_.interp(), {"Segoe UI", rounded(10 * scale_), true})});
  // The disabled text colour is worked out from the button's own pair of colours, so each look
  // needs its own call.
  made.configure({"-disabledforeground", primary ? core::disabled_label(LIME, INK)
                                                 : core::disabled_label(DARK, "#ffffff")});
  made.set_callback("-command", [command = std::move(command)] { command(); });
  // Registered for button_named(); hide() empties the list together with the page.
  buttons_.push_back(made);
  return made;
}

// The inner padding of pad_ and the outer margin of 4 px are both counted in card_width_ and in
// the wrap widths taken from it. Changing either here means changing that sum in show() too, or
// full lines no longer fit the card.
tk::Widget RovikApp::card(const tk::Widget& parent, const std::string& title, int column,
                          int row, bool compact) {
  tk::Widget frame =
      tk::create_widget(host_.interp(), tk::WidgetKind::frame, child(parent, "card"),
                        {"-bg", std::string(CARD), "-padx", pad_, "-pady", compact ? 5 : pad_});
  tk::grid(frame, {"-row", row, "-column", column, "-sticky", "nsew", "-padx", 4, "-pady", 5});
  tk::pack(label(frame, title, 9, MUTED, true,
                 {"-anchor", "w", "-justify", "left", "-wraplength",
                  std::max(1, static_cast<int>(card_width_ - 2 * pad_))}),
           {"-fill", "x", "-pady", span(0, compact ? 2 : 8)});
  return frame;
}

// Compares the text the button shows now, not the one it was built with: a chat button that has
// become "Chat with rider (2)" is no longer found as "Chat with rider". Buttons are tried in the
// order they were built, and destroyed ones are passed over.
std::optional<tk::Widget> RovikApp::button_named(std::string_view text) const {
  for (const tk::Widget& made : buttons_) {
    if (made.exists() && made.cget("-text").to_string() == text) return made;
  }
  return std::nullopt;
}

// Looks up a part of the page by a fixed name. A handle whose widget has been destroyed counts as
// absent, and a name not known here goes on to trip_widget().
std::optional<tk::Widget> RovikApp::widget(std::string_view name) const {
  const auto live = [](const std::optional<tk::Widget>& made) -> std::optional<tk::Widget> {
    return made && made->exists() ? made : std::nullopt;
  };
  if (name == "status") return live(status_label_);
  if (name == "error") return live(error_label_);
  if (name == "combo") return live(combo_);
  if (name == "price") return live(price_label_);
  if (name == "quote") return live(quote_label_);
  if (name == "confirm") return live(confirm_);
  if (name == "driver") return live(driver_label_);
  if (name == "trip_heading") return live(trip_heading_);
  if (name == "trip_details") return live(trip_details_);
  if (name == "offer_name") return live(offer_name_);
  if (name == "offer_timer") return live(offer_timer_);
  if (name == "offer_route_note") return live(offer_route_note_);
  if (name == "offer_fare") return live(offer_fare_);
  if (name == "offer_accept") return live(offer_accept_);
  if (name == "offer_decline") return live(offer_decline_);
  if (name == "offer_actions") return live(offer_actions_);
  // The position in this list is the position in offer_distances_, so it has to follow the order
  // in which offer_card fills that vector.
  for (std::size_t index = 0; const char* cell : {"to_pickup", "trip", "total"}) {
    if (name == cell && index < offer_distances_.size()) return live(offer_distances_[index]);
    ++index;
  }
  return trip_widget(name);
}

// ---- The page ----

bool RovikApp::show(const tk::Canvas& canvas, int width, int height) {
  // A named null value, because ride below is a reference and must have something to refer to when
  // there is no engine. A null is not an object, so has_ride is then false.
  const core::Json no_ride;
  const core::Json& ride = engine_ ? engine_->ride() : no_ride;
  const bool has_ride = ride.is_object();
  // A trip that stops waiting for its driver's phone may keep its state (a refunded fare) and
  // still gains its way back.
  const bool awaiting = engine_ && engine_->awaiting_driver();
  // Holds what decides which widgets exist: the size, the ride's state and ID, the open chat, the
  // tab and the wait for the driver. Any new condition that adds or removes a widget belongs here,
  // or the page keeps its old layout. Countdowns, fares and messages stay out, as each change of
  // the key rebuilds the page.
  auto key = std::tuple{width, height,  text_of(ride, "state"), text_of(ride, "id"), chat_open_,
                        mode_, awaiting};
  if (visible_ && key_ == key) {
    refresh();
    return true;
  }
  // Has to come before the assignments below, because it clears key_ and visible_. It leaves
  // canvas_ alone, which matters when redraw() passes *canvas_ itself as the argument.
  hide();
  canvas_ = canvas;
  key_ = key;
  visible_ = true;
  ++builds_;
  // The tighter side decides, within 0.85 and 1.7. A page of 480 by 560 gives 1.0; one of 360 by
  // 700 gives min(0.75, 1.25) = 0.75, raised to 0.85.
  scale_ = std::max(0.85, std::min({1.7, width / 480.0, height / 560.0}));
  pad_ = rounded(scale_ * 12);
  // Two columns start at a width of 600 px; the tabs, the compact offer and the order of the cards
  // all follow from this number.
  columns_ = width >= 600 ? 2 : 1;
  // A card's real width: the page less the holder's margins and the 9-px scroll bar, split
  // into the columns, less the card's own 4-px margins; less a label's own border and padding
  // (1 + 1 on each side), so that text wrapped at the width less the card's padding stays
  // inside it. The plain "page less 2 pads less 12" overshoots two columns by 2.5 px and
  // clipped the last letters of a full line at the card's edge.
  card_width_ = (width - 2.0 * std::max(0, pad_ - 4) - 9) / columns_ - 8 - 4;
  tk::Interp& interp = host_.interp();
  const std::string bg(BG);

  // The path is fixed, not numbered like the others, so the earlier frame must already be
  // destroyed, as hide() does above.
  frame_ = tk::create_widget(interp, tk::WidgetKind::frame, canvas.path() + ".phone_rovik",
                             {"-bg", bg});
  canvas.create_item(tk::ItemKind::window, {0, 0},
                     {"-window", frame_->path(), "-anchor", "nw", "-width", width, "-height",
                      height, "-tags", std::vector<std::string>{PAGE_TAG}});
  // Only an offered ride in one column is compact: it gets a smaller header and the separate
  // button bar, leaving more height for the map and the figures.
  const bool compact = text_of(ride, "state") == "offered" && columns_ == 1;
  tk::Widget header =
      tk::create_widget(interp, tk::WidgetKind::frame, child(*frame_, "header"),
                        {"-bg", std::string(DARK), "-padx", pad_, "-pady",
                         compact ? 4 : rounded(scale_ * 12)});
  tk::pack(header, {"-fill", "x"});
  tk::pack(label(header, "rovik.", compact ? 17 : 27, LIME, true, {"-anchor", "w"}),
           {"-side", "left"});
  tk::pack(label(header, "RIDES", 8, "#d0ddca", false, {"-anchor", "e"}),
           {"-side", "right", "-pady", span(compact ? 0 : 12, 0)});
  const int wrap = std::max(1, width - 2 * pad_);
  status_label_ = label(*frame_, "", 8, MUTED, false,
                        {"-anchor", "w", "-justify", "left", "-wraplength", wrap});
  tk::pack(*status_label_, {"-fill", "x", "-padx", pad_, "-pady", span(6, 2)});
  error_label_ = label(*frame_, "", 9, ERROR_RED, false,
                       {"-anchor", "w", "-justify", "left", "-wraplength", wrap});
  tk::pack(*error_label_, {"-fill", "x", "-padx", pad_});
  // Tabs appear only where one column has to choose between booking and driving. Two columns show
  // both cards at once, and a ride takes the whole page.
  if (columns_ == 1 && !has_ride) {
    tk::Widget tabs =
        tk::create_widget(interp, tk::WidgetKind::frame, child(*frame_, "tabs"), {"-bg", bg});
    tk::pack(tabs, {"-fill", "x", "-padx", pad_, "-pady", span(0, 4)});
    for (const auto& [tab, text] : {std::pair{"ride", "Get a ride"}, std::pair{"drive", "Drive"}}) {
      // The command runs long after this loop has ended, so it captures a string of its own.
      const std::string name = tab;
      tk::pack(button(tabs, text, [this, name] { set_mode(name); }, mode_ == name),
               {"-side", "left", "-fill", "x", "-expand", 1, "-padx", 1});
    }
  }

  // A compact offer keeps its buttons in a bar below the scrolling body.
  offer_actions_.reset();
  if (compact) {
    offer_actions_ = tk::create_widget(interp, tk::WidgetKind::frame, child(*frame_, "actions"),
                                       {"-bg", std::string(CARD), "-padx", pad_, "-pady", 6});
    // Tk's packer hands out space in packing order. The bar is packed before the expanding holder,
    // so on a short page the scrolling body shrinks and the buttons keep their height.
    tk::pack(*offer_actions_, {"-side", "bottom", "-fill", "x"});
  }

  tk::Widget holder = tk::create_widget(interp, tk::WidgetKind::frame, child(*frame_, "holder"),
                                        {"-bg", bg});
  tk::pack(holder, {"-fill", "both", "-expand", 1, "-padx", std::max(0, pad_ - 4)});
  const tk::Canvas scroller(interp, holder.path() + ".scroller");
  // The canvas asks for only 1 by 1 px and gets its real size from fill and expand; its default
  // request could otherwise push the other parts of a small page aside.
  tk::create_widget(interp, tk::WidgetKind::canvas, scroller.path(),
                    {"-bg", bg, "-highlightthickness", 0, "-width", 1, "-height", 1,
                     "-yscrollincrement", 20});
  const std::string bar_path = holder.path() + ".bar";
  // The width of 9 is the scroll bar's share in the card width worked out above, so the two
  // numbers go together.
  tk::create_widget(interp, tk::WidgetKind::scrollbar, bar_path,
                    {"-orient", "vertical", "-width", 9, "-bg", bg, "-troughcolor", bg, "-bd", 0,
                     "-highlightthickness", 0, "-command", scroller.path() + " yview"});
  // The other half of the link: the bar moves the canvas through yview, and the canvas reports its
  // position back to the bar.
  scroller.configure({"-yscrollcommand", bar_path + " set"});
  tk::pack(tk::Widget(interp, bar_path), {"-side", "right", "-fill", "y"});
  tk::pack(scroller, {"-side", "left", "-fill", "both", "-expand", 1});
  scroller_ = scroller;
  body_ = tk::create_widget(interp, tk::WidgetKind::frame, scroller.path() + ".body", {"-bg", bg});
  tk::embed_frame(scroller, *body_);
  for (int column = 0; column < columns_; ++column) {
    // The uniform group keeps two columns equal, which the division by columns_ in the card width
    // relies on.
    body_->interp().call(
        {"grid", "columnconfigure", body_->path(), column, "-weight", 1, "-uniform", "rovik"});
  }

  // The order matters: an open chat covers both an offer and a trip, and an offer to this driver
  // comes before the general trip screen. refresh() tests in the same order and must go on doing
  // so, or it would rewrite the texts of a screen that was not built.
  if (has_ride && chat_open_) {
    chat_page(*body_, ride, height);
  } else if (has_ride && offer_to_me(ride)) {
    offer_card(*body_, ride);
  } else if (has_ride) {
    trip_screen(*body_, ride);
  } else if (columns_ == 1 && mode_ == "drive") {
    driver_card(*body_, 0);
  } else {
    booking_card(*body_);
    if (columns_ == 2) driver_card(*body_, std::nullopt);
  }
  tk::scroll_on_wheel(*body_, scroller, 1, {"Entry", "Text"});
  // Many labels are built with empty text and the buttons without a state; this first refresh
  // fills them in.
  refresh();
  return true;
}

// Takes the page down and drops every handle to it. The preview and the switches are let go while
// the frame still exists. Afterwards the handles are empty, so the liveness tests in the refresh
// methods skip them. Calling it with no page up does no harm, since the canvas and the frame are
// each tested first.
void RovikApp::hide() {
  preview_.detach();
  driver_switches_.clear();
  if (canvas_ && canvas_->exists()) canvas_->delete_items(PAGE_TAG);
  if (frame_ && frame_->exists()) frame_->destroy();
  frame_.reset();
  visible_ = false;
  // With the key empty, the next show() always builds, even for the same size and ride.
  key_.reset();
  buttons_.clear();
  status_label_.reset();
  error_label_.reset();
  scroller_.reset();
  body_.reset();
  combo_.reset();
  price_label_.reset();
  quote_label_.reset();
  confirm_.reset();
  driver_label_.reset();
  trip_heading_.reset();
  trip_details_.reset();
  for (auto* made : {&offer_name_, &offer_timer_, &offer_route_note_, &offer_fare_, &offer_accept_,
                     &offer_decline_, &offer_actions_}) {
    made->reset();
  }
  offer_distances_.clear();
  forget_trip_widgets();
}

// Shows the page again at the canvas's present size, held at 1 or more. This does not force a
// rebuild: with an unchanged key, show() only refreshes.
void RovikApp::redraw() {
  if (!visible_ || !canvas_ || !canvas_->exists()) return;
  const int width = tk::winfo(host_.interp(), "width", canvas_->path()).to_int();
  const int height = tk::winfo(host_.interp(), "height", canvas_->path()).to_int();
  show(*canvas_, std::max(width, 1), std::max(height, 1));
}

// ---- Refresh ----

void RovikApp::refresh() {
  if (!visible_) return;
  if (status_label_ && status_label_->exists()) {
    status_label_->configure({"-text", transport_->status()});
  }
  if (error_label_ && error_label_->exists()) {
    // While the balance is being checked its notice covers error_, which is kept and shows again
    // afterwards.
    error_label_->configure(
        {"-text", balance_pending_ ? std::string("Checking bank balance...") : error_});
  }
  // The switches show what the dispatcher really announces; an unchanged value is not written,
  // as every write redraws its switch.
  for (const auto& [variable, on] :
       {std::pair{&driving_, engine_ && engine_->available()},
        std::pair{&cargo_capacity_, engine_ && engine_->cargo_capacity()}}) {
    if (variable->get() != (on ? "1" : "0")) variable->set(on ? "1" : "0");
  }
  const core::Json no_ride;
  const core::Json& ride = engine_ ? engine_->ride() : no_ride;
  if (ride.is_object()) {
    // The chat page has its own refresh, and nothing of the trip or the offer is on screen beside
    // it.
    if (chat_open_) return chat_refresh(ride);
    if (offer_to_me(ride)) {
      refresh_offer(ride);
    } else {
      refresh_trip(ride);
    }
    // With a ride there are no booking or driver cards, so their refreshes are not reached.
    return;
  }
  refresh_booking();
  refresh_driver();
}

// Leaves the booking card in one of three forms: no quote yet, a priced quote, or a refusal in
// words. Confirm can be enabled only in the second.
void RovikApp::refresh_booking() {
  if (combo_ && combo_->exists()) combo_->configure({"-values", destination_labels()});
  // The code below writes to all three widgets without further tests, so one missing widget ends
  // the refresh here.
  if (!price_label_ || !price_label_->exists() || !quote_label_ || !quote_label_->exists() ||
      !confirm_ || !confirm_->exists()) {
    return;
  }
  // Without a quote there is no distance to price. The text then tells a route that is being
  // worked out from one not yet asked for.
  if (!quote_) {
    price_label_->configure({"-text", "\u2014 coins"});
    quote_label_->configure(
        {"-text", pending_quote_ ? std::string("Calculating your road route\u2026")
                                 : std::string("Calculate your route to see the fare.\n"
                                               "Base per passenger + mileage + optional cargo.")});
    confirm_->configure({"-state", "disabled"});
    return;
  }
  try {
    const std::string cargo = cargo_description(cargo_needs_);
    // With no engine, default rates still give the visitor a price to look at; Confirm stays
    // disabled through the test of engine_ below.
    const Rates rates = engine_ ? engine_->rates() : Rates{};
    // The price is worked out anew at each refresh from the stored route, so a change of cargo,
    // passengers or rates shows without a new quote. An empty cargo description means no cargo
    // charge, and the 0.0 adds no tip.
    const Fare price = fare(quote_->distance_m, !cargo.empty(), 0.0, rates, passengers());
    price_label_->configure({"-text", core::grouped_text(static_cast<double>(price.total), 0) +
                                          " coins"});
    std::string lines = distance(quote_->distance_m) + " route distance\nBase \u00d7 " +
                        std::to_string(passengers()) + " " +
                        core::grouped_text(static_cast<double>(price.base), 0) + "\nMileage " +
                        core::grouped_text(static_cast<double>(price.mileage), 0) + "\nCargo " +
                        core::grouped_text(static_cast<double>(price.cargo), 0);
    // Up to and including 25 m off the road goes unmentioned; 26 m adds the line.
    if (quote_->offroad_m > 25) {
      lines += "\nIncludes " + distance(quote_->offroad_m) + " off-road to/from the nearest road.";
    }
    quote_label_->configure({"-text", lines});
    // A pending balance check also disables Confirm, so the same booking is not sent again
    // meanwhile.
    const bool can = engine_ && engine_->ready() && !balance_pending_;
    confirm_->configure({"-state", can ? "normal" : "disabled"});
  } catch (const core::ValueError& refused) {
    // A ValueError from the cargo text or the pricing is shown in place of the breakdown, and the
    // booking is blocked until a later refresh succeeds.
    quote_label_->configure({"-text", std::string(refused.what())});
    confirm_->configure({"-state", "disabled"});
  }
}

// Without an engine the count is 0 and the rest of the card is one line about linking the account.
// The plural follows the number: "1 nearby online driver", but "0 nearby online drivers".
void RovikApp::refresh_driver() {
  if (!driver_label_ || !driver_label_->exists()) return;
  const std::size_t drivers = engine_ ? engine_->drivers().size() : 0;
  std::string text =
      std::to_string(drivers) + " nearby online driver" + (drivers == 1 ? "" : "s") + "\n";
  if (!engine_) {
    text += "Link your account to use Rovik.";
  } else {
    const Rates& rates = engine_->rates();
    const std::string& unit = host_.settings().distance_unit;
    text += "Seats: " + std::to_string(engine_->passenger_capacity()) +
            " passengers + driver\nBase " + core::general_text(rates.base) +
            " per passenger \u00b7 " +
            map::mileage_rate(rates.per_mile, unit.empty() ? "km" : unit) + "\nCargo +" +
            core::general_text(rates.cargo) + " coins \u00b7 driver reviews your load";
  }
  driver_label_->configure({"-text", text});
}

}  // namespace wendral::rides
