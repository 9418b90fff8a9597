/*
 * Draws a slot machine in Tk and runs its spins on a clock: a server receipt arrives, is held back
 * while the reels turn, and is then revealed reel by reel. begin starts a spin, receive_reply
 * stores the answer, tick advances the reveal, and complete moves the receipt into the shown
 * result and applies balance, jackpot and bonus. The repaint path is tick to draw and
 * update_controls, both of which do nothing until build has created the board. Autospin lives in
 * the same state, with its bet and lines frozen when it is switched on. JSON fields are read
 * through tolerant helpers, so missing or mistyped values become fallbacks.
 */
#include "casino/slots_view.h"

#include <algorithm>
#include <cmath>

#include "casino/bunker_style.h"
#include "casino/casino_audio.h"
#include "casino/casino_draw.h"
#include "casino/slot_catalog.h"
#include "core/colour_contrast.h"
#include "core/errors.h"
#include "core/numbers.h"
#include "tk/fonts.h"

namespace wendral::casino {

using core::Json;
using namespace slot_values;

namespace slot_values {

// Returns a pointer into the given object, so it is valid only while that object lives and is not
// changed. A value that is no JSON object gives nullptr, just like a missing key.
const Json* member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto found = object.find(std::string(key));
  return found == object.end() ? nullptr : &*found;
}

// Accepts real JSON integers only: 5.0, "5" and true all give nullopt.
std::optional<std::int64_t> integer(const Json& object, std::string_view key) {
  const Json* value = member(object, key);
  if (value == nullptr || !value->is_number_integer()) return std::nullopt;
  // Non-negative numbers may be stored as unsigned; one above INT64_MAX would turn negative in the
  // conversion below, so it counts as missing.
  if (value->is_number_unsigned() && value->get<std::uint64_t>() > INT64_MAX) return std::nullopt;
  return value->get<std::int64_t>();
}

std::int64_t integer_or(const Json& object, std::string_view key, std::int64_t fallback) {
  return integer(object, key).value_or(fallback);
}

// Missing, null, false, zero, an empty string and an empty array or object are false; whatever
// else is there is true. This lets a field such as bonus_awarded hold a count as well as a flag.
bool truthy(const Json& object, std::string_view key) {
  const Json* value = member(object, key);
  if (value == nullptr || value->is_null()) return false;
  if (value->is_boolean()) return value->get<bool>();
  if (value->is_number()) return value->get<double>() != 0.0;
  if (value->is_string()) return !value->get_ref<const std::string&>().empty();
  return !value->empty();
}

// The result refers either into the object or to one shared static empty array. Callers can
// therefore loop over it without a null check, and may even pass a temporary that is no object, as
// draw does with Json().
const Json& list(const Json& object, std::string_view key) {
  static const Json empty = Json::array();
  const Json* value = member(object, key);
  return value != nullptr && value->is_array() ? *value : empty;
}

// Strings pass unchanged and numbers take their JSON text form. A missing value, null, boolean,
// array or object becomes a dash, so the labels built from this never have a gap.
std::string text_of(const Json* value) {
  if (value == nullptr) return "\u2014";
  if (value->is_string()) return value->get<std::string>();
  if (value->is_number_integer() || value->is_number_float()) return core::json_text_form(*value);
  return "\u2014";
}

}  // namespace slot_values

namespace {

constexpr std::string_view LOOT_DIM = "#52675d";
constexpr std::array<std::string_view, 5> WIN_COLORS = {"#ffe18c", "#72edd9", "#ef9ccd",
                                                        "#a0caff", "#f9b278"};

// A multiplier as the server gave it; 1 when it gave none.
std::string multiplier_text(const Json& object, std::string_view key) {
  const Json* value = member(object, key);
  return value == nullptr || value->is_null() ? std::string("1") : text_of(value);
}

// Whole coins with separators, or "—" for what is no integer.
std::string grouped(const Json& object, std::string_view key) {
  const std::optional<std::int64_t> value = integer(object, key);
  return value ? core::group_digits(*value) : "\u2014";
}

// Zero counts as positive and reads "+0". The sign is added by hand and the digits are grouped
// from the absolute value, so -1500 is "-" followed by the grouped 1500.
std::string signed_amount(const Json& object, std::string_view key) {
  const std::optional<std::int64_t> value = integer(object, key);
  if (!value) return "\u2014";
  return (*value < 0 ? "-" : "+") + core::group_digits(*value < 0 ? -*value : *value);
}

double number_or(const Json& object, std::string_view key, double fallback) {
  const Json* value = member(object, key);
  return value != nullptr && value->is_number() ? value->get<double>() : fallback;
}

// Rounds towards minus infinity, where C++ division rounds towards zero. For -1 and 2 the quotient
// is 0 with a remainder and differing signs, so it drops to -1. draw needs this to centre a
// receipt with more reels than the machine shows.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// Keeps the result in 0 to b-1 for a positive b, even when a is negative: -2 mod 6 is -2 in C++,
// then 4 after the correction. draw uses the result as an array index.
std::int64_t positive_mod(std::int64_t a, std::int64_t b) { return ((a % b) + b) % b; }

// The position found here also indexes COLORS in icon, so the two tables must keep the same order.
std::optional<std::size_t> symbol_index(std::string_view symbol) {
  const auto found = std::find(SYMBOLS.begin(), SYMBOLS.end(), symbol);
  if (found == SYMBOLS.end()) return std::nullopt;
  return static_cast<std::size_t>(found - SYMBOLS.begin());
}

// Cuts before the newline that ends line number count, so no trailing newline is left. With
// "a\nb\nc" and a count of 2 the search stops at offset 3 and gives "a\nb". Text with fewer lines
// comes back whole.
std::string first_lines(const std::string& text, int count) {
  std::size_t at = 0;
  for (int line = 0; line < count; ++line) {
    at = text.find('\n', at);
    if (at == std::string::npos) return text;
    // Steps past the newline just found so that the next search does not find it again; after the
    // last line the offset must stay on the newline, as it is the cut position.
    if (line + 1 < count) ++at;
  }
  return text.substr(0, at);
}

// Changes ASCII letters only and leaves other bytes alone, so multi-byte UTF-8 characters survive.
std::string upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

}  // namespace

bool sound(host::CasinoSound* effects, std::string_view cue) {
  if (effects == nullptr) return false;
  // The closure owns a copy of the cue name, because the string_view may point at text that is
  // gone by the time the closure runs.
  return effects->play([name = std::string(cue)] { return melody(name); });
}

SlotsView::SlotsView(SlotsOwner& owner_app, const core::Clock& clock)
    : owner(owner_app), clock_(clock) {
  detach();
}

// Both limits must hold: a narrow but tall window, say 300 by 600, still gets the normal layout.
bool SlotsView::compact() const { return owner.width() < 340 && owner.height() < 400; }

bool SlotsView::bunker() const {
  const Json* machine = member(rules, "machine_id");
  return slot_catalog::bunker(machine != nullptr ? *machine : Json());
}

