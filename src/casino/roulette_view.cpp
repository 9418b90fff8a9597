/*
 * Runs the phone's roulette page: picking a table, drafting bets on a felt grid, sending them, and
 * showing the round on a drawn wheel. These methods read the table data in `state` and `tables`
 * and at most empty it. build() creates the widgets of one page, keeps them in `widgets_` and ends
 * in update(), which writes every changing text, colour and button state and redraws the wheel.
 * Bets gather in `draft` until place() sends them with the round's id, and a change of round seen
 * by update() empties them. On a narrow page one pane shows at a time, and sync_folded_tab() moves
 * to the pane that suits a new phase.
 */
#include "casino/roulette_view.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "casino/casino_client.h"
#include "casino/casino_draw.h"
#include "core/colour_contrast.h"
#include "core/json_values.h"
#include "core/numbers.h"
#include "core/unicode_text.h"
#include "phone/phone_text_size.h"
#include "platform/text_ink.h"
#include "tk/fonts.h"

namespace wendral::casino {

namespace {

// From this width up the wheel and the bets stand side by side; at 499 they already share one
// place behind a switch button.
constexpr int FOLD_WIDTH = 500;
// The message in add() spells this limit out as 40, so the two have to change together.
constexpr std::size_t MAX_BETS = 40;
// A corner covers four numbers, the largest group adjacent() accepts, so a fifth selection could
// form no bet.
constexpr std::size_t MAX_SELECTED = 4;
// These two limits stand in when a table's rules give no whole number of their own.
constexpr std::int64_t DEFAULT_MIN = 10;
constexpr std::int64_t DEFAULT_MAX = 100000;
// The degrees one of the 37 pockets takes up, about 9.73. Fitting, drawing and placing the ball
// all count in this unit, so they agree on where a pocket lies.
constexpr double POCKET = 360.0 / 37.0;
constexpr std::string_view ZERO_COLOUR = "#167354";
constexpr std::string_view RED_COLOUR = "#ad3547";
constexpr std::string_view BLACK_COLOUR = "#192226";

constexpr auto member = &core::json_member_or_null;

// Nothing is rounded or parsed: 10.0, "10" and null all give the fallback, and summing a missing
// amount therefore adds the fallback of 0.
std::int64_t integer_or(const core::Json& value, std::int64_t fallback) {
  if (value.is_number_integer()) return value.get<std::int64_t>();
  if (value.is_number_unsigned()) return static_cast<std::int64_t>(value.get<std::uint64_t>());
  return fallback;
}

// The sign is written apart from the digits, and zero takes the plus, so a round that breaks even
// reads "+0".
std::string signed_grouped(std::int64_t value) {
  return (value >= 0 ? "+" : "-") + core::group_digits(value >= 0 ? value : -value);
}

// The kind is tested before the conversion, which throws for text or null. Infinity is refused
// because the countdown turns the figure into an integer, which has no value for it.
bool finite_number(const core::Json& value) {
  return (value.is_number_integer() || value.is_number_unsigned() || value.is_number_float()) &&
         std::isfinite(value.get<double>());
}

// Text comes out without its JSON quotes and null as nothing, while a number such as 17 is written
// as JSON writes it. One helper can therefore serve names, amounts and the round's result.
std::string text_of(const core::Json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_null()) return "";
  return value.dump();
}

tk::Obj font(tk::Interp& interp, int size, bool bold = false) {
  return casino_font(interp, size, bold);
}

// The wheel's texts: the pocket numbers at 9 pixels, the title at 15 and the result at 26 (bold),
// each smaller where the disc is too small for it, and left out below READABLE_PX as shown.
constexpr int LABEL_PX = 9;
constexpr int TITLE_PX = 15;
constexpr int RESULT_PX = 26;
constexpr int READABLE_PX = 6;
// Radii are shares of the wheel's radius. With a radius of 100 the numbers are centred 87 from the
// middle, the disc ends at 64, and draw_wheel() runs the ball between them at 73.
constexpr double LABEL_RADIUS = 0.87;
constexpr double DISC_RADIUS = 0.64;
// Tk centres an outline on the edge it follows, so half of this width lies on each side. The
// fitting tests therefore add or take off 1.5.
constexpr double DISC_OUTLINE = 3;

// Where a text puts ink, in canvas pixels.
struct Ink {
  // Canvas y grows downward, so y1 is the top edge and y2 the bottom. nearest() needs x1 <= x2 and
  // y1 <= y2, as std::clamp does.
  double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
};

// The distances from (x, y) to a box's farthest corner and to its nearest point.
double farthest(const Ink& box, double x, double y) {
  // On each axis the larger gap belongs to the farther side. For a box from (10, 0) to (20, 10)
  // seen from (0, 0) the gaps are 20 and 10, giving about 22.4.
  return std::hypot(std::max(x - box.x1, box.x2 - x), std::max(y - box.y1, box.y2 - y));
}
// Clamping the point into the box yields the box's closest point, so a point inside gives 0. From
// (0, 0) the box from (10, 0) to (20, 10) is 10 away.
double nearest(const Ink& box, double x, double y) {
  return std::hypot(x - std::clamp(x, box.x1, box.x2), y - std::clamp(y, box.y1, box.y2));
}
// The comparisons are strict: boxes that merely share an edge do not overlap.
bool overlap(const Ink& a, const Ink& b) {
  return a.x1 < b.x2 && b.x1 < a.x2 && a.y1 < b.y2 && b.y1 < a.y2;
}

// The pixel size a base size shows at on the phone.
int shown_px(int size, int percent) { return -phone::scaled_font_size(-size, percent); }

// The largest base size from `largest` down whose shown size is readable and for which `fits`
// holds; none when there is none.
template <class Fits>
std::optional<int> largest_fitting(int largest, int percent, Fits&& fits) {
  for (int size = largest; size >= 1; --size) {
    const int shown = shown_px(size, percent);
    // The search takes it that a smaller base never shows larger, so the first unreadable size
    // ends it.
    if (shown < READABLE_PX) break;
    // The test sees the size as shown, but the caller gets the base size back, which is the one
    // draw_wheel() passes to font().
    if (fits(shown)) return size;
  }
  return std::nullopt;
}

// Scrolls `canvas` by three units per notch of the mouse wheel, stopping the event.
void bind_wheel(const tk::Widget& widget, const tk::Canvas& canvas) {
  widget.bind("<MouseWheel>", [canvas](const tk::Event& event) {
    // A notch is a delta of 120. The division drops smaller movements, and the minus below turns
    // the direction round: a delta of -120 gives -1 notch and scrolls 3 units down.
    const int notches = event.delta / 120;
    if (notches != 0) canvas.call({"yview", "scroll", -notches * 3, "units"});
    return tk::Flow::stop;
  });
}

}  // namespace

bool is_red(int number) { return std::ranges::find(RED, number) != RED.end(); }

