// The trip screen of a ride on both phones (details and the actions of the current state), the
// private trip receipt of a ride that really started, and the hand-over of a finished ride to the
// bank app for its payment receipt and tip.
#include <algorithm>
#include <array>
#include <cmath>

#include "core/errors.h"
#include "core/numbers.h"
#include "core/unicode_text.h"
#include "map/coordinates.h"
#include "rides/rovik.h"
#include "rides/rovik_app.h"
#include "rides/rovik_page_kit.h"
#include "tk/fonts.h"

namespace wendral::rides {
namespace {

using page_kit::span;
using page_kit::text_of;
using page_kit::number_of;

// A failed receipt save is tried again after this many seconds, never every frame.
constexpr double RECEIPT_RETRY = 3.0;
constexpr std::string_view SAFETY_INK = "#a54c24";
// Takes the place of the state's own title in the heading, as the state may already read as final
// while the trip still waits.
constexpr std::string_view AWAITING_DRIVER = "Waiting for your driver\u2019s phone";

// Strict on purpose of type: only a JSON true counts, and a missing key, a number, a string or a
// ride that is no object gives false.
bool flag_of(const core::Json& object, std::string_view key) {
  return object.is_object() && object.contains(key) && object[std::string(key)].is_boolean() &&
         object[std::string(key)].get<bool>();
}

// Amounts and coordinates: thousands separators, no decimals.
std::string grouped(const std::optional<double>& value) {
  // A missing amount is written as 0, so the fare lines keep their shape when a part is absent.
  return core::grouped_text(value.value_or(0.0), 0);
}

bool one_of(std::string_view state, std::initializer_list<std::string_view> states) {
  return std::find(states.begin(), states.end(), state) != states.end();
}

// States in which the ride can still be cancelled. Together with final_state it decides whether
// the trip screen offers Cancel or Back; a state in neither list gets neither button, so a new
// state has to be placed in one of them.
bool active(std::string_view state) {
  return one_of(state, {"searching", "offered", "accepting", "reserving", "assigned", "on_trip"});
}

bool final_state(std::string_view state) {
  return one_of(state,
                {"completed", "ended_early", "cancelled", "expired", "declined", "unavailable"});
}

// Chat starts once a driver is assigned and stays open after a completed ride, but not after one
// that was cancelled or ended early.
bool chat_offered(std::string_view state) {
  return one_of(state, {"assigned", "on_trip", "completed"});
}

// What the trip screen says of the ride. The status line is one shared message: while a trip
// waits for its driver's phone, the words of what it waits for stay, and a later notice (the
// availability switch, say) shows beneath them, never in their place.
std::string trip_status(const Dispatch& engine) {
  const std::string& notice = engine.message();
  // The words are taken only while the trip waits; otherwise they are empty and the plain notice
  // is returned. With words W and notice N the result is W, a blank line, then N; a notice equal
  // to W is not repeated.
  const std::string words =
      engine.awaiting_driver() ? text_of(engine.ride(), "waiting_message") : std::string();
  if (words.empty()) return notice;
  if (notice.empty() || notice == words) return words;
  return words + "\n\n" + notice;
}

}  // namespace

bool RovikApp::drives(const core::Json& ride) const {
  // The test for an empty driver comes first, so that a ride without a driver can never match an
  // address that is empty too.
  return engine_ && !text_of(ride, "driver").empty() &&
         text_of(ride, "driver") == engine_->address();
}

// ---- Building ----

void RovikApp::trip_screen(const tk::Widget& body, const core::Json& ride) {
  // One screen serves both phones, and this flag with the state chooses the buttons. Both are read
  // only while building; show() has the state in its key, so a new state builds the screen again.
  const bool driver = drives(ride);
  const std::string state = text_of(ride, "state");
  const bool one_column = columns_ == 1;
  const int wrap = std::max(1, static_cast<int>(card_width_ - 2 * pad_));
  const tk::Args wrapped{"-anchor", "w", "-justify", "left", "-wraplength", wrap};

  // In one column the actions stand in row 0 and the details in row 1, so the buttons are in view
  // without scrolling. In two columns both share row 0, with the details on the left.
  tk::Widget details =
      card(body, state == "offered" ? "PICKUP REQUEST" : "YOUR RIDE", 0, one_column ? 1 : 0);
  trip_heading_ = label(details, "", 20, INK, true, wrapped);
  tk::pack(*trip_heading_, {"-fill", "x", "-pady", span(0, 8)});
  trip_details_ = label(details, "", 11, MUTED, false, wrapped);
  tk::pack(*trip_details_, {"-fill", "x"});

  tk::Widget actions = card(body, "RIDE ACTIONS", one_column ? 0 : 1, 0);
  trip_summary_.reset();
  // In one column the details lie below the buttons, so a short summary of the trip goes on top.
  // In two columns the handle stays empty and refresh_trip skips it.
  if (one_column) {
    trip_summary_ = label(actions, "", 10, INK, true, wrapped);
    tk::pack(*trip_summary_, {"-fill", "x", "-pady", span(0, 6)});
  }
  trip_fare_ = label(actions, "", 27, INK, true, wrapped);
  tk::pack(*trip_fare_, {"-fill", "x", "-pady", span(0, 5)});
  tk::pack(label(actions, "Quoted total \u00b7 includes any tip", 9, MUTED, false,
                 {"-anchor", "w", "-wraplength", wrap}),
           {"-fill", "x", "-pady", span(0, 12)});

  // Buttons appear in the order of these calls, so moving a call moves its button. The widget is
  // returned for the few callers whose button is changed later by a refresh.
  const auto add = [&](const std::string& text, std::function<void()> command, bool primary,
                       int gap = 4) {
    tk::Widget made = button(actions, text, std::move(command), primary);
    tk::pack(made, {"-fill", "x", "-pady", span(gap, gap)});
    return made;
  };
  if (driver && state == "assigned") {
    add(
        "GPS to rider \u2197", [this] { navigate("pickup"); }, true);
  }
  if (driver && state == "on_trip") {
    add(
        "GPS to destination \u2197", [this] { navigate("target"); }, true);
  }
  if (driver && state == "assigned") {
    // The outer function captures this for the button; the inner one is the step that action() is
    // given to run.
    add(
        "Picked up \u00b7 Start ride", [this] { action([this] { engine_->pickup(); }); }, false);
  }
  complete_button_.reset();
  // Kept in a member because refresh_safety disables it while the trip is held.
  if (driver && state == "on_trip") {
    complete_button_ = add(
        "Complete ride", [this] { action([this] { engine_->complete(); }); }, false);
  }
  if (!driver && state == "assigned") {
    add(
        "Track driver \u2197", [this] { navigate("driver"); }, true);
  }
  // Only the rider can tip, and only for a ride that was completed or ended early; after_ride_tip
  // checks both again when pressed.
  if (!driver && (state == "completed" || state == "ended_early")) {
    add(
        "Tip driver", [this] { after_ride_tip(); }, false);
  }
  safety_label_.reset();
  early_button_.reset();
  if (driver && state == "on_trip") safety_block(actions, wrap);
  chat_button_.reset();
  if (chat_offered(state)) {
    chat_button_ = add(
        chat_label(ride), [this] { message_peer(); }, false);
  }
  // A driver on a trip has no Cancel: that trip ends through Complete or End ride early. The rider
  // can still cancel during it.
  if (active(state) && !(driver && state == "on_trip")) {
    add(
        driver ? "Cancel ride" : "Cancel request",
        [this] { action([this] { engine_->cancel(); }); }, false, 5);
  }
  // A trip that waits for its driver's phone has not ended: its screen stays until it does.
  if (final_state(state) && !engine_->awaiting_driver())
    add(
        "Back to Rovik", [this] { reset(); }, true, 5);

  // The state of the payment stands on every trip screen, whatever the ride's state, with the way
  // to the bank app beneath it.
  payment_label_ = label(actions, payments_->describe(ride), 8, MUTED, false, wrapped);
  tk::pack(*payment_label_, {"-fill", "x", "-pady", span(8, 8)});
  add(
      "Payment receipt / recovery", [this] { host_.open_phone_app("bank"); }, false);
}

// Built only for a driver on a trip. The warning text and the state of the early-end button are
// left to refresh_safety, which finds both through their members.
void RovikApp::safety_block(const tk::Widget& parent, int wrap) {
  tk::Interp& interp = host_.interp();
  safety_label_ = label(parent, "", 9, SAFETY_INK, false,
                        {"-anchor", "w", "-justify", "left", "-wraplength", wrap});
  tk::pack(*safety_label_, {"-fill", "x", "-pady", span(6, 6)});
  tk::pack(label(parent, "Early-end reason", 9, MUTED, false, {"-anchor", "w"}), {"-fill", "x"});
  // The text lives in early_reason_, not in the entry, so the command below can read it without a
  // handle to this widget. A width of 1 lets the packing alone set the size.
  tk::Widget entry = tk::create_widget(
      interp, tk::WidgetKind::entry, child(parent, "reason"),
      {"-textvariable", early_reason_.name(), "-width", 1, "-bg", std::string(BG), "-fg",
       std::string(INK), "-relief", "flat", "-font",
       tk::font_value(interp,
                      {"Segoe UI", static_cast<int>(core::round_half_even(11 * scale_)), false})});
  tk::pack(entry, {"-fill", "x", "-ipady", 5, "-pady", span(4, 4)});
  early_button_ = button(parent, "End ride early", [this] {
    // The reason is read when the button is pressed, so it is what the driver has typed by then.
    action([this] { engine_->end_early(core::Json(early_reason_.get())); });
  });
  tk::pack(*early_button_, {"-fill", "x", "-pady", span(4, 4)});
}

// ---- Texts ----

std::string RovikApp::trip_heading(const core::Json& ride) const {
  const std::string state = text_of(ride, "state");
  std::string heading(engine_ && engine_->awaiting_driver() ? AWAITING_DRIVER : ride_title(state));
  if (state == "offered" || state == "searching") {
    // Rounded up like the offer's countdown: an expiry of 100 at time 87.4 leaves 12.6 and shows
    // "13s". Past the expiry the number is held at 0.
    const double left = std::ceil(number_of(ride, "expires").value_or(0.0) - wall());
    heading += " \u00b7 " + std::to_string(std::max(0, static_cast<int>(left))) + "s";
  }
  // Shown to the rider only. The alert holds a ride ID, so one left from another ride does not
  // announce an arrival for this one. It replaces the whole heading built above.
  if (state == "assigned" && !drives(ride) && arrival_alert_ &&
      *arrival_alert_ == text_of(ride, "id")) {
    heading = "Driver has arrived";
  }
  return heading;
}

std::string RovikApp::trip_details(const core::Json& ride) const {
  const bool driver = drives(ride);
  std::string text;
  if (driver) {
    text = "Rider: " + text_of(ride, "rider_name");
  } else {
    // A driver whose name is not known yet is called "Your driver", so the line is never left
    // blank.
    const std::string peer = text_of(ride, "peer_name");
    text = "Driver: " + (peer.empty() ? std::string("Your driver") : peer);
  }
  const auto passengers = number_of(ride, "passengers");
  // One text serves both the passenger line and the base fare line, so the two always agree; a
  // missing count reads as 1.
  const std::string count = grouped(passengers.value_or(1.0));
  text += "\nPassengers: " + count + "\n\n";
  // Both are set together or not at all, after the pair has been checked for size and numbers.
  // That is why testing x alone is enough below before y is read.
  std::optional<double> x, y;
  if (ride.contains("pickup") && ride["pickup"].is_array() && ride["pickup"].size() == 2 &&
      ride["pickup"][0].is_number() && ride["pickup"][1].is_number()) {
    x = ride["pickup"][0].get<double>();
    y = ride["pickup"][1].get<double>();
  }
  text += "PICKUP \u00b7 " + (x ? map::whatsector(*x, *y) : std::string()) + "\n" + grouped(x) +
          ", " + grouped(y) + "\n\nTO\n" + text_of(ride, "destination") + "\n\n" +
          distance(number_of(ride, "distance_m").value_or(0.0)) + " \u00b7 " + ride_cargo(ride) +
          "\n\n" + (engine_ ? trip_status(*engine_) : std::string()) + "\n\n";
  // The empty object has a name so that price can refer to it for the rest of the method. Each
  // part of the fare is then found missing and printed as 0.
  const core::Json no_fare = core::Json::object();
  const core::Json& price =
      ride.contains("fare") && ride["fare"].is_object() ? ride["fare"] : no_fare;
  text += "Base \u00d7 " + count + " " + grouped(number_of(price, "base")) + " + mileage " +
          grouped(number_of(price, "mileage")) + "\nCargo " + grouped(number_of(price, "cargo")) +
          " + tip " + grouped(number_of(price, "tip"));
  // The line appears only when a reason is present, so other trips end with the fare.
  if (const std::string reason = text_of(ride, "early_end_reason"); !reason.empty()) {
    text += "\n\nEarly end: " + reason;
  }
  return text;
}

// The unread count is part of the label: 2 unread messages give "Chat with rider (2)", and none
// gives no brackets.
std::string RovikApp::chat_label(const core::Json& ride) const {
  std::string text = drives(ride) ? "Chat with rider" : "Chat with driver";
  if (chat_unread_ != 0) text += " (" + std::to_string(chat_unread_) + ")";
  return text;
}

// Rewrites the texts of an already built trip screen. Each widget is tested first, as which of
// them exist depends on the role, the state and the number of columns.
void RovikApp::refresh_trip(const core::Json& ride) {
  const auto live = [](const std::optional<tk::Widget>& made) { return made && made->exists(); };
  // Worked out once, so the heading and the summary show the same second of the countdown.
  const std::string heading = trip_heading(ride);
  if (live(trip_heading_)) trip_heading_->configure({"-text", heading});
  if (live(trip_summary_)) {
    // Cut by code points and not by bytes, so a name with accented or non-Latin letters is not
    // split inside a character. The limits of 22 here and 24 for the destination keep the summary
    // short.
    std::string who = core::cut_code_points(text_of(ride, "rider_name"), 22);
    if (flag_of(ride, "cargo")) who += " \u00b7 cargo";
    trip_summary_->configure({"-text", heading + "\n" + who + "\n" +
                                           core::cut_code_points(text_of(ride, "destination"), 24) +
                                           " \u00b7 " +
                                           distance(number_of(ride, "distance_m").value_or(0.0))});
  }
  if (live(chat_button_)) chat_button_->configure({"-text", chat_label(ride)});
  if (live(trip_details_)) trip_details_->configure({"-text", trip_details(ride)});
  // Called for every trip; it returns at once where no safety label was built.
  refresh_safety();
  if (live(trip_fare_)) {
    const core::Json no_fare = core::Json::object();
    const core::Json& price =
        ride.contains("fare") && ride["fare"].is_object() ? ride["fare"] : no_fare;
    trip_fare_->configure({"-text", grouped(number_of(price, "total")) + " coins"});
  }
  if (live(payment_label_)) payment_label_->configure({"-text", payments_->describe(ride)});
}

void RovikApp::refresh_safety() {
  if (!safety_label_ || !safety_label_->exists() || !engine_) return;
  // Three cases: no value means nothing stands against the ride, a positive value is the number of
  // seconds still to wait, and 0 means the driver may end early. The empty case is thus not the
  // same as 0 and must not be folded into it.
  const std::optional<int> remaining = engine_->early_end_remaining();
  std::string text = "Ride checks OK. Complete only at the drop-off.";
  const bool held = !engine_->held_issue().empty();
  if (remaining) {
    text = engine_->safety_issue();
    // Added to the issue's own words when the trip is held, to explain why Complete is disabled
    // below.
    if (held) text += " This trip can only end early.";
    text += *remaining > 0
                ? " Wait " + std::to_string(*remaining) + "s before choosing an early end."
                : std::string(" You may end the ride with a reason.");
  }
  safety_label_->configure({"-text", text});
  if (early_button_ && early_button_->exists()) {
    // Enabled only at exactly 0: with no issue there is nothing to end early for, and with 5
    // seconds left the wait is not over.
    early_button_->configure({"-state", remaining && *remaining == 0 ? "normal" : "disabled"});
  }
  // The rider's phone holds the trip cancelled, or may: a completion would end it differently
  // there, so the button says so before it is pressed.
  if (complete_button_ && complete_button_->exists())
    complete_button_->configure({"-state", held ? "disabled" : "normal"});
}

// hide() calls this after the frame has been destroyed. A new trip or chat widget needs a place
// here and, to be found by name, in trip_widget().
void RovikApp::forget_trip_widgets() {
  for (auto* made : {&trip_summary_, &trip_fare_, &safety_label_, &early_button_, &complete_button_,
                     &chat_button_, &payment_label_, &chat_history_, &chat_entry_, &chat_send_}) {
    made->reset();
  }
}

std::optional<tk::Widget> RovikApp::trip_widget(std::string_view name) const {
  // Holds pointers to the members, so the lookup sees their present values and no widget is copied
  // until one matches. The size is written out and has to grow with the list.
  const std::array<std::pair<std::string_view, const std::optional<tk::Widget>*>, 10> named{{
      {"trip_summary", &trip_summary_},
      {"trip_fare", &trip_fare_},
      {"safety", &safety_label_},
      {"early_button", &early_button_},
      {"complete_button", &complete_button_},
      {"chat_button", &chat_button_},
      {"payment", &payment_label_},
      {"chat_history", &chat_history_},
      {"chat_entry", &chat_entry_},
      {"chat_send", &chat_send_},
  }};
  for (const auto& [key, made] : named) {
    if (key == name && *made && (*made)->exists()) return **made;
  }
  return std::nullopt;
}

// ---- Trip receipt ----

void RovikApp::save_receipt() {
  // Also keeps the use of identity_ and engine_ in save_trip_receipt valid, since this is where
  // both are tested. Ended trips that are waiting are dropped when there is no account link to
  // save them under.
  if (!engine_ || !identity_ || !transport_->enabled()) {
    ended_trips_.clear();
    return;
  }
  // Oldest first, and a trip leaves the queue only after its save has reported true. A failure
  // stops the whole pass, the current ride included, so the next call begins with the same trip.
  while (!ended_trips_.empty()) {
    if (!save_trip_receipt(ended_trips_.front())) return;
    ended_trips_.erase(ended_trips_.begin());
  }
  // A trip that waits for its driver's phone gets its receipt once it ends: it may still be
  // completed, and a receipt saying cancelled meanwhile would be untrue.
  if (!engine_->awaiting_driver()) save_trip_receipt(engine_->ride());
}

// True means that nothing is left to do: saved now, saved before, or a ride that needs no receipt.
// False means try again later, and save_receipt keeps the trip queued on it.
bool RovikApp::save_trip_receipt(const core::Json& ride) {
  if (!ride.is_object() || !flag_of(ride, "trip_started")) return true;
  const std::string state = text_of(ride, "state");
  // A cancelled ride gets this far only if it had started, through the flag tested above; a
  // request cancelled before pickup leaves no receipt.
  if (!one_of(state, {"completed", "ended_early", "cancelled"})) return true;
  // A ride is its ID and its rider: riders choose ride IDs.
  auto signature = std::tuple{text_of(ride, "id"), text_of(ride, "rider"), state,
                              text_of(ride, "early_end_reason")};
  // The last saved trip is remembered, so repeated calls do not write it again. The state and the
  // early-end reason are part of the signature, so a change in either saves a new receipt.
  if (receipt_signature_ == signature) return true;
  // Inside the pause after a failure this reports false without touching the store. After a
  // failure at 10.0 the next real attempt comes at 13.0.
  if (monotonic() < receipt_retry_at_) return false;
  try {
    receipts_->save(*identity_, engine_->address(), ride);
    // Set only after the save has returned; if it throws, the signature stays as it was and the
    // trip still counts as unsaved.
    receipt_signature_ = std::move(signature);
    return true;
  } catch (const std::exception&) {
    // Nothing about money: the trip is kept on screen and saved again a little later.
    receipt_retry_at_ = monotonic() + RECEIPT_RETRY;
    error_ = "Could not save the trip receipt. No payment has been confirmed.";
    return false;
  }
}

// ---- Tip ----

bool RovikApp::after_ride_tip() {
  // Returns true only when the bank app's tip page was opened; every other way out gives false,
  // including the one that opens just the receipt.
  if (!engine_) return false;
  const core::Json& ride = engine_->ride();
  const std::string state = text_of(ride, "state");
  // Tests the ride as it is now, not as it was when the button was built: this phone must be the
  // rider's, and the ride completed or ended early.
  if (!ride.is_object() || text_of(ride, "rider") != engine_->address() ||
      (state != "completed" && state != "ended_early")) {
    return false;
  }
  const std::optional<store::Row> row = payments_->ride_row(ride);
  if (!row) {
    // Without a payment row there is nothing to tip on. The refresh puts the message on screen at
    // once.
    error_ = "Waiting for the ride payment receipt.";
    refresh();
    return false;
  }
  // The bank app has to be open before its receipt can be shown. The receipt comes first in either
  // case, and the tip page follows only for a settled payment; otherwise the bank app shows why
  // not.
  if (!host_.open_phone_app("bank")) return false;
  const auto local_id = row->get<std::int64_t>("local_id");
  host_.open_bank_payment_receipt(local_id);
  if (row->get<std::string>("state") == "settled") return host_.open_bank_tip(local_id);
  host_.show_bank_error("The fare must be confirmed as settled before you can tip.");
  return false;
}

}  // namespace wendral::rides