// Tk's root window has the path ".", so its children are ".name"; joining without this case would
// give "..name". Under ".a" the result is ".a.name".
std::string SlotsView::child(const tk::Widget& parent, std::string_view name) {
  return (parent.path() == "." ? std::string() : parent.path()) + "." + std::string(name);
}

// Forgets the machine, the spin in progress and the widgets. started and stops are left as they
// are, since begin sets both before they are next used.
void SlotsView::reset() {
  stop_auto();
  rules = Json::object();
  jackpot = Json::object();
  result.reset();
  bonus.reset();
  pending.reset();
  pending_reply.reset();
  reveal.reset();
  active = false;
  detach();
}

// Drops the widget handles but keeps the game state, so build can make a new set and carry on with
// a running spin. An empty board is the sign for tick, draw and update_controls that no widgets
// exist, so the handles must be cleared together.
void SlotsView::detach() {
  board.reset();
  status.reset();
  spin_button.reset();
  auto_button.reset();
  bet_entry.reset();
  jackpot_label.reset();
  preset_buttons.clear();
  payout_button.reset();
  // Without clearing both keys, a newly built canvas of the same size would count as already
  // painted and stay blank.
  draw_key.reset();
  layout_key.reset();
  // A later fit_jackpot_label then creates a new named font, and the cleared text key makes it
  // configure the new label.
  jackpot_font.reset();
  jackpot_text_key.reset();
  jackpot_title.clear();
  jackpot_amount.reset();
}

// Takes over the bonus state from a machine or a reply. A missing or empty "bonus" ends the
// current one, so each source passed here has to repeat a bonus that is still running. The bonus's
// own bet and lines are also copied to the owner, so the entry and presets show what the free
// spins use.
void SlotsView::take_bonus(const Json& source) {
  const Json* value = member(source, "bonus");
  if (value != nullptr && value->is_object() && !value->empty()) {
    bonus = *value;
    owner.set_slot_bet(text_of(member(*bonus, "amount")));
    if (const std::optional<std::int64_t> lines = integer(*bonus, "lines")) {
      owner.set_slot_lines(static_cast<int>(*lines));
    }
  } else {
    bonus.reset();
  }
}

// Installs fresh machine data. Rules are replaced even when missing, while the jackpot keeps its
// former value if none is given.
void SlotsView::load(const Json& machine) {
  const Json* machine_rules = member(machine, "rules");
  rules = machine_rules != nullptr && machine_rules->is_object() ? *machine_rules : Json::object();
  if (const Json* value = member(machine, "jackpot"); value != nullptr && value->is_object()) {
    jackpot = *value;
  }
  take_bonus(machine);
  // During a spin the last_spin may already be the outcome being waited for; showing it here would
  // give it away, and complete sets the result anyway.
  if (!active) {
    const Json* last = member(machine, "last_spin");
    if (last != nullptr && last->is_object() && !last->empty()) result = *last;
  }
}

// Opens a spin before its answer is known. Clearing the old receipt and its reveal time matters,
// because tick would otherwise take them for the new spin's answer and complete it at once.
void SlotsView::begin() {
  started = now();
  reveal.reset();
  pending.reset();
  pending_reply.reset();
  stops = 0;
  active = true;
  // Cancels a planned autospin so that it cannot start a second spin on top of this one; complete
  // plans the next.
  auto_due.reset();
  if (bunker()) cue("spin");
}

void SlotsView::receive(const Json& receipt) {
  if (active) {
    pending = receipt;
    // The reels turn for at least one second. Started at 10.0, an answer at 10.3 is revealed from
    // 11.0, and an answer at 12.5 from 12.5 straight away.
    reveal = std::max(now(), started + 1.0);
  } else {
    result = receipt;
  }
}

// Splits the reply: the spin receipt goes to the animation, while the whole reply waits in
// pending_reply. Balance, jackpot and bonus therefore do not change until the last reel has
// stopped. With no spin running, for example a recovered one, both take effect immediately.
void SlotsView::receive_reply(const Json& reply) {
  const Json* spin = member(reply, "spin");
  // A reply without a spin still yields an empty receipt. It has no reels, so tick completes it as
  // soon as the reveal time is reached.
  receive(spin != nullptr ? *spin : Json::object());
  pending_reply = reply;
  if (!active) apply_result();
}

void SlotsView::apply_result() {
  if (!pending_reply) return;
  // The reply is taken out and the member cleared before the owner is called, so a nested call
  // finds nothing left and cannot apply the reply twice.
  const Json reply = std::move(*pending_reply);
  pending_reply.reset();
  Json account = owner.account().is_object() ? owner.account() : Json::object();
  if (const Json* balance = member(reply, "balance")) account["balance"] = *balance;
  owner.account() = std::move(account);
  if (const Json* value = member(reply, "jackpot"); value != nullptr && value->is_object()) {
    jackpot = *value;
  }
  take_bonus(reply);
  owner.redraw();
}

// Clears the frozen stake as well as the flag, so request_body goes back to the owner's current
// bet and lines. It does not touch the widgets or a spin already under way, which still runs to
// its end.
void SlotsView::stop_auto() {
  auto_on = false;
  auto_bet.reset();
  auto_lines.reset();
  auto_free_only = false;
  auto_due.reset();
}

// Returns whether the click had an effect. Switching off works even during a spin; switching on
// needs an idle, available owner and a valid bet, and starts the first spin itself.
bool SlotsView::toggle_auto() {
  if (auto_on) {
    stop_auto();
    update_controls();
    return true;
  }
  if (active || owner.busy() || !owner.available()) return false;
  std::optional<std::int64_t> bet;
  std::optional<std::int64_t> lines;
  bool free_only = false;
  try {
    if (integer(rules, "version") == 3) {
      // Read while auto_on is still false, so this validates and freezes the live entry rather
      // than an earlier frozen one. A bonus_id in the body means autospin began on free spins, and
      // complete will then stop it when the bonus runs out instead of going on with paid spins.
      const Json body = request_body();
      bet = integer(body, "amount");
      lines = integer(body, "lines");
      free_only = member(body, "bonus_id") != nullptr;
    } else {
      bet = owner.whole(owner.bet());
    }
  } catch (const core::ValueError& error) {
    owner.set_error(error.what());
    owner.redraw();
    return false;
  }
  // The flag and frozen values must be in place before spin_slots, so that a request_body call
  // made during it sends the frozen stake. If the spin is refused, they are all taken back.
  auto_on = true;
  auto_bet = bet;
  auto_lines = lines;
  auto_free_only = free_only;
  if (!owner.spin_slots()) {
    stop_auto();
    update_controls();
    return false;
  }
  update_controls();
  return true;
}