bool rolling_sound(RouletteSound& sound) { return sound.play("roll"); }

// The last resort for the table button's name. The dashes go first, so "roulette-1" reaches the
// title casing as "roulette 1".
std::string table_title(std::string_view table_id) {
  std::string spaced(table_id);
  std::ranges::replace(spaced, '-', ' ');
  return core::title_case(spaced);
}

// Expects the numbers in ascending order, since each is compared with the first. The layout meant
// is rows of three: 1 2 3, then 4 5 6, up to 36, with zero ahead of them.
bool adjacent(const std::vector<int>& ns) {
  if (ns.empty() || ns.size() > 4) return false;
  const int a = ns[0];
  switch (ns.size()) {
    case 1:
      return true;
    case 2: {
      const int b = ns[1];
      // Zero borders the whole first row, so 0 pairs with 1, 2 or 3. In threes and fours it is
      // refused by the remainder tests below.
      if (a == 0) return b >= 1 && b <= 3;
      // A difference of 3 is the next row in the same column. A difference of 1 counts only within
      // a row: 4 and 5 both give row 1, but 3 and 4 give rows 0 and 1 and are refused.
      return b - a == 3 || (b - a == 1 && (a - 1) / 3 == (b - 1) / 3);
    }
    case 3:
      // The remainder makes the three fill exactly one row: 4, 5, 6 passes, while 5, 6, 7 runs
      // over a row's end.
      return a % 3 == 1 && ns[1] == a + 1 && ns[2] == a + 2;
    default:
      // The first number must not stand in the last column, or its neighbour would be on the next
      // row: 5, 6, 8, 9 is a corner, 3, 4, 6, 7 is not.
      return a > 0 && a % 3 != 0 && ns[1] == a + 1 && ns[2] == a + 3 && ns[3] == a + 4;
  }
}

// The chip amount lives in a Tk variable owned by the view, not in the entry field, so it survives
// a rebuild of the page.
RouletteView::RouletteView(RouletteOwner& owner)
    : owner_(&owner),
      amount_(std::make_unique<tk::StringVar>(owner.interp(), "10", "roulette_chip")) {
  reset();
}

// Clears what belongs to a table or round. The chosen tab, the chip amount and any built widgets
// stay as they are.
void RouletteView::reset() {
  state = core::Json::object();
  draft.clear();
  selected.clear();
  round = nullptr;
  // With no cue on record the next update() treats its phase as new, and may sound it.
  cue.reset();
  table_id = "roulette-1";
  tables.clear();
  folded_phase.reset();
}

// ---- Table choice -------------------------------------------------------------------------

core::Json RouletteView::rules() const {
  // The state's own rules win, but only if it names the current table and they are not empty. A
  // late state of another table thus cannot set this table's limits.
  const core::Json& own = member(state, "rules");
  if (member(state, "table_id") == core::Json(table_id) && own.is_object() && !own.empty()) {
    return own;
  }
  // The first listed entry with this id decides, even if its rules are unusable; then, as with no
  // match at all, an empty object comes back and the default limits apply.
  for (const core::Json& entry : tables) {
    if (member(entry, "table_id") == core::Json(table_id)) {
      const core::Json& listed = member(entry, "rules");
      return listed.is_object() ? listed : core::Json::object();
    }
  }
  return core::Json::object();
}

std::string_view RouletteView::felt() const {
  // rules() returns a copy, and member() refers into it. That reference lasts to the end of this
  // statement and must not be kept in a variable, here or in the two limits below.
  return core::json_truthy(member(rules(), "high_roller")) ? VELVET : FELT;
}

std::string RouletteView::route() const { return "roulette/tables/" + table_id; }

std::int64_t RouletteView::min_total() const {
  return integer_or(member(rules(), "min_total"), DEFAULT_MIN);
}

std::int64_t RouletteView::max_total() const {
  return integer_or(member(rules(), "max_total"), DEFAULT_MAX);
}

// Seating is read from the state alone, so emptying `state` also counts as not being seated until
// a new one is in place.
bool RouletteView::seated_here() const { return core::json_truthy(member(state, "you")); }

// A seated player has to leave first, and with fewer than two tables there is nowhere to go.
void RouletteView::next_table() {
  if (owner_->busy() || seated_here() || tables.size() < 2) return;
  std::vector<std::string> ids;
  for (const core::Json& entry : tables) {
    // An entry without an id cannot be shown; skip it.
    if (member(entry, "table_id").is_string()) ids.push_back(entry["table_id"].get<std::string>());
  }
  if (ids.empty()) return;
  const auto at = std::ranges::find(ids, table_id);
  // Steps to the next id and wraps: with A, B and C listed, C leads to A. A table no longer listed
  // also leads to the first. The end test comes first because stepping past the end is not
  // allowed.
  table_id = at == ids.end() || std::next(at) == ids.end() ? ids.front() : *std::next(at);
  // The old state, draft and selection belong to the table just left.
  state = core::Json::object();
  draft.clear();
  selected.clear();
  owner_->set_next_poll(0);
  // Has to follow the change of `table_id` and the emptied state: only then does min_total() read
  // the new table's listed rules.
  amount_->set(std::to_string(min_total()));
  remount();
}

// Gives false without touching the page while the owner reports a seat.
bool RouletteView::open() {
  if (owner_->seated()) return false;
  owner_->set_next_poll(0);
  return owner_->open_page("roulette");
}

bool RouletteView::leave() {
  if (owner_->busy()) return false;
  // A seated player first tells the table, and this call does not change the page; without a seat
  // there is nothing to tell and the lobby opens at once.
  if (seated_here()) return owner_->send(route() + "/leave", core::Json::object());
  return owner_->open_page("lobby");
}

// ---- Drafting -----------------------------------------------------------------------------

void RouletteView::select(int number) {
  // A press toggles. erase() returning 0 means the number was not selected, so it is added if
  // there is room. With 1, 2, 4 and 5 selected, pressing 5 leaves three, while pressing 7 changes
  // nothing.
  if (selected.erase(number) == 0 && selected.size() < MAX_SELECTED) selected.insert(number);
  refresh();
}

