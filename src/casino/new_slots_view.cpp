/*
 * Synthesizes the sound cues of the special slot machines, builds their page and replays a spin's
 * receipt on a canvas. begin resets the reveal; tick then compares the clock with the reveal time,
 * counts stopped reels, walks the cascade steps and finally moves pending to result and applies
 * it. tick and draw each work out the current step from the same timings, 0.16 s per reel and 0.65
 * s per step, so these must change together. draw repaints only when special_key differs from the
 * last painting. State such as active, pending, reveal, stops and bonus is inherited from
 * SlotsView.
 */
#include "casino/new_slots_view.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "casino/casino_draw.h"
#include "core/colour_contrast.h"
#include "core/errors.h"
#include "core/numbers.h"
#include "phone/phone_notifications.h"
#include "tk/fonts.h"

namespace wendral::casino {

using core::Json;
using namespace slot_values;

namespace new_slots_view {
namespace {

// Returns a pointer into the constant table, so it stays valid for the whole run and audio can
// capture it. Null marks an unknown cue.
const CueShape* cue_shape(std::string_view cue) {
  for (const CueShape& shape : SPECIAL_DURATIONS) {
    if (shape.cue == cue) return &shape;
  }
  return nullptr;
}

// Cuts a trailing "_high", so "deadmans_high" gives "deadmans". The result is a view into the
// caller's text and must not outlive it.
std::string_view base_id(std::string_view machine) {
  constexpr std::string_view HIGH = "_high";
  return machine.ends_with(HIGH) ? machine.substr(0, machine.size() - HIGH.size()) : machine;
}

// Terms in the order written; the library is built without fused multiply-add.
Clip render(std::string_view machine, const CueShape& shape) {
  const double d = shape.seconds;
  // The sample count truncates: "stop" at 0.065 s gives 1433 samples.
  const auto n = static_cast<long>(22050.0 * d);
  const bool scrap = base_id(machine) == "scrapyard";
  // The seed uses the full machine id, so scrapyard and scrapyard_high share the branch below but
  // are seeded differently. The tonal branch draws no noise, so both deadmans ids get equal
  // samples.
  SeededNoise noise(std::string(machine) + std::string(shape.cue));
  constexpr double PI = std::numbers::pi;
  std::vector<double> samples;
  samples.reserve(static_cast<std::size_t>(n));
  for (long i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / 22050.0;
    const double p = t / d;
    double sample = 0.0;
    double envelope = 0.0;
    if (scrap) {
      const double f = shape.scrapyard_hz;
      // The gate switches every 1/18 s between full and 0.3 loudness, which gives a rattle of nine
      // beats a second.
      const double gate = static_cast<long>(18.0 * t) % 2 == 0 ? 1.0 : 0.3;
      const double u = noise.next();
      sample = (u * 0.35 + std::sin(2.0 * PI * f * t) * 0.5) * gate;
      // "stop" starts at full level and dies away; the other cues swell and fade over the whole
      // clip as half a sine, so they begin and end near silence.
      envelope = shape.cue == "stop" ? std::exp(-45.0 * t) : std::sin(PI * p);
    } else {
      // Six equal parts of the clip take the six notes in turn: p = 0.5 gives index 3, 1047 Hz.
      // The min keeps the index inside the table if p ever rounds up to 1.
      double f = DEADMANS_NOTES[static_cast<std::size_t>(std::min(5L, static_cast<long>(6.0 * p)))];
      // These three cues hold one pitch and replace the note chosen above.
      if (shape.cue == "stop") f = 1319;
      if (shape.cue == "pop") f = 1760;
      if (shape.cue == "loss") f = 196;
      sample = std::sin(2.0 * PI * f * t) * 0.65 + std::sin(2.0 * PI * f * 2.76 * t) * 0.25;
      if (shape.cue == "stop" || shape.cue == "pop") {
        envelope = std::exp(-18.0 * t);
      } else {
        const double six = 6.0 * p;
        // The fraction of 6p restarts the swell for each sixth of the clip, so every note fades
        // out before the next one begins: p = 0.25 gives 1.5, a fraction of 0.5 and the full
        // level. "loss" pulses six times on its one pitch.
        envelope = std::sin(PI * (six - std::floor(six)));
      }
    }
    // The tonal weights 0.65 and 0.25 add up to 0.9, so those samples stay within ±0.27 after this
    // scaling.
    samples.push_back(sample * envelope * 0.3);
  }
  // Scaled by 32,767 and truncated toward zero there.
  return std::make_shared<const std::vector<std::uint8_t>>(phone::wav_from_samples(samples));
}

}  // namespace

// Built on the first call and kept for the whole run, so pointers and references to its entries
// stay valid. The order matters: SpecialSlotsView::theme falls back to the first entry.
const std::vector<std::pair<std::string_view, Theme>>& THEMES() {
  // The symbol order decides what draw shows while the reels turn. A machine and its high-roller
  // id share one list.
  static const std::vector<std::string_view> scrap = {"tire", "gear", "piston", "engine", "magnet"};
  static const std::vector<std::string_view> dead = {"skull", "coin",   "compass", "dagger",
                                                      "chest", "anchor", "map"};
  static const std::vector<std::pair<std::string_view, Theme>> themes = {
      {"scrapyard", {"VIVAZAZIV OZEZORI", "#1b1410", "#30231a", "#ff9c45", scrap}},
      {"deadmans", {"DEAD MAN\u2019S GOLD", "#071b26", "#112e3e", "#e5c477", dead}},
      {"scrapyard_high", {"RORADOZIZ IZIZI", "#17150d", "#332c17", "#f5d178", scrap}},
      {"deadmans_high", {"RERA RUZ\u2019I ZIDAZAD", "#1b1025", "#34213f", "#e9b5ff", dead}},
  };
  return themes;
}

// Matches the full id, high-roller suffix included, because each of the four ids has its own
// colours.
const Theme* theme_of(std::string_view machine) {
  for (const auto& [id, theme] : THEMES()) {
    if (id == machine) return &theme;
  }
  return nullptr;
}

std::optional<std::string_view> symbol_color(std::string_view symbol) {
  for (const auto& [name, color] : SYMBOL_COLORS) {
    if (name == symbol) return color;
  }
  return std::nullopt;
}

// The cue is checked before the cache is touched, so an unknown one throws without leaving an
// entry. The cache size of 28 equals four machine ids times seven cues.
Clip audio(std::string_view machine, std::string_view cue) {
  static ClipCache cache(28);
  const CueShape* shape = cue_shape(cue);
  if (shape == nullptr) throw core::LookupError("Unknown special cue: " + std::string(cue));
  // The line break keeps the two parts of the key apart, so different pairs cannot run together
  // into the same text.
  const std::string key = std::string(machine) + "\n" + std::string(cue);
  return cache.get(key, [machine = std::string(machine), shape] { return render(machine, *shape); });
}

// The callable owns copies of both names, so it does not depend on the caller's text when the
// player runs it. An unknown cue throws from inside that callable, not from here.
bool sound(host::CasinoSound* effects, std::string_view machine, std::string_view cue) {
  if (effects == nullptr) return false;
  return effects->play([machine = std::string(machine), name = std::string(cue)] {
    return audio(machine, name);
  });
}

}  // namespace new_slots_view

namespace {

using new_slots_view::Theme;

// A missing row or column, a negative index or a value that is not an integer counts as 0, which
// draw takes as "not held". Damaged receipts therefore cannot cause a read out of range.
std::int64_t cell_amount(const Json& grid, std::int64_t r, std::int64_t col) {
  if (!grid.is_array() || r < 0 || static_cast<std::size_t>(r) >= grid.size()) return 0;
  const Json& row = grid[static_cast<std::size_t>(r)];
  if (!row.is_array() || col < 0 || static_cast<std::size_t>(col) >= row.size()) return 0;
  const Json& value = row[static_cast<std::size_t>(col)];
  return value.is_number_integer() ? value.get<std::int64_t>() : 0;
}

// Makes the same range checks as cell_amount, but returns nothing instead of 0; draw then paints a
// "+" in the cell.
std::optional<std::string> cell_symbol(const Json& grid, std::int64_t r, std::int64_t col) {
  if (!grid.is_array() || r < 0 || static_cast<std::size_t>(r) >= grid.size()) return std::nullopt;
  const Json& row = grid[static_cast<std::size_t>(r)];
  if (!row.is_array() || col < 0 || static_cast<std::size_t>(col) >= row.size()) return std::nullopt;
  const Json& value = row[static_cast<std::size_t>(col)];
  if (!value.is_string()) return std::nullopt;
  return value.get<std::string>();
}

// The sign is written here and group_digits gets the absolute value. Zero takes a plus, and a
// missing value becomes a dash.
std::string signed_text(const Json& object, std::string_view key) {
  const std::optional<std::int64_t> value = integer(object, key);
  if (!value) return "\u2014";
  return (*value < 0 ? "-" : "+") + core::group_digits(*value < 0 ? -*value : *value);
}

std::string grouped_text(const Json& object, std::string_view key) {
  const std::optional<std::int64_t> value = integer(object, key);
  return value ? core::group_digits(*value) : "\u2014";
}

// Returns null outside the list. tick needs this because its phase is not clamped and reaches
// steps.size() when the last step's time is up.
const Json* step_at(const Json& steps, long phase) {
  if (phase < 0 || static_cast<std::size_t>(phase) >= steps.size()) return nullptr;
  return &steps[static_cast<std::size_t>(phase)];
}

}  // namespace

// An id without a theme gets the first one, so callers can use the reference without a check.
const Theme& SpecialSlotsView::theme() const {
  const Theme* found = new_slots_view::theme_of(owner.slot_machine());
  return found != nullptr ? *found : new_slots_view::THEMES().front().second;
}

bool SpecialSlotsView::scrapyard() const {
  const std::string& machine = owner.slot_machine();
  return machine == "scrapyard" || machine == "scrapyard_high";
}

// Forgetting the key forces the next drawing. Without it, a new canvas of the same size and state
// would match the old key and stay blank.
void SpecialSlotsView::detach() {
  SlotsView::detach();
  special_key.reset();
}

// Stays silent unless the slots page is on screen, the casino is available and the app is audible,
// so a reveal that runs on in the background makes no noise.
void SpecialSlotsView::cue(std::string_view name) {
  if (!owner.visible() || owner.page() != "slots" || !owner.available() ||
      !audible(owner.app())) {
    return;
  }
  new_slots_view::sound(owner.app().casino_sound(), owner.slot_machine(), name);
}

void SpecialSlotsView::begin() {
  SlotsView::begin();
  // With -1 here, step 0 counts as new in tick and can play its "pop".
  last_phase = -1;
  cue("spin");
}

// A bonus spin repeats the amount and id held in the bonus and ignores the bet field; a missing
// member is sent as null. Otherwise a running autospin uses its fixed auto_bet, so later edits of
// the field do not change it. update_controls also calls this to learn the amount and catches
// core::ValueError from it.
Json SpecialSlotsView::request_body() {
  if (bonus) {
    const Json* amount = member(*bonus, "amount");
    const Json* id = member(*bonus, "bonus_id");
    return Json{{"amount", amount != nullptr ? *amount : Json()},
                {"lines", 1},
                {"bonus_id", id != nullptr ? *id : Json()}};
  }
  const std::int64_t amount = auto_on && auto_bet ? *auto_bet : owner.whole(owner.slot_bet());
  return Json{{"amount", amount}, {"lines", 1}};
}

// Creates the widgets from the outside in, with the board last, because update_controls takes an
// existing board as the sign that all the others exist. The closing calls fill in the texts and
// try a first drawing.
void SpecialSlotsView::build(const tk::Widget& parent) {
  tk::Interp& interp = parent.interp();
  const Theme& look = theme();
  const std::string bg(look.bg), panel(look.panel), accent(look.accent);
  const bool small = compact();
  // The callbacks capture this, so each checks the token first and does nothing once it has
  // expired.
  const std::weak_ptr<bool> alive = alive_token();
  // Tk reads a negative font size as pixels and a positive one as points.
  const auto font = [&interp](int size, bool bold) {
    return tk::font_value(interp, tk::FontSpec{"Segoe UI", size, bold});
  };
  parent.configure({"-bg", bg});
  // A width of one character keeps a long jackpot text from stretching the page. The label gets
  // its real width from the packing, and each size change fits the text again.
  jackpot_label = tk::create_widget(interp, tk::WidgetKind::label, child(parent, "jackpot"),
                                    {"-bg", bg, "-fg", accent, "-font", font(-15, true), "-width", 1});
  tk::pack(*jackpot_label, {"-fill", "x", "-pady", 4});
  jackpot_label->bind("<Configure>", [this, alive] {
    if (!alive.expired()) fit_jackpot_label();
  });
  const tk::Widget controls = tk::create_widget(interp, tk::WidgetKind::frame, child(parent, "controls"),
                                                {"-bg", panel, "-padx", 6, "-pady", small ? 3 : 5});
  // Packed before the board because Tk shares out space in packing order: in a short window the
  // controls keep their height and the board shrinks.
  tk::pack(controls, {"-side", "bottom", "-fill", "x"});
  // Three text lines are reserved at all times, so changing between one-line and two-line messages
  // does not move the board.
  status = tk::create_widget(interp, tk::WidgetKind::label, child(controls, "status"),
                             {"-bg", panel, "-fg", accent, "-height", 3, "-font", font(small ? -9 : -11, true)});
  tk::pack(*status, {"-fill", "x"});
  const tk::Widget bet_row =
      tk::create_widget(interp, tk::WidgetKind::frame, child(controls, "bet"), {"-bg", panel});
  tk::pack(bet_row, {"-fill", "x"});
  const tk::Widget caption = tk::create_widget(interp, tk::WidgetKind::label, child(bet_row, "caption"),
                                               {"-text", "Total bet:", "-bg", panel, "-fg", "white"});
  tk::pack(caption, {"-side", "left"});
  bet_entry = tk::create_widget(interp, tk::WidgetKind::entry, child(bet_row, "entry"),
                                {"-textvariable", owner.slot_bet_variable(), "-width", 5, "-bg", bg,
                                 "-fg", "white", "-insertbackground", "white", "-justify", "center"});
  tk::pack(*bet_entry, {"-side", "left", "-padx", 4});
  payout_button = button(bet_row, "Rules", [this, alive] {
    if (!alive.expired()) owner.open_page("slots_paytable");
  });
  tk::pack(*payout_button, {"-side", "right"});
  const tk::Widget button_row =
      tk::create_widget(interp, tk::WidgetKind::frame, child(controls, "buttons"), {"-bg", panel});
  tk::pack(button_row, {"-fill", "x", "-pady", tk::Arg(std::vector<double>{5, 0})});
  spin_button = button(button_row, "Spin", [this, alive] {
    if (!alive.expired()) owner.spin_slots();
  }, true);
  spin_button->configure(
      {"-bg", accent, "-fg", bg, "-disabledforeground", core::disabled_label(accent, bg)});
  auto_button = button(button_row, "Autospin", [this, alive] {
    if (!alive.expired()) toggle_auto();
  });
  layout_spin_buttons(button_row);
  if (small) {
    spin_button->configure({"-pady", 5});
    auto_button->configure({"-pady", 5});
  }
  // The canvas asks for a single pixel and grows through the fill and expand options, so its own
  // request never pushes the controls away.
  board = tk::Canvas::create(interp, child(parent, "board"),
                             {"-bg", bg, "-highlightthickness", 0, "-width", 1, "-height", 1});
  // This event brings the first real painting: draw returns early while the canvas is still under
  // 20 pixels.
  board->bind("<Configure>", [this, alive] {
    if (!alive.expired()) draw();
  });
  tk::pack(*board, {"-fill", "both", "-expand", 1, "-padx", 6, "-pady", 4});
  update_controls();
  draw();
}

// Derives every button state and text afresh from the current state, so it can be called at any
// time; tick does so on each pass.
void SpecialSlotsView::update_controls() {
  if (!board) return;
  const bool scrap = scrapyard();
  // A held bonus also locks the bet field, since its spins use the bonus's own amount.
  const bool lock = active || owner.busy() || auto_on || bonus.has_value();
  bool waiting_spin = false;
  // A saved request whose route contains "/spins" is a spin still waiting for its outcome. It
  // blocks new spins and replaces the status text below.
  if (owner.saved().is_array()) {
    for (const Json& record : owner.saved()) {
      const Json* route = member(record, "route");
      if (route != nullptr && route->is_string() &&
          route->get_ref<const std::string&>().find("/spins") != std::string::npos) {
        waiting_spin = true;
      }
    }
  }
  bool enabled = !active && !owner.busy() && !auto_on && !waiting_spin && owner.available();
  std::optional<std::int64_t> amount;
  try {
    amount = integer(request_body(), "amount");
  } catch (const core::ValueError&) {
    // A bet that cannot be read disables the button instead of failing the refresh; amount stays
    // empty and the title becomes "Enter bet".
    enabled = false;
  }
  std::string title;
  if (bonus) {
    title = std::string(scrap ? "Respin" : "Free spin") + " \u00b7 " + text_of(member(*bonus, "remaining"));
  } else if (amount && *amount != 0) {
    title = "Spin " + core::group_digits(*amount);
  } else {
    title = "Enter bet";
  }
  spin_button->configure({"-text", active ? std::string("Spinning\u2026") : title, "-state",
                          enabled ? "normal" : "disabled"});
  // The button must stay usable while autospin runs, although enabled is then false, because it is
  // also the way to stop it.
  auto_button->configure({"-text", auto_on ? "Stop auto" : "Autospin", "-state",
                          auto_on || enabled ? "normal" : "disabled"});
  bet_entry->configure({"-state", lock ? "disabled" : "normal"});
  payout_button->configure({"-state", active ? "disabled" : "normal"});
  if (scrap) {
    set_jackpot_label("SCRAP JACKPOT", core::group_digits(integer_or(jackpot, "coins", 0)));
  } else {
    set_jackpot_label("CLUSTER CASCADES");
  }

  std::string text;
  if (active) {
    text = scrap ? "Magnetic crane running\u2026" : "Treasure tumbling\u2026";
  } else if (bonus && scrap) {
    // Adds up the integer cells of the locked grid and skips anything else: rows [0, 50] and [20,
    // 0] give 70.
    std::int64_t held = 0;
    for (const Json& row : list(*bonus, "locked")) {
      if (!row.is_array()) continue;
      for (const Json& cell : row) {
        if (cell.is_number_integer()) held += cell.get<std::int64_t>();
      }
    }
    text = "HOLD & RESPIN \u00b7 " + text_of(member(*bonus, "remaining")) + " tries\nLocked prize " +
           core::group_digits(held);
  } else if (bonus) {
    const std::optional<std::int64_t> level = integer(*bonus, "level");
    const std::string multiplier =
        level && *level >= 0 && *level < 4
            ? std::to_string(new_slots_view::CASCADE_MULTIPLIERS[static_cast<std::size_t>(*level)])
            : std::string("\u2014");  // a level outside the table
    text = text_of(member(*bonus, "remaining")) + " FREE SPINS\nCarry multiplier \u00d7" + multiplier;
  } else if (result) {
    // The jackpot is tested first, so a receipt with both payouts reads "JACKPOT!" and not "WIN".
    const std::string word = truthy(*result, "jackpot_payout") ? "JACKPOT!"
                             : truthy(*result, "payout")       ? "WIN"
                                                               : "NO WIN";
    text = word + "\nPaid " + grouped_text(*result, "payout") + " \u00b7 Net " + signed_text(*result, "profit");
  } else {
    text = scrap ? "6 MAGNETS \u2192 HOLD & RESPIN\nNew magnet resets 3 tries"
                 : "5+ CONNECTED SYMBOLS PAY\n3 maps \u2192 8 free spins";
  }
  // Overrides the messages above, but not that of a spin in progress.
  if (waiting_spin && !active) text = "Recovering your saved spin\u2026";
  status->configure({"-text", text});
}

// Advances the reveal by the clock, not by counting calls, so a late tick catches up. The order
// matters: a finished reveal may set auto_due, the autospin check follows, and the drawing comes
// last so that it shows the new state.
void SpecialSlotsView::tick() {
  const double at = now();
  if (auto_on && (!owner.visible() || owner.page() != "slots" || !owner.available())) stop_auto();
  if (active && pending && !pending->empty() && reveal) {
    const double elapsed = at - *reveal;
    const auto cols = static_cast<long>(list(*pending, "reels").size());
    const double stop_time = static_cast<double>(cols) * 0.16;
    // The first reel counts as stopped at once and another follows every 0.16 s: 0.33 s gives 2 +
    // 1 = 3. The result is capped at the number of reels.
    const long stopped = std::min(cols, std::max(0L, static_cast<long>(elapsed / 0.16) + 1));
    // If several reels stopped since the last tick, the cue plays once and stops jumps to the new
    // count.
    if (stopped > static_cast<long>(stops)) {
      cue("stop");
      stops = static_cast<std::size_t>(stopped);
    }
    const Json& steps = list(*pending, "steps");
    // With five reels stop_time is 0.8 s, so at 2.2 s the phase is 1.4 / 0.65, cut to 2. Before
    // stop_time the max gives 0, which is why the next test also checks the time.
    const long phase = std::max(0L, static_cast<long>((elapsed - stop_time) / 0.65));
    if (!steps.empty() && phase != last_phase.value_or(-1) && elapsed >= stop_time) {
      last_phase = phase;
      const Json* step = step_at(steps, phase);
      if (step != nullptr && !list(*step, "wins").empty()) cue("pop");
    }
    // Counting at least one step gives a receipt without steps a pause of 0.65 s before its
    // outcome: with five reels it ends at 1.45 s, with three steps at 2.75 s.
    const double count = static_cast<double>(std::max<std::size_t>(1, steps.size()));
    if (elapsed >= stop_time + count * 0.65) {
      result = pending;
      active = false;
      completed = at;
      // Runs after result is set and before the autospin test below, which reads bonus.
      apply_result();
      const Json& receipt = *result;
      // One cue per outcome, the rarest first: a spin that wins the jackpot or a bonus does not
      // also play "win".
      if (truthy(receipt, "jackpot_payout")) {
        cue("jackpot");
      } else if (truthy(receipt, "bonus_awarded")) {
        cue("bonus");
      } else if (truthy(receipt, "payout")) {
        cue("win");
      } else {
        cue("loss");
      }
      // A jackpot ends autospin, and so does the end of the bonus when autospin was only meant for
      // the free spins. Otherwise the next spin is due one second later.
      if (truthy(receipt, "jackpot_payout") || (auto_free_only && !bonus)) {
        stop_auto();
      } else if (auto_on) {
        auto_due = at + 1.0;
      }
    }
  } else if (active && !owner.busy()) {
    // The spin is marked active but has no receipt to reveal, and no request is running any more.
    // Giving up here frees the controls, which would otherwise stay locked.
    active = false;
    stop_auto();
  }
  // While the owner is busy or reading, auto_due stays set and the spin is tried again on a later
  // tick.
  if (auto_on && auto_due && at >= *auto_due && !owner.busy() && !owner.reading()) {
    // Cleared before the spin so that one due time starts at most one spin.
    auto_due.reset();
    if (!owner.spin_slots()) stop_auto();
  }
  if (board) {
    draw();
    update_controls();
  }
}

void SpecialSlotsView::draw() {
  if (!board) return;
  tk::Interp& interp = board->interp();
  const int w = static_cast<int>(tk::winfo(interp, "width", board->path()).to_int());
  const int h = static_cast<int>(tk::winfo(interp, "height", board->path()).to_int());
  // A canvas that has not been laid out yet reports a tiny size, which would give negative cell
  // sizes.
  if (w < 20 || h < 20) return;
  std::int64_t rows = integer_or(rules, "rows", 3);
  std::int64_t cols = integer_or(rules, "reel_count", 5);
  if (rows < 1 || rows > 12) rows = 3;  // damaged rules never stop the drawing
  if (cols < 1 || cols > 12) cols = 5;
  // During a spin the board shows the pending receipt, or nothing until it arrives, and never the
  // previous result.
  const Json* shown = active ? (pending ? &*pending : nullptr) : (result ? &*result : nullptr);
  const bool present = shown != nullptr && shown->is_object() && !shown->empty();
  const double at = now();
  // The frame number changes twelve times a second during a spin and is fixed at 0 otherwise, so
  // an idle board keeps its key and is not repainted.
  const long frame = active ? static_cast<long>(at * 12.0) : 0;
  const Json& steps = present ? list(*shown, "steps") : list(Json(), "");
  long phase = 0;
  if (!steps.empty()) {
    // Without a reveal time the start is now, which makes the phase 0.
    const double start = reveal && *reveal != 0.0 ? *reveal : at;
    phase = static_cast<long>((at - start - 0.16 * static_cast<double>(cols)) / 0.65);
    // Clamping to the last step keeps the final grid on the board after the reveal is over.
    phase = std::max(0L, std::min(phase, static_cast<long>(steps.size()) - 1));
  }
  const std::string spin_id = present ? text_of(member(*shown, "spin_id")) : std::string();
  const SpecialKey key{w, h, frame, spin_id, phase, bonus.has_value(), active};
  // tick calls draw on every pass; this return avoids deleting and creating all items when nothing
  // in the key has changed.
  if (special_key == key) return;
  special_key = key;
  const tk::Canvas& c = *board;
  c.delete_items("all");

  const Theme& look = theme();
  const bool scrap = scrapyard();
  const Json* step = steps.empty() ? nullptr : step_at(steps, phase);
  const Json* grid = nullptr;
  if (step != nullptr) {
    grid = member(*step, "grid");
  } else if (present) {
    grid = member(*shown, "grid");
  }
  const Json* bonus_locks = bonus ? member(*bonus, "locked") : nullptr;
  // The bonus supplies the held cells unless the shown receipt has a list of its own that is not
  // empty.
  const Json* locks = bonus_locks;
  if (present) {
    const Json* own = member(*shown, "locked");
    if (own != nullptr && own->is_array() && !own->empty()) locks = own;
  }
  // Until all reels have stopped, only the magnets held before this spin are shown, so the new
  // ones do not give the outcome away early.
  if (active && static_cast<std::int64_t>(stops) < cols) locks = bonus_locks;
  std::vector<std::pair<std::int64_t, std::int64_t>> winning;
  const Json& wins = step != nullptr ? list(*step, "wins") : (present ? list(*shown, "wins") : list(Json(), ""));
  for (const Json& win : wins) {
    for (const Json& cell : list(win, "cells")) {
      // Only pairs of two integers, row then column, are taken; malformed cells are skipped.
      if (cell.is_array() && cell.size() == 2 && cell[0].is_number_integer() && cell[1].is_number_integer()) {
        winning.emplace_back(cell[0].get<std::int64_t>(), cell[1].get<std::int64_t>());
      }
    }
  }
  // The cells share what is left after 8 pixels of side margin and 20 pixels of height for the top
  // margin and footer: a width of 508 with five columns gives 100 each.
  const double cw = (w - 8) / static_cast<double>(cols);
  const double ch = (h - 20) / static_cast<double>(rows);
  const auto n = static_cast<long>(look.symbols.size());
  // The grid appears as a whole once the last reel has stopped, not column by column.
  const bool landed = !active || static_cast<std::int64_t>(stops) >= cols;
  using K = tk::ItemKind;
  for (std::int64_t r = 0; r < rows; ++r) {
    for (std::int64_t col = 0; col < cols; ++col) {
      const double x = 4 + static_cast<double>(col) * cw;
      const double y = 3 + static_cast<double>(r) * ch;
      const std::int64_t held_amount = locks != nullptr ? cell_amount(*locks, r, col) : 0;
      const bool held = held_amount != 0;
      const bool won = std::find(winning.begin(), winning.end(), std::pair(r, col)) != winning.end();
      c.create_item(K::rectangle, {x + 1, y + 1, x + cw - 1, y + ch - 1},
                    {"-fill", held ? std::string("#493321") : std::string(look.panel), "-outline",
                     held || won ? std::string(look.accent) : std::string("#38505a"), "-width",
                     held ? 2 : 1, "-tags", "special_cell"});
      std::optional<std::string> symbol;
      if (grid != nullptr && landed) {
        symbol = cell_symbol(*grid, r, col);
      } else {
        // Turning reels step through the theme's symbols, shifted by row and column so that
        // neighbours differ: with five symbols, frame 7, row 1 and column 2 give 12 % 5 = 2,
        // "piston".
        symbol = std::string(look.symbols[static_cast<std::size_t>((frame + r + 2 * col) % n)]);
      }
      // With nothing to show yet, an idle cluster board gets a fixed pattern. The modulus 6 stays
      // inside its seven symbols and leaves out the last one, "map".
      if (!scrap && grid == nullptr && !active) {
        symbol = std::string(look.symbols[static_cast<std::size_t>((r + 2 * col) % 6)]);
      }
      // In a held bonus the open cells are blanked and show "+". The held test comes last because
      // a locked cell is a magnet whatever the grid says.
      if (scrap && bonus && !held && !active) symbol.reset();
      if (held) symbol = "magnet";
      const std::optional<std::string_view> color =
          symbol ? new_slots_view::symbol_color(*symbol) : std::nullopt;
      const double cx = x + cw / 2;
      const double cy = y + 0.45 * ch;
      if (symbol && color) {
        icon(c, *symbol, cx, cy, 0.68 * std::min(cw, ch), *color);
      } else {
        // No symbol (a held bonus's open cell), or one the receipt should not hold.
        c.create_item(K::text, {cx, cy},
                      {"-text", symbol ? "\u2014" : "+", "-fill", "#8a7663", "-font",
                       tk::font_value(interp, {"Segoe UI", -14, false})});
      }
      if (held) {
        // The prize text grows with the cell between 7 and 15 pixels: a height of 60 gives 11.
        const int size = std::max(7, std::min(15, static_cast<int>(0.19 * ch)));
        c.create_item(K::text, {cx, y + 0.82 * ch},
                      {"-text", core::group_digits(held_amount), "-fill", "#ffdbac", "-font",
                       tk::font_value(interp, {"Segoe UI", -size, false})});
      }
    }
  }
  std::string footer;
  if (step != nullptr) {
    footer = "CASCADE \u00d7" + text_of(member(*step, "multiplier"));
  } else {
    footer = scrap ? "LOCKED PRIZES PAY WHEN THE BONUS ENDS" : "CLUSTERS PAY // CASCADES MULTIPLY";
  }
  c.create_item(K::text, {w / 2.0, h - 8.0},
                {"-text", footer, "-fill", look.accent, "-font",
                 tk::font_value(interp, {"Segoe UI", -8, true})});
}

// Draws a symbol from simple shapes around the centre (x, y). Points are given in units of r, with
// -1 at the left or top and 1 at the right or bottom, so the icons scale with size and need no
// images.
void SpecialSlotsView::icon(const tk::Canvas& c, std::string_view s, double x, double y,
                            double size, std::string_view color_text) {
  const double r = 0.43 * size;
  const double line = std::max(1.3, 0.045 * size);
  const std::string tag = "symbol_" + std::string(s);
  const std::string color(color_text);
  using K = tk::ItemKind;
  // Turns unit points into canvas pixels: with size 100 and centre (200, 200), r is 43 and (1, -1)
  // becomes (243, 157).
  const auto at = [&](std::initializer_list<std::pair<double, double>> points) {
    tk::Coords coords;
    for (const auto& [dx, dy] : points) {
      coords.push_back(x + dx * r);
      coords.push_back(y + dy * r);
    }
    return coords;
  };
  // Takes the options by value and adds the tag, so every part of an icon can be found by its
  // symbol name.
  const auto shape = [&](K kind, const tk::Coords& coords, tk::Args options) {
    options.emplace_back("-tags");
    options.emplace_back(tag);
    c.create_item(kind, coords, options);
  };
  const auto stroke = [&](const tk::Coords& coords) {
    shape(K::line, coords, {"-fill", color, "-width", line});
  };
  // These four round symbols share two rings; "tire" is complete with them and the others add
  // their own mark.
  if (s == "tire" || s == "gear" || s == "coin" || s == "compass") {
    shape(K::oval, at({{-1, -1}, {1, 1}}), {"-outline", color, "-width", line});
    shape(K::oval, at({{-0.55, -0.55}, {0.55, 0.55}}), {"-outline", color, "-width", line});
    if (s == "coin") {
      shape(K::text, at({{0, 0}}),
            {"-text", "R", "-fill", color, "-font",
             tk::font_value(c.interp(), {"Segoe UI", -std::max(8, static_cast<int>(0.5 * size)), true})});
    } else if (s == "compass") {
      shape(K::polygon, at({{0, -1}, {0.3, 0}, {0, 1}, {-0.3, 0}}), {"-fill", color});
    } else if (s == "gear") {
      // Eight teeth, one every 45 degrees, run from 0.7 to 1.2 of r and so stick out past the
      // outer ring.
      for (int degrees = 0; degrees < 360; degrees += 45) {
        const double a = degrees * std::numbers::pi / 180.0;
        stroke(at({{0.7 * std::cos(a), 0.7 * std::sin(a)}, {1.2 * std::cos(a), 1.2 * std::sin(a)}}));
      }
    }
  } else if (s == "magnet") {
    // Tk measures arc angles counterclockwise from the right, so 180 plus 180 is the lower half.
    // The two strokes then lengthen it upward into a horseshoe.
    shape(K::arc, at({{-1, -1}, {1, 1}}),
          {"-start", 180, "-extent", 180, "-style", "arc", "-outline", color, "-width",
           std::max(3.0, 0.4 * r)});
    stroke(at({{-1, 0}, {-1, -1}}));
    stroke(at({{1, 0}, {1, -1}}));
  } else if (s == "skull") {
    shape(K::oval, at({{-1, -1}, {1, 0.7}}), {"-outline", color, "-width", line});
    for (const double d : {-0.4, 0.4}) shape(K::oval, at({{d - 0.18, -0.35}, {d + 0.18, 0.05}}), {"-fill", color});
    for (const double d : {-0.4, 0.0, 0.4}) stroke(at({{d, 0.5}, {d, 1}}));
  } else if (s == "anchor") {
    stroke(at({{0, -1}, {0, 1}}));
    stroke(at({{-0.6, -0.3}, {0.6, -0.3}}));
    shape(K::arc, at({{-1, -0.2}, {1, 1}}),
          {"-start", 180, "-extent", 180, "-style", "arc", "-outline", color, "-width", line});
  } else if (s == "dagger") {
    shape(K::polygon, at({{0, -1}, {0.3, 0.25}, {-0.3, 0.25}}), {"-fill", color});
    stroke(at({{-0.6, 0.3}, {0.6, 0.3}}));
    stroke(at({{0, 0.3}, {0, 1}}));
  } else if (s == "map") {
    shape(K::polygon,
          at({{-1, -0.8}, {-0.2, -1}, {0.3, -0.7}, {1, -1}, {1, 0.8}, {0.2, 1}, {-0.3, 0.7}, {-1, 1}}),
          {"-outline", color, "-fill", "", "-width", line});
    stroke(at({{-0.2, -0.3}, {0.4, 0.4}}));
    stroke(at({{0.4, -0.3}, {-0.2, 0.4}}));
  } else if (s == "piston") {
    shape(K::rectangle, at({{-1, -1}, {1, -0.15}}), {"-outline", color, "-width", line});
    stroke(at({{-1, -0.6}, {1, -0.6}}));
    stroke(at({{0, -0.15}, {0, 0.65}}));
    shape(K::oval, at({{-0.25, 0.45}, {0.25, 1}}), {"-outline", color, "-width", line});
  } else if (s == "engine") {
    shape(K::rectangle, at({{-0.8, -0.5}, {0.8, 0.65}}), {"-outline", color, "-width", line});
    for (const double d : {-0.4, 0.4}) stroke(at({{d, -0.5}, {d, -1}}));
    stroke(at({{-0.8, 0}, {-1.1, 0}, {-1.1, 0.7}}));
    stroke(at({{0.8, 0}, {1.1, 0}, {1.1, -0.7}}));
  } else {
    // A box with crossing bands. In calls from draw only "chest" ends here, since draw passes only
    // names that have a colour and the others have branches above.
    shape(K::rectangle, at({{-1, -0.6}, {1, 0.7}}), {"-outline", color, "-width", line});
    stroke(at({{-1, 0}, {1, 0}}));
    stroke(at({{0, -0.6}, {0, 0.7}}));
  }
}

}  // namespace wendral::casino