// Stays silent when the view is hidden, on another page, unavailable or muted, so a spin that
// finishes in the background makes no noise.
void SlotsView::cue(std::string_view name) {
  if (!owner.visible() || owner.page() != "slots" || !owner.available() ||
      !audible(owner.app())) {
    return;
  }
  if (bunker()) {
    bunker_style::sound(owner.app().casino_sound(), name);
  } else {
    sound(owner.app().casino_sound(), name);
  }
}

// The heartbeat of the view: it reveals reels, ends spins, starts due autospins and repaints.
// Everything uses one time reading, so the steps of a single tick agree with each other.
void SlotsView::tick() {
  const double at = now();
  if (auto_on && (!owner.visible() || owner.page() != "slots" || !owner.available())) stop_auto();
  if (active) {
    if (pending && reveal) {
      const std::size_t n = list(*pending, "reels").size();
      std::size_t stopped = 0;
      if (at >= *reveal) {
        // The first reel stops at the reveal time and another every 0.25 seconds. With five reels
        // and a reveal at 11.0, a tick at 11.6 gives floor(2.4) + 1 = 3 stopped reels, and the
        // fifth stops at 12.0.
        const auto passed = static_cast<std::int64_t>(std::floor((at - *reveal) / 0.25)) + 1;
        stopped = std::min<std::size_t>(n, static_cast<std::size_t>(std::max<std::int64_t>(0, passed)));
      }
      // After a slow tick several reels may stop together; they share one sound.
      if (stopped > stops) {
        cue("stop");
        stops = stopped;
      }
      // The last reel rests for a further 0.25 seconds before the result is announced: five reels
      // revealed from 11.0 complete at 12.25.
      if (at >= *reveal + static_cast<double>(n) * 0.25) complete(at);
    } else if (!owner.busy()) {
      active = false;
      stop_auto();
    }
  }
  // While the owner is busy or reading, the due time is kept, so the autospin is put off to a
  // later tick and not lost.
  if (auto_on && auto_due && at >= *auto_due && !owner.busy() && !owner.reading()) {
    auto_due.reset();
    if (!owner.spin_slots()) stop_auto();
  }
  if (board) {
    draw();
    update_controls();
  }
}

// Ends the reveal. The result is set and active cleared before apply_result, since that asks the
// owner to redraw and the redraw must already see the finished spin.
void SlotsView::complete(double at) {
  result = pending;
  active = false;
  completed = at;
  // Has to be read before apply_result replaces the bonus. Comparing it with the new multiplier
  // shows whether a tier was climbed; going from 1 to 2 counts, while a fresh bonus starting at 1
  // does not.
  const double before = bonus ? number_or(*bonus, "next_multiplier", 1.0) : 1.0;
  apply_result();
  const bool tier = bunker() && bonus && number_or(*bonus, "next_multiplier", 1.0) > before;
  const Json& receipt = *result;
  const double profit = number_or(receipt, "profit", 0.0);
  const bool jackpot_hit = jackpot_win(receipt);
  // One sound per spin, chosen by rank: an awarded bonus comes before a jackpot, then a higher
  // tier, then plain win or loss. A profit of zero gets the neutral stop sound.
  if (truthy(receipt, "bonus_awarded")) {
    cue("bonus");
  } else if (jackpot_hit) {
    cue("jackpot");
  } else if (tier) {
    cue("tier");
  } else if (profit > 0) {
    cue("win");
  } else if (profit < 0) {
    cue("loss");
  } else {
    cue("stop");
  }
  // Autospin ends on a jackpot even when the bonus sound was played, and also when it was started
  // on free spins that are now used up. Otherwise the next spin is due one second from now.
  if (jackpot_hit || (auto_free_only && !bonus)) {
    stop_auto();
  } else if (auto_on) {
    auto_due = at + 1.0;
  }
}

// Builds the body of a spin request and doubles as the check of the stake: it throws
// core::ValueError with a message for the player. During a bonus it sends the bonus's own fields
// unchecked, with null for one that is missing, and ignores the entry.
Json SlotsView::request_body() {
  if (bonus) {
    const auto field = [this](std::string_view key) {
      const Json* value = member(*bonus, key);
      return value != nullptr ? *value : Json();
    };
    return Json{{"amount", field("amount")}, {"lines", field("lines")}, {"bonus_id", field("bonus_id")}};
  }
  const std::int64_t bet = auto_on && auto_bet ? *auto_bet : owner.whole(owner.slot_bet());
  const std::int64_t minimum = integer_or(rules, "min_bet", 10);
  const std::int64_t maximum = integer_or(rules, "max_bet", 5000);
  const std::int64_t step = integer_or(rules, "bet_step", 10);
  // The range is inclusive and the bet must be a multiple of the step. With the fallback limits,
  // 20 passes and 25 fails because 25 % 10 is 5. A step of zero or less switches that check off,
  // which also avoids dividing by zero.
  if (bet < minimum || bet > maximum || (step > 0 && bet % step != 0)) {
    throw core::ValueError("Bet " + core::group_digits(minimum) + "\u2013" +
                           core::group_digits(maximum) + ", in steps of " +
                           core::group_digits(step) + ".");
  }
  const std::int64_t lines = auto_on && auto_lines ? *auto_lines : owner.slot_lines();
  if (lines != 1 && lines != 3 && lines != 5) throw core::ValueError("Choose 1, 3 or 5 lines.");
  return Json{{"amount", bet}, {"lines", lines}};
}

// Version 3 receipts list their wins, and any win on "phone" is the jackpot. Older receipts,
// including those with no version, are recognised by a multiplier of exactly 100.
bool SlotsView::jackpot_win(const Json& receipt) {
  if (number_or(receipt, "paytable_version", 1.0) == 3.0) {
    for (const Json& win : list(receipt, "wins")) {
      const Json* symbol = member(win, "symbol");
      if (symbol != nullptr && *symbol == "phone") return true;
    }
    return false;
  }
  const Json* multiplier = member(receipt, "multiplier");
  return multiplier != nullptr && multiplier->is_number() && multiplier->get<double>() == 100.0;
}

bool SlotsView::waiting() const {
  // The two branches of the conditional differ in type, so the loop runs over a copy, which lives
  // until the loop ends.
  for (const Json& record : owner.saved().is_array() ? owner.saved() : Json::array()) {
    const Json* route = member(record, "route");
    if (route != nullptr && route->is_string() &&
        slot_catalog::is_spin_route(route->get_ref<const std::string&>())) {
      return true;
    }
  }
  return false;
}

// ---- Controls ----