// Serves two kinds of button. Outside, dozen and column buttons name their kind; "Add selection"
// passes none, and the kind then follows from how many numbers are selected.
void RouletteView::add(std::optional<std::string> kind, std::optional<std::vector<int>> numbers) {
  if (owner_->busy() || member(state, "phase") != core::Json("betting")) return;
  const std::int64_t maximum = max_total();
  std::optional<std::int64_t> chip;
  // An entry that is no whole number throws. The chip then stays empty and meets the same message
  // as one of the wrong size or step, such as 15.
  try {
    chip = owner_->whole(*amount_);
  } catch (const CasinoError&) {
  }
  if (!chip || *chip % 10 != 0 || *chip > maximum) {
    owner_->set_error("Use 10\u2013" + core::group_digits(maximum) + " coins, in steps of 10.");
    refresh();
    return;
  }
  // For a dozen or column this holds its index from 1 to 3, not the pockets covered, and for red,
  // odd and the like it is empty.
  std::vector<int> covered = numbers.value_or(std::vector<int>{});
  if (!kind) {
    covered.assign(selected.begin(), selected.end());
    static constexpr std::array<std::string_view, 4> KINDS = {"straight", "split", "street",
                                                              "corner"};
    if (covered.empty()) {
      owner_->set_error("Select 1, 2, 3 or 4 adjacent numbers.");
      refresh();
      return;
    }
    // Besides judging the shape this keeps the count between 1 and 4, which the index into KINDS
    // relies on.
    if (!adjacent(covered)) {
      owner_->set_error("Choose an adjacent split, street or corner.");
      refresh();
      return;
    }
    // The count picks the name: three numbers take index 2, "street".
    kind = std::string(KINDS[covered.size() - 1]);
  }
  std::int64_t total = 0;
  for (const core::Json& bet : draft) total += integer_or(member(bet, "amount"), 0);
  // The new chip is counted before it is added. With a maximum of 100,000 and 99,990 drafted, a
  // chip of 20 is refused. The table's minimum waits for place(), since a draft has to be able to
  // start small.
  if (draft.size() >= MAX_BETS || total + *chip > maximum) {
    owner_->set_error("Maximum 40 bets and " + core::group_digits(maximum) + " total coins.");
    refresh();
    return;
  }
  // Repeating a bet adds another entry rather than raising the first. These three members are what
  // place() sends, so their names are part of the request.
  draft.push_back({{"kind", *kind}, {"numbers", covered}, {"amount", *chip}});
  selected.clear();
  owner_->set_error("");
  refresh();
}

// Leaves an error message standing; a successful add() is what empties it.
void RouletteView::clear() {
  draft.clear();
  selected.clear();
  refresh();
}

// Returns quietly where the submit button should not have led here. The draft is kept after
// sending, so it is still there if the bets are not accepted.
void RouletteView::place() {
  if (draft.empty() || member(state, "phase") != core::Json("betting") || !seated_here()) return;
  // A betting state names its round; without one the bets could land in any round.
  if (member(state, "round_id").is_null()) return;
  const std::int64_t low = min_total();
  const std::int64_t high = max_total();
  std::int64_t total = 0;
  for (const core::Json& bet : draft) total += integer_or(member(bet, "amount"), 0);
  // The maximum is tested again because the rules are read afresh and may differ from those each
  // bet was added under.
  if (total < low || total > high) {
    owner_->set_error("Bet " + core::group_digits(low) + "\u2013" + core::group_digits(high) +
                      " total coins.");
    refresh();
    return;
  }
  // Indexing with [] would insert a missing member; the null test above guarantees that `round_id`
  // is there.
  owner_->send(route() + "/bets", {{"round_id", state["round_id"]}, {"bets", draft}});
}

// ---- Switching ----------------------------------------------------------------------------

bool RouletteView::sync_folded_tab(int width) {
  // Returns true only when the tab changed and the page has to be rebuilt. A wide page shows both
  // panes, so it forgets the last phase and folding later picks a tab anew.
  if (width >= FOLD_WIDTH) {
    folded_phase.reset();
    return false;
  }
  const core::Json& phase = member(state, "phase");
  RouletteKey key{table_id, member(state, "round_id"), phase};
  // The same table, round and phase were handled before. Stopping here lets the player's own
  // choice through switch_tab() stand until something changes.
  if (folded_phase && std::get<0>(*folded_phase) == std::get<0>(key) &&
      core::json_equal(std::get<1>(*folded_phase), std::get<1>(key)) &&
      core::json_equal(std::get<2>(*folded_phase), std::get<2>(key))) {
    return false;
  }
  // Recorded before the tab is decided, so a phase that moves nothing is also dealt with just
  // once.
  folded_phase = key;
  std::string target;
  // Any other phase leaves the target empty and the tab as it was.
  if (phase == core::Json("betting")) target = "bets";
  if (phase == core::Json("spinning") || phase == core::Json("results")) target = "wheel";
  if (target.empty() || target == tab) return false;
  tab = target;
  return true;
}

void RouletteView::remount() { owner_->remount(); }

void RouletteView::switch_tab() {
  // The folded_phase key stays as it is, so a rebuild in the same phase does not undo the switch.
  tab = tab == "wheel" ? "bets" : "wheel";
  remount();
}

// ---- Layout -------------------------------------------------------------------------------

