// The cards of the ride page: the rider's booking and quote, the driver's availability and the
// current ride.
#include <algorithm>
#include <charconv>

#include "core/numbers.h"
#include "phone/toggle_switch.h"
#include "rides/rovik.h"
#include "rides/rovik_app.h"
#include "rides/rovik_page_kit.h"
#include "tk/fonts.h"

namespace wendral::rides {
namespace {

using page_kit::rounded;
using page_kit::span;

constexpr std::string_view FIELD = "#f4f6ec";

// A seat variable's value as the seat check sees it: a whole number, else the text itself.
core::Json seat_value(const tk::StringVar& variable) {
  // Only text that is a number from end to end becomes an integer: "3" gives 3, while "3x", "",
  // "+3" and a value too large for int stay text, so the seat check judges what the variable
  // really holds.
  const std::string text = variable.get();
  int value = 0;
  const auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Both tests are needed: from_chars reports success for "3x" and merely stops at the "x", which
  // the end pointer reveals.
  if (failure == std::errc() && end == text.data() + text.size()) return core::Json(value);
  return core::Json(text);
}

// The forgiving reading, for display and stepping: a value refused with a ValueError counts as one
// seat. `availability` runs the same check without this fallback, so there a bad value reaches the
// error line.
int seats_or_one(const tk::StringVar& variable) {
  try {
    return passenger_count(seat_value(variable));
  } catch (const core::ValueError&) {
    return 1;
  }
}
// The driver card's switches when on.
constexpr std::string_view ACCENT = "#82b83d";

}  // namespace

// ---- Rider ----

void RovikApp::set_passengers(int count) {
  // Clamps where `set_passenger_capacity` refuses: a count of 0 becomes 1, and one above the
  // maximum becomes the maximum.
  passengers_.set(std::to_string(std::clamp(count, 1, MAX_PASSENGERS)));
  refresh();
}

void RovikApp::set_cargo_needs(std::string_view text) {
  // The text lives twice: `cargo_needs_` is what the getter returns, `cargo_var_` is what the
  // entry shows. Setting the variable from code raises no key event, so both are written here.
  cargo_needs_ = std::string(text);
  cargo_var_.set(text);
  refresh();
}

// Builds two cards, the booking form and the quote. The price starts as a dash and the quote text
// empty; these labels, the confirm button and the zone list are kept in members so that they can
// be updated without building the cards again.
void RovikApp::booking_card(const tk::Widget& parent) {
  tk::Interp& interp = host_.interp();
  // Text width inside the card's padding: a card 300 wide with a pad of 12 wraps at 276. The floor
  // of 1 matters because Tk takes a wrap length of zero or less as "do not wrap", which a card
  // width still at 0 would produce.
  const int wrap = std::max(1, static_cast<int>(card_width_ - 2 * pad_));
  const tk::Args wrapped{"-anchor", "w", "-justify", "left", "-wraplength", wrap};
  tk::Widget booking = card(parent, "YOUR NEXT RIDE", 0, 0);
  tk::pack(label(booking, "Where to?", 20, INK, true, {"-anchor", "w"}), {"-fill", "x"});
  tk::pack(label(booking, "Choose a zone, or pin any spot on Maps.", 9, MUTED, false, wrapped),
           {"-fill", "x", "-pady", span(4, 10)});
  interp.call({"ttk::style", "configure", "Rovik.TCombobox", "-fieldbackground",
               std::string(FIELD), "-background", std::string(BG), "-foreground",
               std::string(INK), "-padding", 6});
  // A ttk state map takes precedence over the plain style settings, and this box is always in the
  // readonly state, so the colours are repeated for that state to keep a theme's own readonly
  // colours from showing.
  interp.call({"ttk::style", "map", "Rovik.TCombobox", "-fieldbackground",
               std::vector<std::string>{"readonly", std::string(FIELD)}, "-foreground",
               std::vector<std::string>{"readonly", std::string(INK)}});
  // A width of one character keeps long zone names from widening the card; filling horizontally
  // then stretches the box to the space there is.
  combo_ = tk::create_widget(
      interp, tk::WidgetKind::combobox, child(booking, "zone"),
      {"-state", "readonly", "-style", "Rovik.TCombobox", "-width", 1, "-textvariable",
       choice_.name(), "-values", destination_labels(), "-font",
       tk::font_value(interp, {"Segoe UI", rounded(10 * scale_), false})});
  tk::pack(*combo_, {"-fill", "x", "-pady", span(3, 3)});
  // Tk raises this event when the user picks an entry, not when `choice_` is set from code, so
  // writing the variable does not select a zone again.
  combo_->bind("<<ComboboxSelected>>", [this] { select_zone(); });
  tk::pack(button(booking, "Use GPS destination", [this] { use_gps(); }),
           {"-fill", "x", "-pady", span(4, 8)});
  // A change here only refreshes the page; the driver's selector below also informs the dispatcher
  // and saves the window state.
  passenger_selector(booking, passengers_, "Passengers (including you)", [this] { refresh(); });
  tk::pack(label(booking, "Cargo needs \u00b7 optional", 10, MUTED, false, {"-anchor", "w"}),
           {"-fill", "x", "-pady", span(8, 3)});
  // Fills the variable from the kept text before the entry exists, so a rebuilt page shows what
  // was typed earlier.
  cargo_var_.set(cargo_needs_);
  tk::Widget entry = tk::create_widget(
      interp, tk::WidgetKind::entry, child(booking, "cargo"),
      {"-textvariable", cargo_var_.name(), "-width", 1, "-bg", std::string(BG), "-fg",
       std::string(INK), "-relief", "flat", "-font",
       tk::font_value(interp, {"Segoe UI", rounded(11 * scale_), false})});
  tk::pack(entry, {"-fill", "x", "-ipady", 7});
  // Bound to the release because the entry has taken in the character by then; `cargo_needs_`
  // therefore follows the text key by key.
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

  // On a two-column page the quote stands beside the booking (column 1, row 0), otherwise below it
  // (column 0, row 1).
  tk::Widget quote = card(parent, "UPFRONT QUOTE", columns_ == 2 ? 1 : 0, columns_ == 2 ? 0 : 1);
  // A fare wraps at its blank on a narrow card ("1,234" above "coins").
  price_label_ = label(quote, "\u2014", 30, INK, true, wrapped);
  tk::pack(*price_label_, {"-fill", "x"});
  quote_label_ = label(quote, "", 10, MUTED, false, wrapped);
  tk::pack(*quote_label_, {"-fill", "x", "-pady", span(6, 10)});
  // Runs through `action`, so a refusal by `request` ends on the error line instead of leaving the
  // button's callback.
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

bool RovikApp::driving() const { return driving_.get() == "1"; }
bool RovikApp::cargo_capacity() const { return cargo_capacity_.get() == "1"; }

int RovikApp::passenger_capacity() const { return seats_or_one(passenger_capacity_); }

int RovikApp::passengers() const { return seats_or_one(passengers_); }

void RovikApp::set_driving(bool on) {
  // The wish is stored first because `availability` reads it back from the variable; after a
  // refusal it is "0" again.
  driving_.set(on ? "1" : "0");
  availability();
}

void RovikApp::set_cargo_capacity(bool on) {
  cargo_capacity_.set(on ? "1" : "0");
  availability();
}

void RovikApp::set_passenger_capacity(int seats) {
  // The check runs before the variable is written: a refused number throws to the caller and
  // leaves the old seats in place.
  passenger_capacity_.set(std::to_string(passenger_count(seats)));
  capacity_changed();
}

void RovikApp::availability() {
  try {
    // No dispatcher exists before an account has started. Throwing here sends this case down the
    // same path as a refusal by the dispatcher.
    if (!engine_) throw core::ValueError("Wait for your linked account first.");
    // Every refusal comes before the dispatcher stores anything.
    engine_->set_available(driving(), cargo_capacity(),
                           core::Json(passenger_count(seat_value(passenger_capacity_))));
    error_.clear();
  } catch (const core::ValueError& refused) {
    error_ = refused.what();
    // Only the wish to drive is withdrawn; the cargo switch and the seats keep their values for
    // the next try.
    driving_.set("0");
  }
  redraw();
  // The status bar's driver mark follows at once.
  host_.raise_phone_chrome();
}

void RovikApp::capacity_changed() {
  // A ValueError is caught inside this call, which is why the save below is still reached after
  // one.
  availability();
  host_.save_window_state();
}

std::pair<tk::Widget, tk::Widget> RovikApp::passenger_selector(const tk::Widget& parent,
                                                               const tk::StringVar& variable,
                                                               const std::string& title,
                                                               std::function<void()> command) {
  tk::Interp& interp = host_.interp();
  const int wrap = std::max(1, static_cast<int>(card_width_ - 2 * pad_));
  tk::pack(label(parent, title, 10, INK, false, {"-anchor", "w", "-wraplength", wrap}),
           {"-fill", "x", "-pady", span(8, 3)});
  tk::Widget row = tk::create_widget(interp, tk::WidgetKind::frame, child(parent, "seats"),
                                     {"-bg", std::string(CARD)});
  tk::pack(row, {"-fill", "x", "-pady", span(0, 8)});
  // Captures the variable itself by reference, as does `step`, so it must outlive the buttons.
  // Both callers pass members of the app.
  const auto seats = [&variable] { return seats_or_one(variable); };
  // The buttons exist only after both are made; each step reaches them through this holder.
  auto buttons = std::make_shared<std::optional<std::pair<tk::Widget, tk::Widget>>>();
  // Each button holds its own copy of this function; the shared holder lets either copy set the
  // state of both buttons.
  const auto step = [&variable, seats, buttons, command = std::move(command)](int by) {
    const int current = seats();
    const int value = std::clamp(current + by, 1, MAX_PASSENGERS);
    // At a limit nothing happens: minus at 1 gives 0, clamped back to 1, so neither the variable
    // nor the command is touched.
    if (value == current) return;
    variable.set(std::to_string(value));
    if (*buttons) {
      (*buttons)->first.configure({"-state", value == 1 ? "disabled" : "normal"});
      (*buttons)->second.configure({"-state", value == MAX_PASSENGERS ? "disabled" : "normal"});
    }
    // Runs last, after the buttons are updated, because the driver's command redraws the page
    // these buttons belong to.
    command();
  };
  tk::Widget minus = button(row, "\u2212", [step] { step(-1); });
  minus.configure({"-state", seats() == 1 ? "disabled" : "normal", "-padx", 12, "-pady", 4});
  tk::pack(minus, {"-side", "left"});
  tk::Widget plus = button(row, "+", [step] { step(+1); });
  plus.configure(
      {"-state", seats() == MAX_PASSENGERS ? "disabled" : "normal", "-padx", 12, "-pady", 4});
  tk::pack(plus, {"-side", "right"});
  // Packed after both buttons, so it takes the space left between them. Being tied to the
  // variable, the number changes without a redraw.
  tk::pack(label(row, "", 15, INK, true, {"-anchor", "center", "-textvariable", variable.name()}),
           {"-fill", "x", "-expand", 1, "-padx", 5});
  *buttons = std::pair{minus, plus};
  return **buttons;
}

void RovikApp::driver_card(const tk::Widget& parent, std::optional<int> row) {
  const int wrap = std::max(1, static_cast<int>(card_width_ - 2 * pad_));
  // Without a given row the card goes below the booking on a wide page (row 1) and below booking
  // and quote on a narrow one (row 2).
  tk::Widget driver =
      card(parent, "DRIVE WITH ROVIK", 0, row.value_or(columns_ == 2 ? 1 : 2));
  tk::pack(label(driver, "Driver availability", 16, INK, true,
                 {"-anchor", "w", "-justify", "left", "-wraplength", wrap}),
           {"-fill", "x"});
  passenger_selector(driver, passenger_capacity_, "Passenger seats \u00b7 driver excluded",
                     [this] { capacity_changed(); });
  // Both switches share one command, since `availability` reads all the driver's wishes afresh
  // whichever switch was used.
  const auto toggle = [&](const char* text, const tk::StringVar& variable) {
    auto made = std::make_unique<phone::ToggleSwitch>(
        host_.interp(), child(driver, "switch"),
        phone::ToggleSwitchOptions{.text = text,
                                   .variable = variable.name(),
                                   .command = [this] { availability(); },
                                   .bg = std::string(CARD),
                                   .fg = std::string(INK),
                                   .accent = std::string(ACCENT),
                                   .font = {.family = "Segoe UI", .size = rounded(10 * scale_)}});
    // Taken before the move, after which `made` is empty. The vector owns the switch from then on;
    // the caller only needs the canvas to pack it.
    const tk::Canvas canvas = made->canvas();
    driver_switches_.push_back(std::move(made));
    return canvas;
  };
  tk::pack(toggle("Accept ride requests", driving_), {"-fill", "x", "-pady", span(8, 0)});
  tk::pack(toggle("Accept cargo requests", cargo_capacity_), {"-fill", "x"});
  driver_label_ =
      label(driver, "", 9, MUTED, false, {"-anchor", "w", "-justify", "left", "-wraplength", wrap});
  tk::pack(*driver_label_, {"-fill", "x", "-pady", span(7, 0)});
  if (columns_ == 2) dispatch_card(parent);
}

// How offers reach a driver; fixed text beside the driver card on a wide page.
void RovikApp::dispatch_card(const tk::Widget& parent) {
  // Wrapped like every other text of the cards, so that the heading is never cut off.
  const int wrap = std::max(1, static_cast<int>(card_width_ - 2 * pad_));
  const tk::Args wrapped{"-anchor", "w", "-justify", "left", "-wraplength", wrap};
  // Column 1, row 1: below the quote and beside the driver card in its default row. That cell
  // exists only on a two-column page, the one case in which `driver_card` calls this.
  tk::Widget dispatch = card(parent, "DISPATCH", 1, 1);
  tk::pack(label(dispatch, "How dispatch works", 20, INK, true, wrapped), {"-fill", "x"});
  // The numbers in this text are written out by hand, so it does not follow a change of
  // MAX_PASSENGERS.
  tk::pack(label(dispatch,
                 "Nearest driver with enough seats first.\n20 seconds to answer.\n"
                 "Up to 5 passengers + driver.\nCargo details shown before accepting.",
                 11, MUTED, false, wrapped),
           {"-fill", "x", "-pady", 12});
}

}  // namespace wendral::rides