void SlotsView::build(const tk::Widget& parent) {
  tk::Interp& interp = parent.interp();
  const bool small = compact();
  const bool skin = bunker();
  const std::string machine_bg(skin ? bunker_style::BG : BG);
  const std::string panel(skin ? bunker_style::PANEL : PANEL);
  const std::string accent(skin ? bunker_style::ACCENT : GOLD);
  const bool v3 = integer(rules, "version") == 3;
  // Tk can call a bound command after this view is gone. Each callback holds this weak pointer and
  // checks it before touching the view.
  const std::weak_ptr<bool> alive = alive_;
  const auto font = [&interp](std::string family, int size, bool bold) {
    return tk::font_value(interp, tk::FontSpec{std::move(family), size, bold});
  };
  if (skin) parent.configure({"-bg", machine_bg});

  jackpot_label = tk::create_widget(
      interp, tk::WidgetKind::label, child(parent, "jackpot"),
      {"-text", "", "-fg", skin ? "#64ddca" : std::string(GOLD), "-bg", skin ? "#182b32" : "#243529",
       "-font", font("Segoe UI", -16, true), "-pady", small ? 1 : 2});
  // A requested width of one character stops the text from driving the layout; the label gets its
  // width from the packing, and fit_jackpot_label then fits the text to it.
  jackpot_label->configure({"-width", 1});
  jackpot_label->bind("<Configure>", [this, alive] {
    if (!alive.expired()) fit_jackpot_label();
  });
  tk::pack(*jackpot_label, {"-fill", "x", "-padx", 8});

  // Packed at the bottom before the board exists, so in a short window Tk gives the controls their
  // space first and the board takes what remains.
  const tk::Widget controls = tk::create_widget(interp, tk::WidgetKind::frame, child(parent, "controls"),
                                                {"-bg", panel, "-padx", 6, "-pady", small ? 2 : 5});
  tk::pack(controls, {"-side", "bottom", "-fill", "x"});
  status = tk::create_widget(
      interp, tk::WidgetKind::label, child(controls, "status"),
      {"-bg", panel, "-fg", TEXT, "-font",
       font(skin ? "Consolas" : "Segoe UI", small ? -9 : (skin ? -11 : -12), true), "-height",
       small ? 2 : (skin ? 3 : 2)});
  tk::pack(*status, {"-fill", "x"});

  const tk::Widget bet_row =
      tk::create_widget(interp, tk::WidgetKind::frame, child(controls, "bet"), {"-bg", panel});
  tk::pack(bet_row, {"-fill", "x"});
  const tk::Widget caption = tk::create_widget(
      interp, tk::WidgetKind::label, child(bet_row, "caption"),
      {"-text", v3 ? "Bet/line:" : "Bet:", "-bg", panel, "-fg", TEXT});
  tk::pack(caption, {"-side", "left", "-padx", 4});
  // Version 3 machines bet per line and use their own variable, so the two kinds of machine do not
  // overwrite each other's entry.
  bet_entry = tk::create_widget(
      interp, tk::WidgetKind::entry, child(bet_row, "entry"),
      {"-textvariable", v3 ? owner.slot_bet_variable() : owner.bet_variable(), "-width", 5, "-bg",
       machine_bg, "-fg", TEXT, "-insertbackground", TEXT, "-disabledbackground", machine_bg,
       "-disabledforeground", MUTED, "-justify", "center"});
  tk::pack(*bet_entry, {"-side", "left"});
  payout_button = button(bet_row, "Payouts", [this, alive] {
    if (!alive.expired()) owner.open_page("slots_paytable");
  });
  payout_button->configure({"-pady", 2, "-font", font("Segoe UI", -10, true)});
  if (skin) {
    payout_button->configure({"-bg", panel, "-fg", accent, "-activebackground", "#234554"});
    tk::set_disabled_label(*payout_button);
  }
  tk::pack(*payout_button, {"-side", "right"});

  const tk::Widget lines_row =
      tk::create_widget(interp, tk::WidgetKind::frame, child(controls, "lines"), {"-bg", panel});
  tk::pack(lines_row, {"-fill", "x", "-pady", small ? 1 : 4});
  preset_buttons.clear();
  for (const int count : {1, 3, 5}) {
    tk::Widget preset = button(lines_row, std::to_string(count) + (count > 1 ? " lines" : " line"),
                               [this, alive, count] {
                                 if (!alive.expired()) owner.set_slot_lines(count);
                               });
    preset.configure({"-pady", small ? 1 : 3});
    tk::pack(preset, {"-side", "left", "-expand", 1, "-fill", "x", "-padx", 1});
    preset_buttons.push_back(preset);
  }

  const tk::Widget spin_row =
      tk::create_widget(interp, tk::WidgetKind::frame, child(controls, "spin"), {"-bg", panel});
  tk::pack(spin_row, {"-fill", "x", "-pady", small ? 1 : 3});
  spin_button = button(spin_row, "Spin", [this, alive] {
    if (!alive.expired()) owner.spin_slots();
  }, true);
  auto_button = button(spin_row, "Autospin", [this, alive] {
    if (!alive.expired()) toggle_auto();
  });
  layout_spin_buttons(spin_row);
  if (small) {
    spin_button->configure({"-pady", 5});
    auto_button->configure({"-pady", 5});
  }
  if (skin) {
    spin_button->configure({"-bg", accent, "-fg", machine_bg, "-activebackground", "#b6fff0",
                            "-disabledforeground", core::disabled_label(accent, machine_bg)});
    auto_button->configure({"-fg", bunker_style::TEXT, "-activebackground", "#234554"});
    for (const tk::Widget& preset : preset_buttons) preset.configure({"-activebackground", "#234554"});
  }

  // Created last, because a set board tells update_controls that every other widget is there. Its
  // requested size is a single pixel and packing stretches it, so the canvas never pushes the
  // window larger.
  board = tk::Canvas::create(interp, child(parent, "board"),
                             {"-bg", machine_bg, "-highlightthickness", 0, "-width", 1, "-height", 1});
  board->bind("<Configure>", [this, alive] {
    if (!alive.expired()) draw();
  });
  tk::pack(*board, {"-fill", "both", "-expand", 1, "-padx", 6, "-pady", small ? 3 : 6});

  update_controls();
  draw();
}

// Needs both buttons to exist. The spin button takes the spare width and the other keeps at least
// 72 pixels; the width of 1 keeps changing captions from shifting the row.
void SlotsView::layout_spin_buttons(const tk::Widget& row) {
  tk::Interp& interp = row.interp();
  interp.call({"grid", "columnconfigure", row.path(), 0, "-weight", 1});
  interp.call({"grid", "columnconfigure", row.path(), 1, "-minsize", 72});
  spin_button->configure({"-width", 1});
  auto_button->configure({"-width", 1});
  tk::grid(*spin_button, {"-row", 0, "-column", 0, "-sticky", "ew"});
  tk::grid(*auto_button, {"-row", 0, "-column", 1, "-sticky", "ew", "-padx", tk::Arg(std::vector<double>{4, 0})});
}