void RouletteView::build(const tk::Widget& parent, int width, int /*height*/) {
  // Has to come before `tab` is read below. The result can be ignored here: no pane exists yet, so
  // there is nothing to rebuild.
  sync_folded_tab(width);
  tk::Interp& interp = parent.interp();
  const std::string felt_colour(felt());
  const bool wide = width >= FOLD_WIDTH;
  // A prefix for names, not a widget: under a parent ".p" the first page's "head" becomes
  // ".p.r1head", a direct child of the parent, and "head.title" a child of that. The counter gives
  // each build new names, so they cannot collide with an earlier page's.
  const std::string root = parent.path() + ".r" + std::to_string(++page_count_);
  auto path = [&root](std::string_view name) { return root + std::string(name); };
  auto flat_button = [&](const std::string& where, const tk::Widget& /*in*/, std::string_view text,
                         std::string_view fg, std::string_view bg) {
    const tk::Widget made = tk::create_widget(
        interp, tk::WidgetKind::button, where,
        {"-text", text, "-fg", fg, "-bg", bg, "-relief", "flat", "-highlightthickness", 0,
         "-activebackground", bg, "-activeforeground", fg});
    tk::set_disabled_label(made);
    return made;
  };

  // Header: speaker, title, Leave.
  const tk::Widget header = tk::create_widget(interp, tk::WidgetKind::frame, path("head"),
                                              {"-bg", BG, "-padx", 8, "-pady", 5});
  tk::pack(header, {"-fill", "x"});
  owner_->audio_controls(header);
  const tk::Widget title = tk::create_widget(
      interp, tk::WidgetKind::label, path("head.title"),
      {"-text", width < 300 ? "ROULETTE" : "EUROPEAN ROULETTE", "-fg", GOLD, "-bg", BG, "-font",
       font(interp, 12, true)});
  tk::pack(title, {"-side", "left"});
  const tk::Widget leave_button = flat_button(path("head.leave"), header, "Leave", TEXT, PANEL);
  // The callbacks hold `this`, so the view has to outlive the widgets it builds.
  leave_button.set_callback("-command", [this] { leave(); });
  tk::pack(leave_button, {"-side", "right"});

  // The texts wrap 16 pixels short of the page, but never below 150, where they would break at
  // nearly every word.
  const int wrap = std::max(150, width - 16);
  const tk::Widget status = tk::create_widget(
      interp, tk::WidgetKind::label, path("status"),
      {"-fg", TEXT, "-bg", BG, "-font", font(interp, 12, true), "-wraplength", wrap});
  tk::pack(status, {"-fill", "x"});
  const tk::Widget error = tk::create_widget(
      interp, tk::WidgetKind::label, path("error"),
      {"-fg", ERROR_TEXT, "-bg", BG, "-wraplength", wrap});
  tk::pack(error, {"-fill", "x"});
  const tk::Widget table_choice = flat_button(path("table"), parent, "", GOLD, PANEL);
  table_choice.set_callback("-command", [this] { next_table(); });
  tk::pack(table_choice, {"-fill", "x", "-padx", 8});
  if (!wide) {
    const tk::Widget toggle =
        flat_button(path("switch"), parent, "Wheel / Betting layout", GOLD, PANEL);
    toggle.set_callback("-command", [this] { switch_tab(); });
    tk::pack(toggle, {"-fill", "x", "-padx", 8});
  }

  // The bottom bar is packed before the area so that it keeps its room when space is short.
  const tk::Widget bar = tk::create_widget(interp, tk::WidgetKind::frame, path("bar"),
                                           {"-bg", PANEL, "-padx", 8, "-pady", 6});
  tk::pack(bar, {"-side", "bottom", "-fill", "x"});
  const tk::Widget summary = tk::create_widget(
      interp, tk::WidgetKind::label, path("bar.summary"),
      {"-fg", GOLD, "-bg", PANEL, "-wraplength", std::max(150, width - 20), "-justify", "left"});
  tk::pack(summary, {"-fill", "x"});
  const tk::Widget chip_row =
      tk::create_widget(interp, tk::WidgetKind::frame, path("bar.chip"), {"-bg", PANEL});
  tk::pack(chip_row, {"-fill", "x"});
  tk::pack(tk::create_widget(interp, tk::WidgetKind::label, path("bar.chip.l"),
                             {"-text", "Chip:", "-fg", TEXT, "-bg", PANEL}),
           {"-side", "left"});
  // The field edits `amount_` through its variable name, so what is typed is what add() reads when
  // a bet button is pressed.
  tk::pack(tk::create_widget(interp, tk::WidgetKind::entry, path("bar.chip.e"),
                             {"-textvariable", amount_->name(), "-width", 7}),
           {"-side", "left", "-padx", 4});
  const tk::Widget clear_button = flat_button(path("bar.chip.clear"), chip_row, "Clear draft",
                                              TEXT, BG);
  clear_button.set_callback("-command", [this] { clear(); });
  tk::pack(clear_button, {"-side", "right"});
  // Gets no command here. What it does depends on being seated, so update() attaches joining or
  // placing.
  const tk::Widget submit = tk::create_widget(
      interp, tk::WidgetKind::button, path("bar.submit"),
      {"-fg", BG, "-bg", GOLD, "-disabledforeground", core::disabled_label(GOLD, BG), "-relief",
       "flat", "-pady", 7, "-highlightthickness", 0, "-activebackground", PRESSED});
  tk::pack(submit, {"-fill", "x", "-pady", std::vector<double>{4, 0}});

  const tk::Widget area =
      tk::create_widget(interp, tk::WidgetKind::frame, path("area"), {"-bg", BG});
  tk::pack(area, {"-fill", "both", "-expand", 1});

  // These stay empty or hold nothing when their pane is not built; update() tells from `wheel`
  // whether there is one to draw.
  std::optional<tk::Canvas> wheel;
  std::optional<tk::Widget> people;
  std::map<int, tk::Widget> number_buttons;
  std::vector<tk::Widget> bet_controls;
  std::optional<tk::Widget> wheel_pane;
  if (wide || tab == "wheel") {
    const tk::Widget pane =
        tk::create_widget(interp, tk::WidgetKind::frame, path("area.wheel"), {"-bg", BG});
    tk::pack(pane, {"-side", wide ? "left" : "top", "-fill", "both", "-expand", 1});
    wheel_pane = pane;
    wheel = tk::Canvas::create(interp, path("area.wheel.c"),
                               {"-bg", BG, "-highlightthickness", 0, "-width", 200, "-height", 200});
    tk::pack(*wheel, {"-fill", "both", "-expand", 1});
    // The wheel is drawn for the canvas's size: draw it again once the canvas has one.
    wheel->bind("<Configure>", [this] { update(); });
    const int people_wrap = std::max(170, width / 2 - 30);
    people = tk::create_widget(interp, tk::WidgetKind::label, path("area.wheel.people"),
                               {"-fg", MUTED, "-bg", BG, "-justify", "left", "-wraplength",
                                people_wrap});
    tk::pack(*people, {"-fill", "x"});
    // The wheel pane may get less than half the area (the betting grid comes first): its lines
    // wrap inside the pane rather than run past its edges.
    pane.bind("<Configure>", [label = *people, people_wrap](const tk::Event& event) {
      // Tk takes a wrap length of 0 as no wrapping, hence at least 1. On a 600-pixel page the
      // limit is 270; a pane of 240 with an inset of 4 gives 236.
      const int fitted = std::max(1, std::min(people_wrap, event.width - tk::text_inset(label)));
      // Configured only when it differs, since a new wrap length can resize the label and bring on
      // another <Configure>.
      if (label.cget("-wraplength").to_int() != fitted) label.configure({"-wraplength", fitted});
    });
  }
  if (wide || tab == "bets") {
    const tk::Widget pane = tk::create_widget(interp, tk::WidgetKind::frame, path("area.bets"),
                                              {"-bg", felt_colour});
    // Side by side each pane packs at its own width. Packed ahead of the wheel pane (still at
    // its right), the betting pane is given its width first and the wheel takes what is left:
    // a narrower grid would cut the bet numbers.
    if (wheel_pane) {
      tk::pack(pane, {"-side", "right", "-fill", "both", "-expand", 1, "-before",
                      wheel_pane->path()});
    } else {
      tk::pack(pane, {"-side", "left", "-fill", "both", "-expand", 1});
    }
    // The width of 1 is a placeholder: the grid's <Configure> handler below asks for the real one
    // once the buttons have been laid out.
    const tk::Canvas canvas = tk::Canvas::create(
        interp, path("area.bets.c"), {"-bg", felt_colour, "-highlightthickness", 0, "-width", 1});
    const tk::Widget scrollbar = tk::create_widget(
        interp, tk::WidgetKind::scrollbar, path("area.bets.s"), {"-orient", "vertical", "-width", 9});
    // The scrollbar supplies the rest of a yview command, such as "moveto 0.5", so its words are
    // passed on unchanged. The canvas answers below with the two fractions that place the slider.
    scrollbar.set_callback("-command", [canvas](const std::vector<tk::Obj>& words) {
      tk::Args args = {"yview"};
      for (const tk::Obj& word : words) args.push_back(word);
      canvas.call(args);
    });
    canvas.set_callback("-yscrollcommand", [scrollbar](const std::vector<tk::Obj>& words) {
      tk::Args args = {"set"};
      for (const tk::Obj& word : words) args.push_back(word);
      scrollbar.call(args);
    });
    tk::pack(scrollbar, {"-side", "right", "-fill", "y"});
    tk::pack(canvas, {"-side", "left", "-fill", "both", "-expand", 1});
    const tk::Widget grid = tk::create_widget(interp, tk::WidgetKind::frame, path("area.bets.c.g"),
                                              {"-bg", felt_colour, "-padx", 5, "-pady", 4});
    tk::embed_frame(canvas, grid);
    // The canvas asks for the width its grid asks for (fonts may change it with the text size).
    interp.bind_add(grid.path(), "<Configure>", [canvas, grid] {
      const long long asked = tk::winfo(canvas.interp(), "reqwidth", grid.path()).to_int();
      // Compared first so that an unchanged width does not set off a new round of layout.
      if (canvas.cget("-width").to_int() != asked) canvas.configure({"-width", asked});
    });
    // Twelve columns lay the numbers out sideways with three to a column; three columns stand them
    // upright. The shared uniform group keeps the columns equally wide whatever their texts.
    const int columns = wide ? 12 : 3;
    for (int column = 0; column < columns; ++column) {
      interp.call(
          {"grid", "columnconfigure", grid.path(), column, "-weight", 1, "-uniform", "number"});
    }
    // Numbers the grid's buttons b1, b2 and so on, in the order they are made.
    int next = 0;
    // Makes one button of the grid and enters it in `bet_controls`, through which update() enables
    // them together and the mouse wheel is bound. A button made any other way would miss both.
    auto button = [&](std::string_view text, std::function<void()> command, int row, int column,
                      std::string_view colour = PANEL, int span = 1) {
      const tk::Widget made = tk::create_widget(interp, tk::WidgetKind::button,
                                                grid.path() + ".b" + std::to_string(++next),
                                                {"-text",
                                                 text,
                                                 "-bg",
                                                 colour,
                                                 "-fg",
                                                 TEXT,
                                                 "-disabledforeground",
                                                 core::disabled_label(colour, TEXT),
                                                 "-relief",
                                                 "flat",
                                                 "-padx",
                                                 1,
                                                 "-pady",
                                                 5,
                                                 "-highlightthickness",
                                                 0,
                                                 "-activebackground",
                                                 colour,
                                                 "-activeforeground",
                                                 TEXT});
      made.set_callback("-command", std::move(command));
      tk::grid(made, {"-row", row, "-column", column, "-columnspan", span, "-sticky", "nsew",
                      "-padx", 1, "-pady", 1});
      bet_controls.push_back(made);
      return made;
    };
    for (int n = 0; n <= 36; ++n) {
      const std::string_view colour = n == 0 ? ZERO_COLOUR : is_red(n) ? RED_COLOUR : BLACK_COLOUR;
      // Starts as zero's place: the whole top row when wide, the middle cell when narrow.
      int row = 0, column = wide ? 0 : 1, span = wide ? 12 : 1;
      if (n > 0) {
        // Both layouts use the same two figures, swapped. For 17, (n - 1) / 3 is 5 and (n - 1) % 3
        // is 1: wide puts it in row 2, column 5, narrow in row 6, column 1.
        row = 1 + (wide ? (n - 1) % 3 : (n - 1) / 3);
        column = wide ? (n - 1) / 3 : (n - 1) % 3;
        span = 1;
      }
      number_buttons.emplace(
          n, button(std::to_string(n), [this, n] { select(n); }, row, column, colour, span));
    }
    // The first row below the numbers: they fill rows 1 to 3 when wide and 1 to 12 when narrow.
    // With a span of 4, three buttons fill the twelve columns.
    const int start = wide ? 4 : 13;
    const int span = wide ? 4 : 1;
    // Each pair is the label shown and the kind the bet is sent under.
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 6> OUTSIDE = {
        {{"Red", "red"},
         {"Black", "black"},
         {"Odd", "odd"},
         {"Even", "even"},
         {"1\u201318", "low"},
         {"19\u201336", "high"}}};
    for (int i = 0; i < 6; ++i) {
      const std::string kind(OUTSIDE[i].second);
      button(OUTSIDE[i].first, [this, kind] { add(kind); }, start + i / 3, (i % 3) * span, PANEL,
             span);
    }
    for (int i = 1; i <= 3; ++i) {
      // The index alone is passed, not the twelve numbers it stands for.
      button("Dozen " + std::to_string(i), [this, i] { add("dozen", std::vector<int>{i}); },
             start + 2, (i - 1) * span, PANEL, span);
      button("Column " + std::to_string(i), [this, i] { add("column", std::vector<int>{i}); },
             start + 3, (i - 1) * span, PANEL, span);
    }
    // Passing no kind makes add() work from the selected numbers.
    button("Add selection", [this] { add(); }, start + 4, 0, PANEL, columns);
    // The odds are wording only. No payout is worked out in this view; update() adds up the
    // payouts the state carries.
    const tk::Widget help = tk::create_widget(
        interp, tk::WidgetKind::label, grid.path() + ".help",
        {"-text",
         "Select adjacent numbers, then Add selection.\n"
         "Profit odds: straight 35:1 \u00b7 split 17:1 \u00b7 street 11:1\n"
         "corner 8:1 \u00b7 dozen/column 2:1 \u00b7 outside 1:1\n"
         "Single zero wins only bets covering zero. Placed bets are final.",
         "-fg", MUTED, "-bg", felt_colour, "-font", font(interp, 10), "-justify", "left",
         "-wraplength", std::max(150, (wide ? width / 2 : width) - 28)});
    tk::grid(help, {"-row", start + 5, "-column", 0, "-columnspan", columns, "-sticky", "ew",
                    "-pady", 6});
    // A binding on the canvas does not reach the widgets lying on it, so the grid, the help text
    // and each button get their own.
    bind_wheel(canvas, canvas);
    bind_wheel(grid, canvas);
    bind_wheel(help, canvas);
    for (const tk::Widget& control : bet_controls) bind_wheel(control, canvas);
  }
  // Without the wheel pane the players line has no place; a hidden label stands in for it.
  if (!people) {
    people = tk::create_widget(interp, tk::WidgetKind::label, path("people"), {"-bg", BG});
  }
  // The three empty values at the end record what update() last applied to the submit button, the
  // bet controls and the marks. Empty differs from any real value, so the first update applies all
  // three.
  widgets_.emplace(Widgets{status, error, table_choice, *people, summary, submit, wheel,
                           std::move(number_buttons), std::move(bet_controls), std::nullopt,
                           std::nullopt, std::nullopt});
  // The widgets have no changing texts or states yet; this fills them in.
  update();
}

