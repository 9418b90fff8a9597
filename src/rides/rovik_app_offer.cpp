// The driver's incoming offer card: who waits, how long the offer stands, a mini map with pickup,
// drop-off and the driver, the three distances, destination, fare and cargo, Accept and Decline.
// Built once per screen; the refresh only rewrites texts and Accept's state.
#include <algorithm>
#include <cmath>

#include "core/numbers.h"
#include "rides/rovik.h"
#include "rides/rovik_app.h"
#include "rides/rovik_page_kit.h"

namespace wendral::rides {
namespace {

using page_kit::span;
using page_kit::text_of;
using page_kit::number_of;

// Stands in for a distance that is not known, so an absent figure is never shown as 0.
constexpr std::string_view NO_VALUE = "\u2014";

// A ride without a whole-number count is taken as one passenger; 3 gives 3, while a missing count,
// "3" or 3.0 gives 1.
int passengers_of(const core::Json& ride) {
  const auto found = ride.find("passengers");
  return found != ride.end() && found->is_number_integer() ? found->get<int>() : 1;
}

// Only a JSON true counts as cargo: a missing key, 1 or "true" gives false.
bool cargo_of(const core::Json& ride) {
  const auto found = ride.find("cargo");
  return found != ride.end() && found->is_boolean() && found->get<bool>();
}

}  // namespace

// The state must be "offered" and the driver must be this engine's own address. Each contains test
// stands before its lookup, since a const lookup of a missing key is not allowed. show() picks the
// card with this test and refresh() picks the matching rewriter with it, so the two have to stay
// in step.
bool RovikApp::offer_to_me(const core::Json& ride) const {
  return engine_ && ride.is_object() && ride.contains("state") && ride["state"] == "offered" &&
         ride.contains("driver") && ride["driver"] == engine_->address();
}

void RovikApp::offer_card(const tk::Widget& parent, const core::Json& ride) {
  tk::Interp& interp = host_.interp();
  // The ride is chosen before the map is mounted below; refresh_offer repeats the call with the
  // same ride.
  preview_.select(ride, engine_->position());
  const bool narrow = columns_ == 1;
  // Tk takes a wrap length of 0 or less as no wrapping at all, so a very narrow card is held at 1.
  const int wrap = std::max(1, static_cast<int>(card_width_ - 2 * pad_));
  const tk::Args wrapped{"-anchor", "w", "-justify", "left", "-wraplength", wrap};

  tk::Widget offer = card(parent, "RIDE OFFER", 0, 0, narrow);
  offer_name_ = label(offer, text_of(ride, "rider_name"), narrow ? 11 : 14, INK, true, wrapped);
  tk::pack(*offer_name_, {"-fill", "x"});
  offer_timer_ = label(offer, "", 9, MUTED, false, {"-anchor", "w"});
  tk::pack(*offer_timer_, {"-fill", "x", "-pady", span(0, 4)});
  preview_.mount(offer, narrow ? 90 : 240);
  tk::pack(label(offer, "P Pickup / D Drop-off / Blue: you", 7, MUTED, false, wrapped),
           {"-fill", "x"});

  // Two columns: the figures and the buttons stand in a card of their own beside the map.
  const tk::Widget details = narrow ? offer : card(parent, "OFFER DETAILS", 1, 0);
  tk::Widget grid = tk::create_widget(interp, tk::WidgetKind::frame, child(details, "distances"),
                                      {"-bg", std::string(CARD)});
  tk::pack(grid, {"-fill", "x", "-pady", 2});
  // The cells are told apart by position only: pickup, trip, total. refresh_offer writes values in
  // this order and widget() names them in it, so a change of order has to be made in all three
  // places.
  offer_distances_.clear();
  int column = 0;
  for (const char* title : {"TO PICKUP", "TRIP", "TOTAL"}) {
    tk::Widget cell = tk::create_widget(interp, tk::WidgetKind::frame, child(grid, "cell"),
                                        {"-bg", std::string(CARD)});
    tk::grid(cell, {"-row", 0, "-column", column, "-sticky", "nsew", "-padx", 1});
    // The shared uniform group keeps the three columns equally wide, however long one of the
    // figures becomes.
    interp.call(
        {"grid", "columnconfigure", grid.path(), column, "-weight", 1, "-uniform", "distance"});
    tk::pack(label(cell, title, narrow ? 6 : 9, MUTED, false, {"-anchor", "w"}), {"-fill", "x"});
    tk::Widget value = label(cell, "", narrow ? 8 : 12, INK, true, {"-anchor", "w"});
    tk::pack(value, {"-fill", "x"});
    offer_distances_.push_back(value);
    ++column;
  }
  offer_route_note_ = label(details, "", 7, MUTED, false, wrapped);
  tk::pack(*offer_route_note_, {"-fill", "x"});
  tk::pack(label(details, "To " + text_of(ride, "destination"), 10, INK, true, wrapped),
           {"-fill", "x", "-pady", span(3, 3)});
  offer_fare_ = label(details, "", narrow ? 11 : 13, INK, true, wrapped);
  tk::pack(*offer_fare_, {"-fill", "x", "-pady", span(0, 4)});
  if (cargo_of(ride)) {
    tk::pack(label(details, "Cargo: " + ride_cargo(ride), narrow ? 8 : 11, INK, false, wrapped),
             {"-fill", "x", "-pady", span(2, 5)});
  }

  // One column: the buttons sit in the bar pinned below the scrolling body.
  const tk::Widget& holder = offer_actions_ ? *offer_actions_ : details;
  tk::Widget actions = tk::create_widget(interp, tk::WidgetKind::frame, child(holder, "actions"),
                                         {"-bg", std::string(CARD)});
  tk::pack(actions, {"-fill", "x"});
  // The button is built without a state of its own; the refresh at the end of show() enables or
  // disables it before the page is left to the user.
  offer_accept_ = button(
      actions, "Accept", [this] { action([this] { engine_->accept(); }); }, true);
  offer_decline_ = button(actions, "Decline", [this] { action([this] { engine_->decline(); }); });
  for (const tk::Widget& made : {*offer_accept_, *offer_decline_}) {
    // The wrap follows the scaled font, so that "Decline" never breaks inside the word.
    made.configure({"-padx", 4, "-pady", narrow ? 5 : 7, "-wraplength",
                    static_cast<int>(core::round_half_even(60 * scale_))});
    tk::pack(made, {"-side", "left", "-fill", "both", "-expand", 1, "-padx", 1});
  }
}

void RovikApp::refresh_offer(const core::Json& ride) {
  // The same offer keeps the driver position of its first selection.
  preview_.select(ride, engine_->position());
  const std::optional<double> expires = number_of(ride, "expires");
  // Rounded up and held at 0: 12.3 seconds left show as 13, and 0.2 still as 1, so the count
  // reaches 0 only when the offer has run out. An offer without an expiry counts as 0 seconds,
  // which also disables Accept below.
  const int seconds = expires ? std::max(0, static_cast<int>(std::ceil(*expires - wall()))) : 0;
  const int passengers = passengers_of(ride);
  if (offer_timer_ && offer_timer_->exists()) {
    offer_timer_->configure({"-text", std::to_string(seconds) + "s \u00b7 " +
                                          std::to_string(passengers) + " passenger" +
                                          (passengers == 1 ? "" : "s")});
  }
  const std::optional<double> approach = preview_.approach_m();
  const std::optional<double> trip = number_of(ride, "distance_m");
  std::optional<double> total;
  // The total needs both parts; with either one missing it stays empty and shows the dash instead
  // of a partial sum.
  if (approach && trip) total = *approach + *trip;
  const std::optional<double> values[] = {approach, trip, total};
  // The second bound guards the three-entry array, the first a card whose cells are not built.
  for (std::size_t index = 0; index < offer_distances_.size() && index < 3; ++index) {
    if (!offer_distances_[index].exists()) continue;
    offer_distances_[index].configure(
        {"-text", values[index] ? distance(*values[index]) : std::string(NO_VALUE)});
  }
  if (offer_route_note_ && offer_route_note_->exists()) {
    // An empty approach path means there is no road route to the pickup, and the note tells the
    // driver so.
    offer_route_note_->configure(
        {"-text", preview_.approach().empty() ? "Direct pickup / quoted trip" : "Road distances"});
  }
  if (offer_fare_ && offer_fare_->exists()) {
    std::string text;
    if (ride.contains("fare") && ride["fare"].is_object()) {
      if (const std::optional<double> fare_total = number_of(ride["fare"], "total")) {
        text = core::grouped_text(*fare_total, 0) + " coins";
      }
    }
    // Without a fare total the text before this suffix is empty, so a cargo ride then reads " /
    // cargo" alone.
    if (cargo_of(ride)) text += " / cargo";
    offer_fare_->configure({"-text", text});
  }
  if (offer_accept_ && offer_accept_->exists()) {
    // All three must hold: a ready engine, time left and enough seats. With a capacity of 3, an
    // offer for 4 passengers keeps Accept disabled while Decline stays usable.
    const bool can = engine_->ready() && seconds > 0 && passengers <= engine_->passenger_capacity();
    offer_accept_->configure({"-state", can ? "normal" : "disabled"});
  }
  preview_.draw();
}

}  // namespace wendral::rides