// Builds the text in passes: a base message for the spin state, then bonus or autospin notes, then
// the skin's extra line, and last the cut for a compact window.
std::string SlotsView::status_message(double at, bool waiting_spin) const {
  const bool v3 = integer(rules, "version") == 3;
  const bool skin = bunker();
  std::string message;
  if (active) {
    message = !pending && at - started > 4.0 ? "Waiting for result\u2026" : "Spinning\u2026";
  } else if (waiting_spin) {
    message = "Recovering your saved spin\u2026";
  } else if (result) {
    const Json& shown = *result;
    // A result from before a rule change is only labelled as previous, since its outcome cannot be
    // named by the present rules. This holds for an older paytable under version 3, or for three
    // reels on a machine with five.
    const bool legacy =
        (number_or(shown, "paytable_version", 1.0) < 3.0 && v3) ||
        static_cast<std::int64_t>(list(shown, "reels").size()) != integer_or(rules, "reel_count", 5);
    const double profit = number_or(shown, "profit", 0.0);
    std::string word;
    if (legacy) {
      word = "PREVIOUS RESULT";
    } else if (jackpot_win(shown)) {
      word = "JACKPOT!";
    } else if (truthy(shown, "free_spin") && number_or(shown, "payout", 0.0) == 0.0) {
      word = "NO WIN";
    } else if (profit == 0.0) {
      word = "BET RETURNED";
    } else if (profit > 0.0) {
      word = "WIN";
    } else {
      word = "NO MATCH";
    }
    message = word + "\nPaid " + grouped(shown, "payout") + " \u00b7 Net " + signed_amount(shown, "profit");
  } else {
    message = v3 ? "3 BONUS symbols \u2192 7 FREE SPINS\n1% bonus chance per paid spin"
                 : "Middle row pays \u00b7 5 matches";
  }
  if (!active) {
    if (result && truthy(*result, "bonus_awarded")) {
      message = "BONUS! " + text_of(member(*result, "bonus_awarded")) +
                " FREE SPINS\nPress Free spin or Autospin";
    } else if (bonus) {
      message += " \u00b7 FREE " + text_of(member(*bonus, "remaining"));
    } else if (auto_on) {
      message += " \u00b7 AUTO";
    }
  }
  if (skin && !active) {
    if (bonus) {
      // The number played is counted back from what remains: with 4 left, 6 - 4 gives "2/6
      // played".
      const std::optional<std::int64_t> remaining = integer(*bonus, "remaining");
      message += "\nSECURITY TIER \u00d7" + multiplier_text(*bonus, "next_multiplier") +
                 " \u00b7 " + (remaining ? std::to_string(6 - *remaining) : std::string("\u2014")) +
                 "/6 played";
    } else if (result && truthy(*result, "free_spin")) {
      message += " \u00b7 \u00d7" + multiplier_text(*result, "bonus_multiplier");
    } else if (!result) {
      message = "3 KEYCARDS \u2192 6 FREE SPINS\nMultipliers climb \u00d71 \u2192 \u00d72 \u2192 \u00d73\n"
                "3% bonus chance per paid spin";
    }
  }
  if (compact()) {
    // The compact label is two lines high. During a bonus the headline, free spins and multiplier
    // are squeezed into the first line and the amounts into the second; other messages lose
    // whatever follows their second line.
    if (bonus && result && !active) {
      message = first_lines(message, 1) + " \u00b7 " + text_of(member(*bonus, "remaining")) + " free";
      if (skin) message += " \u00b7 \u00d7" + multiplier_text(*bonus, "next_multiplier");
      message += "\nPaid " + grouped(*result, "payout") + " \u00b7 Net " + signed_amount(*result, "profit");
    } else {
      message = first_lines(message, 2);
    }
  }
  return message;
}

// Brings the widgets in line with the state; it can be called at any time and does nothing before
// build.
void SlotsView::update_controls() {
  if (!board) return;
  const double at = now();
  const bool skin = bunker();
  const std::string panel(skin ? bunker_style::PANEL : PANEL);
  const std::string accent(skin ? bunker_style::ACCENT : GOLD);
  const bool v3 = integer(rules, "version") == 3;
  const bool waiting_spin = waiting();
  // The two flags differ on purpose: a bonus locks the bet, lines and payouts but leaves the spin
  // button usable, while a saved spin awaiting recovery blocks spinning but not editing.
  const bool locked = active || owner.busy() || auto_on || bonus.has_value();
  const bool enabled = !active && !owner.busy() && !auto_on && !waiting_spin && owner.available();

  std::string spin_text;
  if (bonus) {
    spin_text = "Free spin \u00b7 " + text_of(member(*bonus, "remaining")) + " left";
  } else {
    // request_body is used here to test the entry, so a half-typed bet changes the caption to
    // "Enter bet" and raises no error. In version 3 the caption shows the full stake: 20 on 3
    // lines is 60.
    try {
      const Json body = v3 ? request_body() : Json{{"amount", owner.whole(owner.bet())}, {"lines", 1}};
      const std::int64_t stake = integer_or(body, "amount", 0) * integer_or(body, "lines", 0);
      spin_text = v3 ? "Spin " + core::group_digits(stake) : "Spin";
    } catch (const core::ValueError&) {
      spin_text = "Enter bet";
    }
  }
  std::int64_t selected = owner.slot_lines();
  if (bonus) {
    // A bonus without a line count selects 0, which matches no preset, so none is highlighted.
    selected = integer_or(*bonus, "lines", 0);
  } else if (auto_on && auto_lines && *auto_lines != 0) {
    selected = *auto_lines;
  }

  spin_button->configure({"-state", enabled ? "normal" : "disabled"});
  spin_button->configure({"-text", active ? std::string("Spinning\u2026") : spin_text});
  auto_button->configure({"-text", auto_on ? "Stop auto" : "Autospin"});
  // Stays usable while autospin is on, even in the middle of a spin, so that the player can always
  // stop it.
  auto_button->configure({"-state", auto_on || enabled ? "normal" : "disabled"});
  auto_button->configure({"-bg", auto_on ? std::string("#9b3d40") : panel});
  tk::set_disabled_label(*auto_button);
  bet_entry->configure({"-state", locked ? "disabled" : "normal"});
  for (const tk::Widget& preset : preset_buttons) preset.configure({"-state", locked ? "disabled" : "normal"});
  const std::array<int, 3> counts = {1, 3, 5};
  // The chosen count is filled as a primary button; disabled, each keeps a readable label.
  for (std::size_t i = 0; i < preset_buttons.size() && i < counts.size(); ++i) {
    const bool chosen = counts[i] == selected;
    preset_buttons[i].configure(
        {"-bg", chosen ? accent : panel, "-fg", chosen ? std::string(BG) : std::string(TEXT)});
    tk::set_disabled_label(preset_buttons[i]);
  }
  payout_button->configure({"-state", locked ? "disabled" : "normal"});

  const std::int64_t units = integer_or(jackpot, "units", 0);
  // The jackpot is counted in hundredths of a coin: 123456 units are 1234 coins and 56 cents.
  // Rounding down keeps the cents between 0 and 99.
  const std::int64_t coins = floor_div(units, 100);
  const std::int64_t cents = units - coins * 100;
  set_jackpot_label(skin ? "VAULT JACKPOT" : "JACKPOT",
                    core::group_digits(coins) + "." + core::zero_padded(cents, 2));

  // A missing profit counts as -1 here, so an incomplete result is not shown in the winning
  // colour.
  const bool bright = (result && number_or(*result, "profit", -1.0) >= 0.0) || (skin && bonus);
  status->configure({"-text", status_message(at, waiting_spin), "-fg", bright ? accent : std::string(MUTED)});
}