// ---- Round display ------------------------------------------------------------------------

void RouletteView::update() {
  // `widgets_` can still name a page that is gone, so the status label is asked whether it exists.
  // Nothing below runs while the page is hidden, not even the emptying of an old round's draft.
  if (!owner_->visible() || owner_->page() != "roulette" || !widgets_ ||
      !widgets_->status.exists()) {
    return;
  }
  const core::Json& round_id = member(state, "round_id");
  // Bets drafted for one round must not slip into the next, so a new id drops them. Two nulls
  // count as the same round, which keeps a draft while no round is named.
  if (!core::json_equal(round_id, round) && !(round_id.is_null() && round.is_null())) {
    round = round_id;
    draft.clear();
    selected.clear();
  }
  // Stands ahead of the reference to `widgets_` taken below, because a rebuild replaces what it
  // would refer to. build() runs an update of its own, so this one can stop.
  if (sync_folded_tab(owner_->width())) {
    remount();
    return;
  }
  const Widgets& w = *widgets_;
  const double now = owner_->clock().monotonic_seconds();

  // Countdown: anchored at the arrival of each new (round, phase, server time).
  const core::Json& deadline = member(state, "deadline");
  const core::Json& server_time = member(state, "server_time");
  const bool timed = finite_number(deadline) && finite_number(server_time);
  // Both times come from the server, so the phone's own clock setting plays no part. A deadline of
  // 112.4 at server time 100 gives 13, rounded up, and a passed deadline gives 0.
  std::int64_t remaining =
      timed ? std::max<std::int64_t>(
                  0, static_cast<std::int64_t>(
                         std::ceil(deadline.get<double>() - server_time.get<double>())))
            : 0;
  const auto key = std::make_tuple(round_id, member(state, "phase"), server_time);
  // The null tests are added so that a value turning into null, or out of it, counts as new data
  // whatever json_equal() makes of it.
  const bool same_key = clock_key && core::json_equal(std::get<0>(*clock_key), std::get<0>(key)) &&
                        core::json_equal(std::get<1>(*clock_key), std::get<1>(key)) &&
                        core::json_equal(std::get<2>(*clock_key), std::get<2>(key)) &&
                        std::get<0>(key).is_null() == std::get<0>(*clock_key).is_null() &&
                        std::get<1>(key).is_null() == std::get<1>(*clock_key).is_null() &&
                        std::get<2>(key).is_null() == std::get<2>(*clock_key).is_null();
  // Seeing the same state again must not restart the countdown, so the moment of arrival moves
  // only with new data.
  if (!same_key) {
    clock_key = key;
    arrived = now;
  }
  // Whole seconds since arrival come off the figure: 13 becomes 10 after 3.7 seconds. It stops at
  // 0 on both ends, even if `now` were before the arrival.
  remaining = std::max<std::int64_t>(
      0, remaining - static_cast<std::int64_t>(std::floor(std::max(0.0, now - arrived))));

  const core::Json& phase_value = member(state, "phase");
  // A missing phase becomes "loading", which matches no branch below, so betting stays off and the
  // status asks to join.
  const std::string phase = phase_value.is_string() ? phase_value.get<std::string>() : "loading";
  const core::Json& result = member(state, "result");
  const core::Json& bets_value = member(state, "bets");
  // These are the bets already placed, apart from the draft. Anything but an array counts as none.
  const std::vector<core::Json> bets =
      bets_value.is_array() ? bets_value.get<std::vector<core::Json>>() : std::vector<core::Json>{};
  const bool seated = seated_here();
  const bool busy = owner_->busy();

  // Table button.
  std::string name;
  // The name is looked for in the table list, then in the state, and last made from the id, so the
  // button is never blank for want of data.
  for (const core::Json& entry : tables) {
    if (member(entry, "table_id") == core::Json(table_id)) {
      name = text_of(member(entry, "name"));
      break;
    }
  }
  if (name.empty()) name = text_of(member(state, "name"));
  if (name.empty()) name = table_title(table_id);
  // The hint appears under the conditions next_table() itself sets, apart from being busy.
  if (tables.size() > 1 && !seated) name += " \u00b7 Next table";
  w.table_choice.configure(
      {"-text", name, "-state", !busy && !seated ? "normal" : "disabled"});

  // Their difference is the net shown with the result: bets of 10 and 20 paying 0 and 40 give 30
  // and 40, so +10.
  std::int64_t stake = 0, payout = 0;
  for (const core::Json& bet : bets) {
    stake += integer_or(member(bet, "amount"), 0);
    payout += integer_or(member(bet, "payout"), 0);
  }

  // Status line.
  std::string balance;
  // The state's balance goes first. Otherwise the account's text is used, and "coins" is added
  // only once the account has been read, as the text need not be an amount before that.
  if (member(state, "balance").is_number_integer()) {
    balance = core::group_digits(integer_or(state["balance"], 0)) + " coins";
  } else {
    balance = casino_balance_text(owner_->account());
    if (casino_account_read(owner_->account())) balance += " coins";
  }
  std::string status = balance + "  \u00b7  ";
  if (phase == "betting") {
    status += "Betting";
  } else if (phase == "spinning") {
    status += "No more bets";
  } else if (phase == "results") {
    status += text_of(result) + " \u00b7 Net " + signed_grouped(payout - stake);
  } else {
    status += "Join the table";
  }
  if (timed) status += "  " + std::to_string(remaining) + "s";
  w.status.configure({"-text", status});

  // An error takes precedence over the note that something is being sent, and with neither the
  // line is emptied.
  const std::string& owner_error = owner_->error();
  w.error.configure({"-text", phone::paths_kept_whole(w.error, !owner_error.empty() ? owner_error
                                                              : busy ? "Sending\u2026"
                                                                     : std::string())});

  // Draft summary.
  const core::Json rule = rules();
  std::string summary;
  std::int64_t drafted = 0;
  for (const core::Json& bet : draft) drafted += integer_or(member(bet, "amount"), 0);
  summary = "Draft: " + std::to_string(draft.size()) + " bets \u00b7 " +
            core::group_digits(drafted) + " coins\n";
  if (core::json_truthy(member(rule, "high_roller"))) {
    summary += core::group_digits(integer_or(member(rule, "min_total"), DEFAULT_MIN)) + "\u2013" +
               core::group_digits(integer_or(member(rule, "max_total"), DEFAULT_MAX)) +
               " total\n";
  }
  // Just the last three bets are listed, to keep the bar short: with 5 drafted it starts at index
  // 2. The test also keeps the unsigned subtraction from wrapping for shorter drafts.
  const std::size_t first = draft.size() > 3 ? draft.size() - 3 : 0;
  for (std::size_t i = first; i < draft.size(); ++i) {
    if (i > first) summary += " \u00b7 ";
    const core::Json& bet = draft[i];
    // Joins the bet's numbers with commas, so a split reads "split 1,2 (10)"; an outside bet has
    // none and shows its kind and amount.
    std::string numbers;
    for (const core::Json& number : member(bet, "numbers")) {
      if (!numbers.empty()) numbers += ",";
      numbers += text_of(number);
    }
    summary += text_of(member(bet, "kind")) + " " + numbers + " (" +
               text_of(member(bet, "amount")) + ")";
  }
  w.summary.configure({"-text", summary});

  // Bets go in once a round, so having placed any locks the grid. Being seated is not asked for: a
  // visitor can draft before joining, and place() checks the seat.
  const bool enabled = !busy && phase == "betting" && bets.empty();
  w.submit.configure(
      {"-text", !seated ? "Join table" : bets.empty() ? "Place bets" : "Bets placed"});
  // The command is swapped only when the seat changes. `w` refers to the same object that is
  // written through `widgets_`, so the next comparison sees the new value.
  if (w.submit_places != seated) {
    if (seated) {
      w.submit.set_callback("-command", [this] { place(); });
    } else {
      // The route is taken when the button is pressed.
      w.submit.set_callback("-command",
                            [this] { owner_->send(route() + "/join", core::Json::object()); });
    }
    widgets_->submit_places = seated;
  }
  // Joining needs only that nothing is being sent, whatever the phase. Placing also needs an open
  // grid and at least one drafted bet.
  w.submit.configure({"-state", !busy && (!seated || (enabled && !draft.empty())) ? "normal"
                                                                                  : "disabled"});
  // A full grid has 50 buttons and update() runs often, so they are touched only when the answer
  // changes. The marks below follow the same rule.
  if (w.enabled != enabled) {
    for (const tk::Widget& control : w.bet_controls) {
      control.configure({"-state", enabled ? "normal" : "disabled"});
    }
    widgets_->enabled = enabled;
  }
  if (w.marked != selected) {
    for (const auto& [number, button] : w.number_buttons) {
      const bool marked = selected.contains(number);
      button.configure({"-relief", marked ? "sunken" : "flat", "-fg", marked ? GOLD : TEXT});
    }
    widgets_->marked = selected;
  }

  // Sound cues: one per (round, phase), and none later for a phase that passed silently.
  std::pair<core::Json, std::string> now_cue{round_id, phase};
  if (!cue || !core::json_equal(cue->first, now_cue.first) ||
      cue->first.is_null() != now_cue.first.is_null() || cue->second != now_cue.second) {
    // Stored before the sound is looked for, which is what keeps a muted phase silent for good:
    // turning the sound on during a spin starts nothing until the next phase.
    cue = now_cue;
    if (RouletteSound* sound = owner_->sound(); sound != nullptr && owner_->audible()) {
      if (phase == "spinning") {
        rolling_sound(*sound);
      } else if (phase == "results") {
        // A payout equal to the stake does not count as a win.
        sound->play(payout > stake ? "win" : "loss");
      }
    }
  }

  // What follows belongs to the wheel pane. Anything both tabs need has to come before this line.
  if (!w.wheel) return;
  draw_wheel(*w.wheel, phase, result);

  std::string people = "Recent: ";
  const core::Json& history = member(state, "history");
  if (history.is_array()) {
    bool first_number = true;
    for (const core::Json& number : history) {
      if (!first_number) people += ", ";
      people += text_of(number);
      first_number = false;
    }
  }
  const core::Json& players = member(state, "players");
  if (players.is_array()) {
    for (const core::Json& player : players) {
      // The stake is kept because the net after a round is the payout less this figure; before the
      // results only the bet is shown.
      const std::int64_t player_stake = integer_or(member(player, "stake"), 0);
      people += "\n" + text_of(member(player, "name")) + ": " + core::group_digits(player_stake) +
                " bet";
      if (phase == "results") {
        people += " \u00b7 " +
                  signed_grouped(integer_or(member(player, "payout"), 0) - player_stake);
      }
    }
  }
  w.people.configure({"-text", people});
}

