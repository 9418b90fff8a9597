// The cards of the ride page: the rider's booking and quote, the driver's availability and the
// current ride.
#include <algorithm>

#include "core/numbers.h"
#include "rides/rovik.h"
#include "rides/rovik_app.h"
#include "tk/fonts.h"

namespace wendral::rides {
namespace {

int rounded(double value) { return static_cast<int>(core::round_half_even(value)); }

std::string span(int before, int after) {
  return std::to_string(before) + " " + std::to_string(after);
}

constexpr std::string_view FIELD = "#f4f6ec";

std::string state_of(const core::Json& ride) {
  return ride.contains("state") && ride["state"].is_string() ? ride["state"].get<std::string>()
                                                              : "";
}

}  // namespace

// ---- Rider ----

void RovikApp::set_passengers(int count) {
  passengers_ = std::clamp(count, 1, MAX_PASSENGERS);
  refresh();
}

void RovikApp::set_cargo_needs(std::string_view text) {
  cargo_needs_ = std::string(text);
  cargo_var_.set(text);
  refresh();
}

tk::Widget RovikApp::stepper(const tk::Widget& parent, const std::string& title, int value,
                             std::function<void(int)> change) {
  tk::Interp& interp = host_.interp();
  tk::Widget row = tk::create_widget(interp, tk::WidgetKind::frame, child(parent, "steps"),
                                     {"-bg", parent.cget("-bg")});
  tk::pack(label(row, title, 10, MUTED, false, {"-anchor", "w"}),
           {"-side", "left", "-fill", "x", "-expand", 1});
  tk::Widget shown = label(row, std::to_string(value), 12, INK, true, {"-width", 2});
  tk::pack(button(row, "\u2212", [change, this] { change(-1); }), {"-side", "left"});
  tk::pack(shown, {"-side", "left", "-padx", 4});
  tk::pack(button(row, "+", [change] { change(+1); }), {"-side", "left"});
  tk::pack(row, {"-fill", "x", "-pady", span(4, 4)});
  return shown;
}

void RovikApp::booking_card(const tk::Widget& parent) {
  tk::Interp& interp = host_.interp();
  const int wrap = std::max(1, static_cast<int>(card_width_ - 2 * pad_));
  const tk::Args wrapped{"-anchor", "w", "-justify", "left", "-wraplength", wrap};
  tk::Widget booking = card(parent, "YOUR NEXT RIDE", 0, 0);
  tk::pack(label(booking, "Where to?", 20, INK, true, {"-anchor", "w"}), {"-fill", "x"});
  tk::pack(label(booking, "Choose a zone, or pin any spot on Maps.", 9, MUTED, false, wrapped),
           {"-fill", "x", "-pady", span(4, 10)});
  interp.call({"ttk::style", "configure", "Rovik.TCombobox", "-fieldbackground",
               std::string(FIELD), "-background", std::string(BG), "-foreground",
               std::string(INK), "-padding", 6});
  interp.call({"ttk::style", "map", "Rovik.TCombobox", "-fieldbackground",
               std::vector<std::string>{"readonly", std::string(FIELD)}, "-foreground",
               std::vector<std::string>{"readonly", std::string(INK)}});
  combo_ = tk::create_widget(
      interp, tk::WidgetKind::combobox, child(booking, "zone"),
      {"-state", "readonly", "-style", "Rovik.TCombobox", "-width", 1, "-textvariable",
       choice_.name(), "-values", destination_labels(), "-font",
       tk::font_value(interp, {"Segoe UI", rounded(10 * scale_), false})});
  tk::pack(*combo_, {"-fill", "x", "-pady", span(3, 3)});
  combo_->bind("<<ComboboxSelected>>", [this] { select_zone(); });
  tk::pack(button(booking, "Use GPS destination", [this] { use_gps(); }),
           {"-fill", "x", "-pady", span(4, 8)});
  passenger_value_ = stepper(booking, "Passengers (including you)", passengers_,
                             [this](int step) { set_passengers(passengers_ + step); });
  tk::pack(label(booking, "Cargo needs \u00b7 optional", 10, MUTED, false, {"-anchor", "w"}),
           {"-fill", "x", "-pady", span(8, 3)});
  cargo_var_.set(cargo_needs_);
  tk::Widget entry = tk::create_widget(
      interp, tk::WidgetKind::entry, child(booking, "cargo"),
      {"-textvariable", cargo_var_.name(), "-width", 1, "-bg", std::string(BG), "-fg",
       std::string(INK), "-relief", "flat", "-font",
       tk::font_value(interp, {"Segoe UI", rounded(11 * scale_), false})});
  tk::pack(entry, {"-fill", "x", "-ipady", 7});
  entry.bind("<KeyRelease>", [this] {
    cargo_needs_ = cargo_var_.get();
    refresh();
  });
  tk::pack(label(booking,
                 "Describe the load so your driver can decide. Cargo surcharge applies when "
                 "filled in.",
                 8, MUTED, false, wrapped),
           {"-fill", "x", "-pady", span(4, 8)});
  tk::pack(button(booking, "Calculate fare", [this] { calculate(); }),
           {"-fill", "x", "-pady", span(4, 10)});

  tk::Widget quote = card(parent, "UPFRONT QUOTE", columns_ == 2 ? 1 : 0, columns_ == 2 ? 0 : 1);
  price_label_ = label(quote, "\u2014", 30, INK, true, {"-anchor", "w"});
  tk::pack(*price_label_, {"-fill", "x"});
  quote_label_ = label(quote, "", 10, MUTED, false, wrapped);
  tk::pack(*quote_label_, {"-fill", "x", "-pady", span(6, 10)});
  confirm_ = button(quote, "Confirm & find driver \u2192", [this] { action([this] { request(); }); },
                    true);
  tk::pack(*confirm_, {"-fill", "x", "-pady", span(6, 10)});
  tk::pack(label(quote,
                 "One base fare per passenger. Mileage and cargo apply once. Tips are optional "
                 "after the ride.",
                 8, MUTED, false, wrapped),
           {"-fill", "x"});
}

// ---- Driver ----

void RovikApp::set_driving(bool on) {
  if (!engine_) throw core::ValueError("Link your account to drive with Rovik.");
  engine_->set_available(on, cargo_capacity_, core::Json(passenger_capacity_));
  driving_ = engine_->available();
}

void RovikApp::set_cargo_capacity(bool on) {
  cargo_capacity_ = on;
  if (engine_ && engine_->available()) {
    engine_->set_available(true, cargo_capacity_, core::Json(passenger_capacity_));
  }
}

void RovikApp::set_passenger_capacity(int seats) {
  passenger_capacity_ = passenger_count(seats);
  if (engine_) {
    engine_->set_passenger_capacity(passenger_capacity_);
    if (engine_->available()) {
      engine_->set_available(true, cargo_capacity_, core::Json(passenger_capacity_));
    }
  }
}

void RovikApp::driver_card(const tk::Widget& parent, std::optional<int> row) {
  const int wrap = std::max(1, static_cast<int>(card_width_ - 2 * pad_));
  tk::Widget driver =
      card(parent, "DRIVE WITH ROVIK", 0, row.value_or(columns_ == 2 ? 1 : 2));
  driver_label_ = label(driver, "", 10, INK, false,
                        {"-anchor", "w", "-justify", "left", "-wraplength", wrap});
  tk::pack(*driver_label_, {"-fill", "x", "-pady", span(0, 8)});
  const bool available = engine_ && engine_->available();
  tk::pack(button(driver, available ? "Go offline" : "Go online",
                  [this, available] { action([this, available] { set_driving(!available); }); },
                  !available),
           {"-fill", "x", "-pady", span(4, 4)});
  tk::pack(button(driver, cargo_capacity_ ? "Cargo space: yes" : "Cargo space: no",
                  [this] {
                    action([this] { set_cargo_capacity(!cargo_capacity_); });
                    key_.reset();
                    redraw();
                  }),
           {"-fill", "x", "-pady", span(4, 4)});
  seats_value_ = stepper(driver, "Passenger seats", passenger_capacity_, [this](int step) {
    action([this, step] {
      set_passenger_capacity(std::clamp(passenger_capacity_ + step, 1, MAX_PASSENGERS));
    });
  });
}

// ---- The current ride ----

void RovikApp::trip_card(const tk::Widget& parent, const core::Json& ride) {
  const int wrap = std::max(1, static_cast<int>(card_width_ - 2 * pad_));
  tk::Widget trip = card(parent, "YOUR RIDE", 0, 0);
  trip_heading_ = label(trip, "", 18, INK, true,
                        {"-anchor", "w", "-justify", "left", "-wraplength", wrap});
  tk::pack(*trip_heading_, {"-fill", "x"});
  trip_details_ = label(trip, "", 10, MUTED, false,
                        {"-anchor", "w", "-justify", "left", "-wraplength", wrap});
  tk::pack(*trip_details_, {"-fill", "x", "-pady", span(6, 10)});
  const std::string state = state_of(ride);
  const bool driving = engine_ && ride.contains("driver") && ride["driver"] == engine_->address();
  const auto add = [&](const std::string& text, std::function<void()> operation, bool primary) {
    tk::pack(button(trip, text, [this, operation] { action(operation); }, primary),
             {"-fill", "x", "-pady", span(4, 4)});
  };
  if (driving && state == "offered") {
    preview_.select(ride, engine_->position());
    preview_.mount(trip, columns_ == 2 ? 240 : 90);
    preview_.draw();
    if (options_.offer_map) options_.offer_map(trip, ride);
    add("Accept ride", [this] { engine_->accept(); }, true);
    add("Decline", [this] { engine_->decline(); }, false);
  } else if (driving && state == "assigned") {
    add("Picked up", [this] { engine_->pickup(); }, true);
  } else if (driving && state == "on_trip") {
    add("Complete ride", [this] { engine_->complete(); }, true);
  }
  if (engine_ && engine_->busy() && state != "on_trip") {
    add("Cancel ride", [this] { engine_->cancel(); }, false);
  } else if (!engine_ || !engine_->busy()) {
    add("Back to Rovik", [this] { reset(); }, true);
  }
}

}  // namespace wendral::rides