void SlotsView::set_jackpot_label(std::string_view title, std::optional<std::string> amount) {
  jackpot_title = std::string(title);
  jackpot_amount = std::move(amount);
  fit_jackpot_label();
}

// Picks the largest font size at which the title and amount fit the label. It runs when the text
// changes and when the label is resized.
void SlotsView::fit_jackpot_label() {
  if (!jackpot_label) return;
  tk::Interp& interp = jackpot_label->interp();
  int width = static_cast<int>(tk::winfo(interp, "width", jackpot_label->path()).to_int());
  // Before Tk has laid the label out its width is 1, so the owner's width less the 8 pixels of
  // padding on either side stands in.
  if (width <= 1) width = std::max(1, owner.width() - 16);
  const int available = std::max(1, width - 8);
  const bool small = compact();
  std::string title = jackpot_title;
  if (small && jackpot_amount) title = "JACKPOT";
  std::string text = title;
  if (jackpot_amount) text += (width < 340 && !small ? "\n" : "  ") + *jackpot_amount;
  // Changing the font can resize the label and trigger <Configure> again; an unchanged width and
  // text ends that cycle here.
  if (jackpot_text_key == std::pair(available, text)) return;
  jackpot_text_key = std::pair(available, text);
  if (!jackpot_font) {
    jackpot_font = interp.unique_name("slots_jackpot_font");
    tk::font_create(interp, *jackpot_font, {"-family", "Segoe UI", "-weight", "bold"});
  }
  int size = small ? 12 : (width < 240 ? 14 : 16);
  while (true) {
    // Negative sizes are pixels in Tk. The same named font is resized for measuring and then used
    // by the label, so what was measured is what is shown.
    tk::font_configure(interp, *jackpot_font, {"-size", -size});
    int widest = 0;
    std::size_t start = 0;
    // Measures each line separately, as the title and amount may be on two lines and the wider one
    // decides. When no newline is left, end becomes the text size and start moves past it, which
    // ends the loop.
    while (start <= text.size()) {
      const std::size_t end = std::min(text.find('\n', start), text.size());
      const std::string line = text.substr(start, end - start);
      const int measured =
          measure_ ? measure_(*jackpot_font, line) : tk::font_measure(interp, *jackpot_font, line);
      widest = std::max(widest, measured);
      start = end + 1;
    }
    // Stops at 8 pixels even if the text is still too wide.
    if (widest <= available || size <= 8) break;
    --size;
  }
  jackpot_label->configure({"-text", text, "-font", *jackpot_font});
}

// ---- Cabinet ----