// The texts are tried on the canvas itself, in the font the phone will show them in, and their
// boxes read back. Once per canvas size, text size and centre text: the wheel is redrawn on every
// tick while the ball runs.
const RouletteView::WheelFonts& RouletteView::wheel_fonts(const tk::Canvas& wheel, double width,
                                                          double height, const std::string& centre,
                                                          int centre_largest) {
  const int percent = owner_->text_percent();
  // Every input the fit depends on is compared, so a new one has to be added here too. The result
  // refers into `wheel_fonts_` and holds until a call with other inputs replaces it.
  if (wheel_fonts_ && wheel_fonts_->width == width && wheel_fonts_->height == height &&
      wheel_fonts_->percent == percent && wheel_fonts_->centre == centre &&
      wheel_fonts_->centre_largest == centre_largest) {
    return *wheel_fonts_;
  }
  tk::Interp& interp = wheel.interp();
  WheelFonts sizes{width, height, percent, centre, centre_largest, std::nullopt, std::nullopt};
  // Has to match the radius and centre in draw_wheel(), or the texts would be fitted to a
  // different wheel. A canvas of 200 by 200 gives 88.
  const double r = std::max(20.0, std::min(width, height) / 2 - 12);
  const double x = width / 2, y = height / 2;
  // Tags the trial texts so that each attempt can remove its own.
  constexpr std::string_view TRIAL = "fitting";
  // What is drawn, not Tk's box of the line, which is taller: the ink of the digits and
  // capitals as the font renderer draws them. Where it cannot tell, the texts' advance width and
  // the ascent bound their ink: they stand on the baseline and leave the descent below it empty.
  platform::TextInkMeter meter(tk::winfo(interp, "screen", wheel.path()).to_string());
  // Puts one text on the canvas as it would be drawn, centred on the point, and works out where
  // its ink falls.
  const auto box_of = [&](double at_x, double at_y, const std::string& text, const tk::Obj& shown,
                          int shown_size, bool bold) {
    const tk::ItemId item = wheel.create_item(tk::ItemKind::text, {at_x, at_y},
                                              {"-text", text, "-font", shown, "-tags", TRIAL});
    const tk::BBox line = wheel.bbox(item).value_or(tk::BBox{});
    // Finds where the first character starts: half the advance width left of the box's middle, so
    // any margin Tk adds to the box cancels out. A box from 40 to 62 around a text 20 wide gives
    // 41.
    const double origin = (line.x1 + line.x2) / 2.0 - tk::font_measure(interp, shown, text) / 2.0;
    const double baseline = line.y1 + tk::font_ascent(interp, shown);
    const std::string family = interp.call({"font", "actual", shown, "-family"}).to_string();
    if (const auto ink = meter.measure(family, shown_size, bold, text)) {
      // The meter counts `top` upward from the baseline while the canvas counts downward, hence
      // the subtraction: a baseline at 50 with a top of 9 puts the ink's upper edge at 41.
      const double left = origin + ink->left, top = baseline - ink->top;
      return Ink{left, top, left + ink->width, top + ink->height};
    }
    return Ink{origin, static_cast<double>(line.y1),
               origin + tk::font_measure(interp, shown, text), baseline};
  };
  // Every number on its pocket's ring, between the pockets' outer edge and the disc's gold
  // outline, and apart from every other.
  sizes.label = largest_fitting(LABEL_PX, percent, [&](int shown_size) {
    const tk::Obj shown = font(interp, shown_size);
    std::vector<Ink> boxes;
    bool fits = true;
    // One number that does not fit rules the size out, so the loop ends there and the next smaller
    // size is tried.
    for (int i = 0; i < 37 && fits; ++i) {
      // The middle of pocket i, counted clockwise from the top: 90 degrees less i pockets and half
      // a pocket more, so about 85.1 for the first. draw_wheel() places its numbers by the same
      // sum.
      const double theta = (90 - i * POCKET - POCKET / 2) * std::numbers::pi / 180.0;
      const Ink box =
          box_of(x + LABEL_RADIUS * r * std::cos(theta), y - LABEL_RADIUS * r * std::sin(theta),
                 std::to_string(WHEEL[i]), shown, shown_size, false);
      // With a radius of 88 the farthest corner may reach 87 and the nearest point must stay at
      // least 57.82 out: 56.32 for the disc and 1.5 for half its outline.
      fits = farthest(box, x, y) <= r - 1 &&
             nearest(box, x, y) >= DISC_RADIUS * r + DISC_OUTLINE / 2 &&
             std::none_of(boxes.begin(), boxes.end(),
                          [&box](const Ink& other) { return overlap(box, other); });
      boxes.push_back(box);
    }
    // Runs whether or not the size fitted, so no trial text is left on the finished wheel.
    wheel.delete_items(TRIAL);
    return fits;
  });
  // The centre text inside the disc's gold outline.
  sizes.centre_size = largest_fitting(centre_largest, percent, [&](int shown_size) {
    const Ink box = box_of(x, y, centre, font(interp, shown_size, true), shown_size, true);
    wheel.delete_items(TRIAL);
    // Testing the farthest corner keeps the whole box inside the circle: with a radius of 88 it
    // may reach 54.82 from the middle.
    return farthest(box, x, y) <= DISC_RADIUS * r - DISC_OUTLINE / 2;
  });
  wheel_fonts_ = std::move(sizes);
  return *wheel_fonts_;
}