void SlotsView::draw() {
  // Repaints the canvas in three layers: the fixed cabinet when the geometry changes, then the
  // symbols, then the lines on top.
  if (!board) return;
  tk::Interp& interp = board->interp();
  const int W = static_cast<int>(tk::winfo(interp, "width", board->path()).to_int());
  const int H = static_cast<int>(tk::winfo(interp, "height", board->path()).to_int());
  if (W < 20 || H < 10) return;
  const double at = now();
  // While the reels turn, the receipt is the pending one or none yet; the former result is not
  // shown during a new spin.
  const Json* shown = active ? (pending ? &*pending : nullptr) : (result ? &*result : nullptr);
  const bool present = shown != nullptr && shown->is_object() && !shown->empty();
  // Thirteen symbol steps a second. Since step is part of the key below, ticks that fall within
  // the same step paint nothing.
  const long step = active ? static_cast<long>(13.0 * (at - started)) : 0;
  std::int64_t reels = integer_or(rules, "reel_count", 5);
  if (reels < 1 || reels > 20) reels = 5;  // a damaged count never stops the drawing
  const int N = static_cast<int>(reels);
  const Json& wins = present ? list(*shown, "wins") : list(Json(), "");
  // Counts the 1.2 second periods since the spin completed; it picks the win line to stress.
  const long cycle = present && !wins.empty() && !active
                         ? static_cast<long>((at - completed) / 1.2)
                         : 0;
  const std::string spin_id = present ? text_of(member(*shown, "spin_id")) : std::string();
  const int lines = owner.slot_lines();
  // If nothing in this key has changed, the picture is left alone. Any new input to the drawing
  // must be added here, or its change will not appear until something else changes.
  const DrawKey key{W, H, N, spin_id, active, stops, step, lines, bonus.has_value(), cycle};
  if (draw_key == key) return;
  draw_key = key;

  const bool skin = bunker();
  const std::string accent(skin ? bunker_style::ACCENT : GOLD);
  const double T = skin ? 18 : 4;
  // Eight pixels are left free at each side. A plain board of 516 by 322 with five reels gives
  // cells of 100 by 100, and the symbol size is the smallest of 65, 68 and 160, so 65.
  const double cw = (W - 16) / static_cast<double>(N);
  const double ch = (H - (skin ? 36 : 22)) / 3.0;
  const double s = std::min({0.65 * cw, 0.68 * ch, 160.0});
  const tk::Canvas& c = *board;
  using K = tk::ItemKind;

  // The frame and cells are rebuilt only for a new size or reel count. This removes the symbols
  // too, but the code below draws them again in the same call.
  if (layout_key != std::tuple(W, H, N)) {
    c.delete_items("all");
    layout_key = std::tuple(W, H, N);
    c.create_item(K::rectangle, {1, 1, W - 1.0, H - 1.0},
                  {"-fill", skin ? "#101f2d" : "#182923", "-outline", accent, "-width", 2});
    if (skin) {
      for (const auto& [x, y] : std::vector<std::pair<double, double>>{
               {5, 5}, {W - 5.0, 5}, {5, H - 5.0}, {W - 5.0, H - 5.0}}) {
        c.create_item(K::oval, {x - 1, y - 1, x + 1, y + 1}, {"-fill", "#9aaebb", "-outline", ""});
      }
      c.create_item(K::text, {W / 2.0, 10},
                    {"-text", "BUNKER // SECURITY CONSOLE", "-fill", accent, "-font",
                     tk::font_value(interp, {"Consolas", -8, true})});
    }
    for (int r = 0; r < 3; ++r) {
      for (int k = 0; k < N; ++k) {
        const bool middle = r == 1;
        std::string fill, outline;
        if (skin) {
          fill = middle ? "#102b38" : "#0a1621";
          outline = middle ? accent : "#294153";
        } else {
          fill = middle ? "#293c27" : "#0d1714";
          outline = middle ? std::string(GOLD) : "#2a3d33";
        }
        c.create_item(K::rectangle,
                      {8 + k * cw + 1, T + r * ch, 8 + (k + 1) * cw - 1, T + (r + 1) * ch},
                      {"-fill", fill, "-outline", outline, "-width", middle ? 2 : 1, "-tags", "reel_cell"});
      }
    }
    const bool v3 = integer(rules, "version") == 3;
    c.create_item(K::text, {W / 2.0, H - 9.0},
                  {"-text", skin ? "VAULT SYSTEM // ONLINE" : (v3 ? "ACTIVE LINES PAY" : "MIDDLE ROW PAYS"),
                   "-fill", accent, "-font",
                   skin ? tk::font_value(interp, {"Consolas", -8, true})
                        : tk::font_value(interp, {"Segoe UI", -9, true})});
  }

  const Json& receipt_reels = present ? list(*shown, "reels") : list(Json(), "");
  const auto L = static_cast<std::int64_t>(receipt_reels.size());
  const Json& grid = present ? list(*shown, "grid") : list(Json(), "");
  const bool has_grid = !grid.empty();
  for (int k = 0; k < N; ++k) {
    // Centres a receipt whose reel count differs from the machine's. With five columns and three
    // reels, column 0 becomes index -1 and column 1 index 0, and columns outside the receipt show
    // dashes.
    const std::int64_t index = present ? k - floor_div(N - L, 2) : k;
    const bool settled = !active || (pending && index < static_cast<std::int64_t>(stops));
    std::optional<std::string> middle;
    // Three cases: a stopped reel shows its receipt symbol, a turning one runs through the first
    // six symbols with each column two ahead of the last, and an idle machine without a result
    // shows a fixed row.
    if (settled && present) {
      if (index >= 0 && index < L && receipt_reels[static_cast<std::size_t>(index)].is_string()) {
        middle = receipt_reels[static_cast<std::size_t>(index)].get<std::string>();
      }
    } else if (active) {
      middle = std::string(SYMBOLS[static_cast<std::size_t>(positive_mod(step + 2 * k, 6))]);
    } else {
      middle = std::string(SYMBOLS[static_cast<std::size_t>(k) % SYMBOLS.size()]);
    }
    const std::optional<std::size_t> b = middle ? symbol_index(*middle) : std::nullopt;
    for (int r = 0; r < 3; ++r) {
      const std::string tag = "icon_" + std::to_string(r) + "_" + std::to_string(k);
      // Each cell has its own tag, so its old symbol can be removed without touching the cabinet
      // behind it.
      c.delete_items(tag);
      const double x = 8 + (k + 0.5) * cw;
      const double y = T + (r + 0.5) * ch;
      std::optional<std::string> symbol;
      // Without a known middle symbol the whole column shows dashes. A stopped reel takes its
      // three symbols from the grid if the receipt has one.
      if (b) {
        if (present && settled && has_grid) {
          const Json& row = grid.size() > static_cast<std::size_t>(r) ? grid[static_cast<std::size_t>(r)] : Json();
          if (row.is_array() && row.size() > static_cast<std::size_t>(k) &&
              row[static_cast<std::size_t>(k)].is_string()) {
            symbol = row[static_cast<std::size_t>(k)].get<std::string>();
          }
        } else {
          // Without a grid the rows are filled from the middle symbol, shifted by column. In
          // column 1 with symbol 0 the top row is -2, wrapped to 4, and the bottom row is 2.
          symbol = std::string(
              SYMBOLS[static_cast<std::size_t>(positive_mod(static_cast<std::int64_t>(*b) + (r - 1) * (k + 1), 6))]);
        }
      }
      // A symbol the skin cannot draw (a damaged receipt) shows the placeholder.
      const bool drawable = symbol && (skin ? bunker_style::skin(*symbol).has_value()
                                            : symbol_index(*symbol).has_value());
      if (!drawable) {
        c.create_item(K::text, {x, y}, {"-text", "\u2014", "-fill", MUTED, "-tags", tag});
        continue;
      }
      if (skin) {
        bunker_style::icon(c, *symbol, x, y, s, {tag});
        if (ch > 62 && cw > 65) {
          c.create_item(K::text, {x, T + (r + 1) * ch - 8},
                        {"-text", upper(*bunker_style::name(*symbol)), "-fill", bunker_style::MUTED,
                         "-font", tk::font_value(interp, {"Consolas", -8, false}), "-tags", tag});
        }
      } else {
        // Dims symbols that are not part of a result: the whole idle display, and the made-up
        // upper and lower rows when the receipt has no grid.
        const bool dim = !present || (!has_grid && r != 1);
        icon(c, *symbol, x, y, s, {tag}, dim);
      }
    }
  }

  // Tk puts new canvas items on top, so the lines are deleted and drawn again after the symbols to
  // stay above them.
  c.delete_items("payline_path");
  if (integer(rules, "version") != 3) return;
  std::int64_t selected = lines;
  if (bonus) selected = integer_or(*bonus, "lines", lines);
  const Json& paylines = list(rules, "paylines");
  // Turns a payline's row numbers into points at the cell centres. It gives none for fewer than
  // two rows, since a canvas line needs two points, or for a row that is no integer.
  const auto path = [&](const Json& payline) -> std::optional<tk::Coords> {
    const Json& rows = list(payline, "rows");
    if (rows.size() < 2) return std::nullopt;
    tk::Coords coords;
    for (std::size_t k = 0; k < rows.size(); ++k) {
      if (!rows[k].is_number_integer()) return std::nullopt;
      coords.push_back(8 + (static_cast<double>(k) + 0.5) * cw);
      coords.push_back(T + (rows[k].get<double>() + 0.5) * ch);
    }
    return coords;
  };
  for (std::size_t i = 0; i < paylines.size() && static_cast<std::int64_t>(i) < selected; ++i) {
    if (const std::optional<tk::Coords> coords = path(paylines[i])) {
      c.create_item(K::line, *coords,
                    {"-fill", skin ? "#24444e" : "#535b3c", "-width", 1, "-dash",
                     tk::Arg(std::vector<std::string>{"3", "6"}), "-tags",
                     tk::Arg(std::vector<std::string>{"payline_path", "active_line"})});
    }
  }
  // Win lines wait until the spin has ended, so they do not betray the outcome while reels are
  // turning.
  if (!present || active) return;
  for (std::size_t i = 0; i < wins.size(); ++i) {
    const Json* line_id = member(wins[i], "line_id");
    const Json* found = nullptr;
    // The search does not stop at a match, so the last payline with the same id is used. A win
    // whose line is unknown is skipped.
    for (const Json& payline : paylines) {
      const Json* id = member(payline, "line_id");
      if (line_id != nullptr && id != nullptr && *id == *line_id) found = &payline;
    }
    if (found == nullptr) continue;
    const std::optional<tk::Coords> coords = path(*found);
    if (!coords) continue;
    // The thick line moves from win to win: with three wins, cycle 4 stresses index 1. wins cannot
    // be empty inside this loop, so the remainder is defined.
    const bool lit = static_cast<long>(i) == cycle % static_cast<long>(wins.size());
    c.create_item(K::line, *coords,
                  {"-fill", WIN_COLORS[i % WIN_COLORS.size()], "-width", lit ? 4 : 2, "-tags",
                   tk::Arg(std::vector<std::string>{"payline_path", "win_line"})});
  }
}

// Draws one symbol from canvas shapes centred on x and y, scaled by s. An undimmed symbol that is
// not in SYMBOLS throws core::LookupError, which draw avoids by testing it first; a dimmed one
// skips the colour lookup.
void SlotsView::icon(const tk::Canvas& c, std::string_view symbol, double x, double y, double s,
                     const std::vector<std::string>& tags, bool dim) {
  std::string color(LOOT_DIM);
  if (!dim) {
    const std::optional<std::size_t> at = symbol_index(symbol);
    if (!at) throw core::LookupError("No colour for symbol: " + std::string(symbol));
    color = std::string(COLORS[*at]);
  }
  // Half the side of the basic square: for s of 100 it is 35, so the body is 70 wide and leaves
  // room for parts that stick out. Outlines scale as well but stay at least 2 pixels thick.
  const double r = s * 0.35;
  const int line = std::max(2, static_cast<int>(s * 0.04));
  tk::Interp& interp = c.interp();
  using K = tk::ItemKind;
  // Adds the caller's tags to each shape, so that draw can delete the whole symbol by one tag. A
  // part created without this helper would stay behind on the next repaint.
  const auto shape = [&](K kind, const tk::Coords& coords, tk::Args options) {
    if (!tags.empty()) {
      options.emplace_back("-tags");
      options.emplace_back(tags);
    }
    c.create_item(kind, coords, options);
  };
  if (symbol == "ammo") {
    for (const double dx : {-0.2, 0.2}) {
      const double a = x + dx * s;
      shape(K::polygon, {a - 0.12 * s, y - r, a + 0.12 * s, y - r, a + 0.12 * s, y + r, a - 0.12 * s, y + r},
            {"-fill", color});
      shape(K::polygon, {a - 0.12 * s, y - r, a, y - r - 0.2 * s, a + 0.12 * s, y - r}, {"-fill", color});
    }
  } else if (symbol == "battery") {
    shape(K::rectangle, {x - r, y - r, x + r, y + r}, {"-outline", color, "-width", line});
    shape(K::rectangle, {x - 0.15 * s, y - r - 0.09 * s, x + 0.15 * s, y - r}, {"-fill", color, "-outline", color});
    shape(K::line, {x - 0.15 * s, y, x + 0.15 * s, y}, {"-fill", color, "-width", line});
    shape(K::line, {x, y - 0.15 * s, x, y + 0.15 * s}, {"-fill", color, "-width", line});
  } else if (symbol == "medkit") {
    shape(K::rectangle, {x - r, y - r, x + r, y + r}, {"-outline", color, "-width", line});
    shape(K::rectangle, {x - 0.09 * s, y - 0.22 * s, x + 0.09 * s, y + 0.22 * s}, {"-fill", color, "-outline", color});
    shape(K::rectangle, {x - 0.22 * s, y - 0.09 * s, x + 0.22 * s, y + 0.09 * s}, {"-fill", color, "-outline", color});
  } else if (symbol == "fuel") {
    shape(K::polygon, {x - r, y - r, x + 0.05 * s, y - r, x + r, y - r + 0.14 * s, x + r, y + r, x - r, y + r},
          {"-outline", color, "-fill", "", "-width", line});
    shape(K::line, {x - r + 0.1 * s, y - r + 0.15 * s, x + r - 0.1 * s, y + r - 0.1 * s}, {"-fill", color, "-width", line});
    shape(K::line, {x + r - 0.1 * s, y - r + 0.15 * s, x - r + 0.1 * s, y + r - 0.1 * s}, {"-fill", color, "-width", line});
  } else if (symbol == "gold") {
    // Two bars below and one above them; the upper one comes last so that it overlaps the others,
    // and the dark outline keeps them apart.
    for (const auto& [dy, dx] : std::vector<std::pair<double, double>>{{0.13, -0.2}, {0.13, 0.2}, {-0.2, 0}}) {
      const double b = y + dy * s;
      const double a = x + dx * s;
      shape(K::polygon, {a - 0.18 * s, b - 0.12 * s, a + 0.18 * s, b - 0.12 * s, a + 0.24 * s, b + 0.12 * s, a - 0.24 * s, b + 0.12 * s},
            {"-fill", color, "-outline", BG});
    }
  } else if (symbol == "keycard") {
    shape(K::rectangle, {x - r, y - 0.7 * r, x + r, y + 0.7 * r}, {"-outline", color, "-width", line});
    shape(K::rectangle, {x - 0.65 * r, y - 0.35 * r, x - 0.15 * r, y + 0.1 * r}, {"-fill", color, "-outline", color});
    shape(K::line, {x, y + 0.35 * r, x + 0.7 * r, y + 0.35 * r}, {"-fill", color, "-width", line});
    shape(K::text, {x, y - 0.95 * r},
          {"-text", "ACCESS", "-fill", color, "-font",
           tk::font_value(interp, {"Segoe UI", -std::max(7, static_cast<int>(0.15 * s)), true})});
  } else if (symbol == "vault") {
    shape(K::rectangle, {x - r, y - r, x + r, y + r}, {"-outline", color, "-width", line});
    shape(K::oval, {x - 0.6 * r, y - 0.6 * r, x + 0.6 * r, y + 0.6 * r}, {"-outline", color, "-width", line});
    shape(K::line, {x - 0.4 * r, y, x + 0.4 * r, y}, {"-fill", color, "-width", line});
    shape(K::line, {x, y - 0.4 * r, x, y + 0.4 * r}, {"-fill", color, "-width", line});
  } else if (symbol == "scatter") {
    shape(K::oval, {x - r, y - r, x + r, y + r}, {"-outline", color, "-width", line});
    shape(K::text, {x, y},
          {"-text", "FREE\nSPINS", "-fill", color, "-font",
           tk::font_value(interp, {"Segoe UI", -std::max(6, static_cast<int>(0.18 * s)), true}),
           "-justify", "center"});
  } else {
    // Any symbol without a branch of its own is drawn here, so a new entry in SYMBOLS takes this
    // shape until it is given one.
    shape(K::rectangle, {x - 0.23 * s, y - 0.43 * s, x + 0.23 * s, y + 0.43 * s}, {"-outline", color, "-width", line});
    shape(K::rectangle, {x - 0.16 * s, y - 0.31 * s, x + 0.16 * s, y + 0.24 * s}, {"-fill", color, "-outline", color});
    shape(K::oval, {x - 2, y + 0.32 * s - 2, x + 2, y + 0.32 * s + 2}, {"-fill", color});
  }
}

}  // namespace wendral::casino