void RouletteView::draw_wheel(const tk::Canvas& wheel, std::string_view phase,
                              const core::Json& result) {
  tk::Interp& interp = wheel.interp();
  // A canvas not yet laid out reports a width of 1. The floors give it a usable size, and keep the
  // radius at 20 or more, until <Configure> brings the real one.
  const double w = std::max(60LL, tk::winfo(interp, "width", wheel.path()).to_int());
  const double h = std::max(60LL, tk::winfo(interp, "height", wheel.path()).to_int());
  const double r = std::max(20.0, std::min(w, h) / 2 - 12);
  const double x = w / 2, y = h / 2;
  constexpr double DEGREE = std::numbers::pi / 180.0;
  // The whole wheel is drawn anew. Later items lie on top in Tk, so the order below matters:
  // pockets, disc, centre text, ball.
  wheel.delete_items("all");
  const bool results = phase == "results";
  const std::string centre = results ? text_of(result) : std::string("ROULETTE");
  const WheelFonts& sizes = wheel_fonts(wheel, w, h, centre, results ? RESULT_PX : TITLE_PX);
  // Made once for all 37 numbers; with no size that fits, the pockets are drawn without them.
  const std::optional<tk::Obj> label_font =
      sizes.label ? std::optional(font(interp, *sizes.label)) : std::nullopt;
  for (int i = 0; i < 37; ++i) {
    const int n = WHEEL[i];
    const double a = 90 - i * POCKET;
    const std::string_view fill = n == 0 ? ZERO_COLOUR : is_red(n) ? RED_COLOUR : BLACK_COLOUR;
    // Tk sweeps an arc counter-clockwise from its start, while the pockets run clockwise. Each
    // therefore starts at its far edge: the first goes from about 80.3 up to 90 degrees.
    wheel.create_item(tk::ItemKind::arc, {x - r, y - r, x + r, y + r},
                      {"-start", a - POCKET, "-extent", POCKET, "-fill", fill, "-outline", GOLD,
                       "-width", 1});
    if (!label_font) continue;
    const double theta = (a - POCKET / 2) * DEGREE;
    wheel.create_item(
        tk::ItemKind::text,
        {x + LABEL_RADIUS * r * std::cos(theta), y - LABEL_RADIUS * r * std::sin(theta)},
        {"-text", std::to_string(n), "-fill", TEXT, "-font", *label_font});
  }
  // Covers the inner ends of the pockets, which are drawn as slices reaching the middle.
  const double disc = DISC_RADIUS * r;
  wheel.create_item(tk::ItemKind::oval, {x - disc, y - disc, x + disc, y + disc},
                    {"-fill", felt(), "-outline", GOLD, "-width", DISC_OUTLINE});
  if (sizes.centre_size) {
    wheel.create_item(tk::ItemKind::text, {x, y},
                      {"-text", centre, "-fill", GOLD, "-font",
                       font(interp, *sizes.centre_size, true)});
  }
  // The top of the wheel, where the ball rests when it neither spins nor has a result to lie on.
  double theta = std::numbers::pi / 2;
  if (results) {
    const auto at = result.is_number_integer()
                        ? std::ranges::find(WHEEL, result.get<int>())
                        : WHEEL.end();
    // A result off the wheel leaves the ball at the top.
    if (at != WHEEL.end()) {
      // Half a pocket is added so the ball lies in the middle: index 1 gives 90 less 1.5 pockets,
      // about 75.4 degrees, in line with that pocket's number.
      theta = (90 - (static_cast<double>(at - WHEEL.begin()) + 0.5) * POCKET) * DEGREE;
    }
  } else if (phase == "spinning") {
    // Seven radians a second, one turn in about 0.9 seconds. The angle comes from the clock rather
    // than from a count of redraws, so uneven ticks do not change the speed.
    theta = 7 * owner_->clock().monotonic_seconds();
  }
  // Sits between the disc and the numbers. The sine is subtracted because canvas y grows downward.
  const double bx = x + 0.73 * r * std::cos(theta);
  const double by = y - 0.73 * r * std::sin(theta);
  wheel.create_item(tk::ItemKind::oval, {bx - 4, by - 4, bx + 4, by + 4},
                    {"-fill", TEXT, "-outline", GOLD, "-tags", "ball"});
}

}  // namespace wendral::casino
