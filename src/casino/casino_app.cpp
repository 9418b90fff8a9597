#include "casino/casino_app.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "core/errors.h"
#include "core/numbers.h"
#include "tk/fonts.h"
#include "tk/interp.h"

namespace wendral::casino {

namespace {

using casino_blackjack::BlackjackTable;

constexpr std::array<std::string_view, 4> PAGES = {"lobby", "tables", "table", "account"};
constexpr std::array<std::string_view, 4> TURN_ACTIONS = {"hit", "stand", "double", "split"};

std::string trimmed(std::string text) {
  const auto first = text.find_first_not_of(" \t\r\n\f\v");
  if (first == std::string::npos) return "";
  const auto last = text.find_last_not_of(" \t\r\n\f\v");
  return text.substr(first, last - first + 1);
}

std::string signed_grouped(std::int64_t value) {
  return (value < 0 ? "-" : "+") + core::group_digits(value < 0 ? -value : value);
}

// The felt's inner edge, less its 2-pixel rim and a little room: how far above and below the
// felt's middle a box may reach while its corners stay on the felt.
class FeltEdge {
 public:
  FeltEdge(double width, double height)
      : middle_x_(width / 2),
        middle_y_(height / 2),
        half_width_((width - 2) / 2 - ROOM),
        half_height_((height - 6) / 2 - ROOM) {}
  // The highest top, and the lowest bottom, of a box from `left` to `right`.
  double top_for(double left, double right) const { return middle_y_ - reach(left, right); }
  double bottom_for(double left, double right) const { return middle_y_ + reach(left, right); }

  // `box` with its corners on the felt, inside the lane from `left` to `right`: on its own line
  // (moved only as far as its rows must to lie on the felt), as wide as it is where the felt
  // holds that, else as wide as the felt is at its farther row; moved into the lane.
  BadgeBox place(BadgeBox box, double left, double right) const {
    const double half = box.height / 2;
    const double highest = middle_y_ - half_height_ + half;
    box.y = std::clamp(box.y, highest, std::max(highest, middle_y_ + half_height_ - half));
    const double spread = across(std::max(std::abs(box.y - half - middle_y_),
                                          std::abs(box.y + half - middle_y_)));
    const double low = std::max(left, middle_x_ - spread);
    const double high = std::min(right, middle_x_ + spread);
    box.width = std::max(0.0, std::min(box.width, high - low));
    box.x = std::clamp(box.x, low + box.width / 2, std::max(low, high - box.width / 2));
    return box;
  }
  // The lane from `left` to `right` as wide as the felt is at the rows `top` to `bottom`.
  std::pair<double, double> lane_at(double top, double bottom, double left, double right) const {
    const double spread =
        across(std::max(std::abs(top - middle_y_), std::abs(bottom - middle_y_)));
    return {std::max(left, middle_x_ - spread), std::min(right, middle_x_ + spread)};
  }

 private:
  static constexpr double ROOM = 3;
  // How far from the middle column the felt reaches at `offset` from the middle row.
  double across(double offset) const {
    const double ratio = std::min(1.0, offset / std::max(1.0, half_height_));
    return std::max(0.0, half_width_) * std::sqrt(1 - ratio * ratio);
  }

  double reach(double left, double right) const {
    const double side = std::max(std::abs(left - middle_x_), std::abs(right - middle_x_));
    const double ratio = std::min(1.0, side / std::max(1.0, half_width_));
    return std::max(0.0, half_height_) * std::sqrt(1 - ratio * ratio);
  }
  double middle_x_, middle_y_, half_width_, half_height_;
};

// Where the practice table's rows go on a board `W` by `H`: the card height, the dealer's and
// the bottom row's card tops, the player's badge line and the footer's middle.
struct TableLayout {
  double size = 0;
  double dealer_top = 0;
  double row_top = 0;
  double player_line = 0;
  double footer_y = 0;
};

TableLayout table_layout(tk::Interp& interp, const BlackjackTable& game, double W, double H,
                         bool expanded, bool sitting_out, std::string_view dealer_title,
                         std::string_view footer) {
  const FeltEdge felt(W, H);
  const tk::Obj title_font = casino_font(interp, 12, true);
  const double title_line = tk::font_linespace(interp, title_font);
  // Unfolded, the footer rises as far as it must to lie on the felt, and the player's cards end
  // above it however wide the board is.
  double footer_y = H - 12;
  double S = std::min(64.0, std::max(24.0, (H - 52) / 2));
  if (expanded) {
    const tk::Obj footer_font = casino_font(interp, 10, true);
    const double footer_half = tk::font_measure(interp, footer_font, footer) / 2.0;
    const double footer_line = tk::font_linespace(interp, footer_font);
    footer_y = std::min(
        footer_y, felt.bottom_for(W / 2 - footer_half, W / 2 + footer_half) - footer_line / 2);
    S = std::min(110.0,
                 std::max(30.0, std::min(0.23 * H, footer_y - footer_line / 2 - 4 - 0.74 * H)));
  }
  // Folded, the dealer's hand comes down, and the bottom row goes up, as far as their titles
  // and cards need to lie on the felt, clear of its rim; the bottom row's title stays below the
  // dealer's cards.
  double dealer_top = expanded ? 0.12 * H + 10 : 22;
  double top = H - S - 5;
  const auto span = [&](double x, std::size_t cards, double available) {
    const double half = hand_width(cards, available, S) / 2;
    return std::pair{x - half, x + half};
  };
  if (!expanded) {
    const double title_half =
        std::min(0.8 * W, static_cast<double>(tk::font_measure(interp, title_font, dealer_title))) /
        2;
    const auto [left, right] = span(W / 2, game.dealer.size(), 0.8 * W);
    dealer_top = std::max(
        {dealer_top, felt.top_for(W / 2 - title_half, W / 2 + title_half) + 15 + title_line / 2,
         felt.top_for(left, right)});
    std::vector<std::pair<double, double>> row;
    if (game.split_round) {
      for (std::size_t i = 0; i < game.player_hands.size(); ++i) {
        row.push_back(
            span((0.25 + 0.5 * static_cast<double>(i)) * W, game.player_hands[i].size(), 0.43 * W));
      }
    } else if (sitting_out && game.phase == "settled") {
      for (std::size_t i = 0; i < game.guests.size() && i < 2; ++i) {
        row.push_back(
            span((0.25 + 0.5 * static_cast<double>(i)) * W, game.guests[i].size(), 0.43 * W));
      }
    } else if (sitting_out) {
      if (!game.guests.empty()) {
        const std::size_t i = std::min(game.guest_turn, game.guests.size() - 1);
        row.push_back(span(W / 2, game.guests[i].size(), 0.86 * W));
      }
    } else {
      row.push_back(span(W / 2, game.player().size(), 0.86 * W));
    }
    for (const auto& [left_x, right_x] : row) {
      top = std::min(top, felt.bottom_for(left_x, right_x) - S);
    }
    top = std::max(top, dealer_top + S + 15 + title_line + 4);
  }
  return {S, dealer_top, top, expanded ? 0.74 * H + S / 2 : top + S / 2, footer_y};
}

void grid_remove(const tk::Widget& widget) {
  if (!tk::winfo(widget.interp(), "manager", widget.path()).to_string().empty()) {
    widget.interp().call({"grid", "remove", widget.path()});
  }
}

void grid_show(const tk::Widget& widget) {
  if (tk::winfo(widget.interp(), "manager", widget.path()).to_string().empty()) {
    widget.interp().call({"grid", widget.path()});
  }
}

std::uint64_t next_variable_number() {
  static std::uint64_t next = 0;
  return ++next;
}

}  // namespace

CasinoApp::CasinoApp(host::Host& host, std::function<bool()> boot_active, const core::Clock& clock)
    : CasinoApp(CasinoHost{&host.interp(), [&host] { host.render(); },
                           [&host] { host.phone_home(); }, [&host] { return host.map_available(); },
                           [&host] { return host.full_mode(); }, std::move(boot_active)},
                clock) {}

CasinoApp::CasinoApp(CasinoHost host, const core::Clock& clock)
    : host_(std::move(host)),
      clock_(&clock),
      game_(std::make_unique<BlackjackTable>(casino_blackjack::shuffled_shoe, 0, clock)),
      timing_(clock),
      bet_var_("::wendral_casino_bet" + std::to_string(next_variable_number())) {
  host_.interp->set_var(bet_var_, "50");
}

CasinoApp::~CasinoApp() {
  try {
    close();
    host_.interp->unset_var(bet_var_);
  } catch (...) {
    // The interpreter may already be going away; nothing is left to undo.
  }
}

std::string CasinoApp::bet_text() const {
  const auto value = host_.interp->get_var(bet_var_);
  return value ? value->to_string() : std::string();
}

void CasinoApp::set_bet_text(std::string_view text) { host_.interp->set_var(bet_var_, text); }

std::optional<tk::Canvas> CasinoApp::board() const { return board_; }

void CasinoApp::replace_game(std::unique_ptr<BlackjackTable> game) {
  game_ = std::move(game);
  ++game_generation_;
}

CasinoView CasinoApp::view() const { return CasinoView{*board_, width_}; }

// --- lifecycle --------------------------------------------------------------------------------

void CasinoApp::set_identity(const std::optional<api::PlayerIdentity>& identity) {
  // A missing account keys as empty values, so the first call always resets.
  const std::pair<std::string, std::string> pair =
      identity ? std::make_pair(identity->discord_id, identity->steam_id)
               : std::make_pair(std::string(), std::string());
  if (pair == identity_) return;
  identity_ = pair;
  stop_clock();
  mode_ = "solo";
  table_notice_.clear();
  seated_ = false;
  leave_pending_ = false;
  replace_game(std::make_unique<BlackjackTable>(casino_blackjack::shuffled_shoe, 0, *clock_));
  page_ = "lobby";
  error_.clear();
  hide();
}

void CasinoApp::hide() {
  if (window_ && canvas_ && canvas_->exists()) canvas_->delete_items(*window_);
  shoe_status_.reset();
  if (frame_ && frame_->exists()) frame_->destroy();
  frame_.reset();
  window_.reset();
  board_.reset();
  key_.reset();
  leave_button_.reset();
  visible_ = false;
  buttons_.clear();
  wager_buttons_.clear();
  draw_key_.reset();
}

void CasinoApp::close() {
  closed_ = true;
  stop_clock();
  hide();
}

void CasinoApp::on_open(std::string_view /*page*/) {
  page_ = seated_ ? "table" : "lobby";
  key_.reset();
}

bool CasinoApp::back() {
  if (seated_) {
    leave_table();
  } else if (page_ == "lobby") {
    host_.phone_home();
  } else {
    open_page("lobby");
  }
  return true;
}

// --- round clock ------------------------------------------------------------------------------

void CasinoApp::stop_clock() {
  timing_.stop();
  if (timer_job_) {
    try {
      host_.interp->after_cancel(*timer_job_);
    } catch (const std::exception&) {
      // A timer Tk already dropped needs no cancelling.
    }
    timer_job_.reset();
  }
}

void CasinoApp::ensure_clock() {
  if (!seated_ || mode_ != "table" || closed_) return;
  if (timing_.phase() == "idle") {
    const std::string& phase = game_->phase;
    if (phase == "player") {
      timing_.start("turn", TURN_SECONDS);
    } else if (phase == "guests" || phase == "dealer") {
      timing_.start("demo", DEMO_SECONDS);
    } else if (phase == "settled") {
      timing_.start("results", RESULT_SECONDS);
    } else {
      timing_.start("betting", BET_SECONDS);
    }
  }
  if (!timer_job_) timer_job_ = host_.interp->after(100, [this] { timer_tick(); });
}

void CasinoApp::advance_timer() {
  if (!seated_ || mode_ != "table" || !timing_.expired()) return;
  const std::string phase = timing_.phase();
  if (phase == "turn") {
    if (game_->phase == "player") {
      game_->act("stand");
      table_notice_ = "Time up \u00b7 Hand automatically stood.";
    }
    if (game_->phase == "player") {
      timing_.start("turn", TURN_SECONDS);
    } else {
      timing_.start("results", RESULT_SECONDS);
    }
  } else if (phase == "betting") {
    error_.clear();
    game_->sit_out();
    timing_.start("demo", DEMO_SECONDS);
  } else if (phase == "demo") {
    game_->demo_step();
    if (game_->phase == "settled") {
      timing_.start("results", RESULT_SECONDS);
    } else {
      timing_.start("demo", DEMO_SECONDS);
    }
  } else {
    table_notice_.clear();
    error_.clear();
    timing_.start("betting", BET_SECONDS);
  }
  if (leave_pending_ && game_->phase != "player") leave_now();
}

void CasinoApp::timer_tick() {
  timer_job_.reset();
  if (closed_ || !seated_ || mode_ != "table") return;
  advance_timer();
  if (timing_.phase() == "idle") return;
  refresh();
  ensure_clock();
}

// --- controller -------------------------------------------------------------------------------

bool CasinoApp::choose_mode(std::string_view mode) {
  if (mode != "solo" && mode != "table") return false;
  if (seated_) {
    if (mode != mode_) {
      error_ = "Leave this table before choosing another.";
      refresh();
      return false;
    }
    return open_page("table");
  }
  if (mode != mode_) {
    try {
      game_->configure_guests(mode == "solo" ? 0 : 2);
    } catch (const core::ValueError& refusal) {
      error_ = refusal.what();
      refresh();
      return false;
    }
    stop_clock();
    mode_ = std::string(mode);
    table_notice_.clear();
  }
  seated_ = true;
  return open_page("table");
}

bool CasinoApp::open_page(std::string_view page) {
  if (std::find(PAGES.begin(), PAGES.end(), page) == PAGES.end()) return false;
  if (seated_ && page != "table") {
    error_ = "Leave this table before browsing the casino.";
    refresh();
    return false;
  }
  page_ = page == "table" && !seated_ ? "tables" : std::string(page);
  error_.clear();
  key_.reset();
  host_.render();
  return true;
}

bool CasinoApp::leave_table() {
  if (closed_) return false;
  if (game_->phase == "player") {
    leave_pending_ = true;
    error_.clear();
    refresh();
    return true;
  }
  leave_now();
  return true;
}

void CasinoApp::leave_now() {
  stop_clock();
  leave_pending_ = false;
  seated_ = false;
  table_notice_.clear();
  game_->configure_guests(game_->guest_count);
  open_page("tables");
}

bool CasinoApp::primary_action() {
  return action(game_->phase == "player" ? "stand" : "deal");
}

bool CasinoApp::adjust_bet(std::int64_t delta) {
  if (closed_ || !seated_ || !host_.map_available() || (host_.boot_active && host_.boot_active()) ||
      game_->phase == "player") {
    return false;
  }
  const std::int64_t maximum = std::min<std::int64_t>(5000, game_->balance / 10 * 10);
  if (maximum < 10) {
    error_ = "Not enough play chips for the minimum bet.";
    refresh();
    return false;
  }
  const std::int64_t amount = core::parse_whole_number(trimmed(bet_text())).value_or(10);
  const std::int64_t sum = amount + delta;
  // Down to a multiple of 10, also below zero.
  const std::int64_t floored = sum >= 0 ? sum / 10 * 10 : -((-sum + 9) / 10 * 10);
  set_bet_text(std::to_string(std::clamp<std::int64_t>(floored, 10, maximum)));
  error_.clear();
  refresh();
  return true;
}

bool CasinoApp::action(std::string_view name) {
  if (closed_ || !host_.map_available() || (host_.boot_active && host_.boot_active())) return false;
  if (!seated_ && name != "reset") return false;
  try {
    const bool ran_out = mode_ == "table" && timing_.phase() == "turn" && timing_.expired();
    advance_timer();
    if (ran_out &&
        std::find(TURN_ACTIONS.begin(), TURN_ACTIONS.end(), name) != TURN_ACTIONS.end()) {
      throw core::ValueError("Time up \u00b7 That hand automatically stood.");
    }
    if (name == "deal") {
      if (mode_ == "table" && timing_.phase() != "idle" && timing_.phase() != "betting") {
        throw core::ValueError("Wait for betting to open.");
      }
      const auto wager = core::parse_whole_number(trimmed(bet_text()));
      if (!wager) throw core::ValueError("Enter a whole play-chip wager.");
      game_->deal(*wager);
    } else if (name == "reset") {
      game_->reset();
    } else {
      game_->act(name);
    }
    error_.clear();
    table_notice_.clear();
    if (leave_pending_ && game_->phase != "player") {
      leave_now();
      return true;
    }
    if (seated_ && mode_ == "table") {
      if (game_->phase == "player") {
        timing_.start("turn", TURN_SECONDS);
      } else if (game_->phase == "settled") {
        timing_.start("results", RESULT_SECONDS);
      } else {
        timing_.start("betting", BET_SECONDS);
      }
      ensure_clock();
    }
    refresh();
    return true;
  } catch (const core::ValueError& refusal) {
    error_ = refusal.what();
    refresh();
    return false;
  }
}

// --- screen -----------------------------------------------------------------------------------

bool CasinoApp::show(const tk::Canvas& canvas, int width, int height) {
  const auto key = std::make_tuple(width, height, page_, host_.full_mode());
  if (visible_ && key_ == key) {
    refresh();
    return true;
  }
  hide();
  canvas_ = canvas;
  width_ = width;
  height_ = height;
  key_ = key;
  visible_ = true;
  built_page_ = page_;
  tk::Interp& interp = canvas.interp();
  const tk::Widget frame =
      tk::create_widget(interp, tk::WidgetKind::frame, canvas.path() + ".casino", {"-bg", BG});
  frame_ = frame;
  window_ = canvas.create_item(tk::ItemKind::window, {0, 0},
                               {"-window", frame.path(), "-anchor", "nw", "-width", width,
                                "-height", height, "-tags", "phone_casino"});
  const bool table = page_ == "table";
  const bool compact = table && width < 400 && height < 450;
  const CasinoView header_view{canvas, width};

  const tk::Widget header = tk::create_widget(interp, tk::WidgetKind::frame, frame.path() + ".header",
                                              {"-bg", BG, "-padx", 10, "-pady", compact ? 4 : 7});
  tk::pack(header, {"-fill", "x"});
  const tk::Widget heading =
      tk::create_widget(interp, tk::WidgetKind::frame, header.path() + ".heading", {"-bg", BG});
  tk::pack(heading, {"-fill", "x"});
  if (table) {
    const tk::Widget leave = button(heading, "Leave table", [this] { leave_table(); });
    leave.configure({"-pady", 4, "-padx", 6, "-font", casino_font(interp, 10, true)});
    tk::pack(leave, {"-side", "right", "-padx", std::vector<double>{4, 0}});
    leave_button_ = leave;
  }
  tk::pack(label(header_view, heading, "VUV IZEVO", width >= 600 ? 20 : 16, GOLD),
           {"-side", "left", "-fill", "x", "-expand", 1});
  balance_label_ = label(header_view, header, "", 11);
  tk::pack(*balance_label_, {"-fill", "x"});
  if (!compact) {
    std::string subtitle;
    if (table) {
      subtitle = mode_ == "solo" ? "PRACTICE \u00b7 Solo \u00b7 No timers"
                                 : "PRACTICE \u00b7 Table \u00b7 Demo seats";
    } else {
      subtitle = page_ == "lobby" ? "Games" : page_ == "tables" ? "Blackjack \u00b7 Tables" : "Account";
    }
    tk::pack(label(header_view, header, subtitle, 10, MUTED), {"-fill", "x"});
  }
  if (!table) {
    const tk::Widget nav = tk::create_widget(interp, tk::WidgetKind::frame, frame.path() + ".nav",
                                             {"-bg", BG, "-padx", 8});
    tk::pack(nav, {"-fill", "x"});
    tk::pack(button(nav, "Games", [this] { open_page("lobby"); }, page_ == "lobby"),
             {"-side", "left", "-expand", 1, "-fill", "x", "-padx", 2});
    tk::pack(button(nav, "Account", [this] { open_page("account"); }, page_ == "account"),
             {"-side", "left", "-expand", 1, "-fill", "x", "-padx", 2});
  }
  const tk::Canvas board = tk::Canvas::create(interp, frame.path() + ".board",
                                              {"-bg", BG, "-highlightthickness", 0, "-width", 1,
                                               "-height", 1});
  board_ = board;
  if (table) {
    build_table_controls(frame, width);
    tk::pack(board, {"-fill", "both", "-expand", 1, "-padx", 6, "-pady", 5});
    shoe_status_ = std::make_unique<ShoeStatus>(frame, BG, MUTED, GOLD);
    tk::pack(shoe_status_->frame(), {"-side", "bottom", "-fill", "x", "-before", board.path()});
    board.bind("<Configure>", [this] { draw_table(); });
    ensure_clock();
  } else {
    tk::pack(board, {"-fill", "both", "-expand", 1, "-padx", 10, "-pady", 8});
    board.bind("<Configure>", [this] { draw_page(); });
  }
  refresh();
  return true;
}

void CasinoApp::build_table_controls(const tk::Widget& frame, int width) {
  tk::Interp& interp = frame.interp();
  const CasinoView header_view{*canvas_, width};
  const tk::Widget outer = tk::create_widget(interp, tk::WidgetKind::frame, frame.path() + ".controls",
                                             {"-bg", BG, "-padx", 8, "-pady", 5});
  tk::pack(outer, {"-side", "bottom", "-fill", "x"});
  const tk::Widget controls =
      tk::create_widget(interp, tk::WidgetKind::frame, outer.path() + ".panel",
                        {"-bg", PANEL, "-padx", 4, "-pady", 5, "-highlightbackground", "#344c40",
                         "-highlightcolor", "#344c40", "-highlightthickness", 1});
  tk::pack(controls);
  const int column_width = std::max(1, (std::min(width - 16, 520) - 10) / 4);
  for (int column = 0; column < 4; ++column) {
    interp.call({"grid", "columnconfigure", controls.path(), column, "-weight", 1, "-uniform",
                 "actions", "-minsize", column_width});
  }
  status_label_ = label(header_view, controls, "", 11);
  status_label_->configure({"-wraplength", std::max(100, column_width * 3 - 4)});
  tk::grid(*status_label_, {"-row", 0, "-column", 0, "-columnspan", 3, "-sticky", "w", "-pady",
                            std::vector<double>{0, 4}});
  timer_label_ = tk::create_widget(interp, tk::WidgetKind::label, controls.path() + ".timer",
                                   {"-text", "", "-bg", PANEL, "-fg", GOLD, "-font",
                                    casino_font(interp, 19, true)});
  if (mode_ == "table") {
    tk::grid(*timer_label_, {"-row", 0, "-column", 3, "-sticky", "e", "-pady",
                             std::vector<double>{0, 4}});
  }
  bet_row_ = tk::create_widget(interp, tk::WidgetKind::frame, controls.path() + ".bet", {"-bg", PANEL});
  tk::grid(*bet_row_, {"-row", 1, "-column", 0, "-columnspan", 4, "-pady", std::vector<double>{0, 6}});
  tk::pack(tk::create_widget(interp, tk::WidgetKind::label, bet_row_->path() + ".caption",
                             {"-text", "Your Bet:", "-bg", PANEL, "-fg", TEXT, "-font",
                              casino_font(interp, 12, true)}),
           {"-side", "left", "-padx", std::vector<double>{0, 8}});
  bet_entry_ = tk::create_widget(
      interp, tk::WidgetKind::entry, bet_row_->path() + ".entry",
      {"-textvariable", bet_var_, "-width", 6, "-bg", BG, "-fg", GOLD, "-disabledbackground", BG,
       "-disabledforeground", MUTED, "-insertbackground", GOLD, "-bd", 0, "-justify", "center",
       "-font", casino_font(interp, 16, true), "-highlightthickness", 0});
  tk::pack(*bet_entry_, {"-side", "left", "-ipady", 4});
  chip_row_ = tk::create_widget(interp, tk::WidgetKind::frame, controls.path() + ".chips", {"-bg", PANEL});
  tk::grid(*chip_row_, {"-row", 2, "-column", 0, "-columnspan", 4, "-pady", std::vector<double>{0, 6}});
  const std::vector<std::int64_t> steps =
      width >= 600 ? std::vector<std::int64_t>{10, 50, 100, 500, 1000}
                   : std::vector<std::int64_t>{10, 50, 100};
  for (const std::int64_t step : steps) {
    const tk::Widget pair = tk::create_widget(
        interp, tk::WidgetKind::frame, chip_row_->path() + ".p" + std::to_string(step),
        {"-bg", BG, "-highlightbackground", "#344c40", "-highlightcolor", "#344c40",
         "-highlightthickness", 1});
    tk::pack(pair, {"-side", "left", "-padx", width < 400 ? 1 : 2});
    for (const int sign : {-1, 1}) {
      const std::int64_t delta = step * sign;
      const tk::Widget stepper =
          button(pair, sign < 0 ? "\u2212" : "+", [this, delta] { adjust_bet(delta); });
      stepper.configure({"-bg", BG, "-padx", width < 400 ? 2 : 4, "-pady", 4, "-font",
                         casino_font(interp, 12, true)});
      wager_buttons_.emplace(delta, stepper);
      if (sign < 0) {
        tk::pack(stepper, {"-side", "left"});
        tk::pack(tk::create_widget(interp, tk::WidgetKind::label,
                                   pair.path() + ".step",
                                   {"-text", core::group_digits(step), "-bg", BG, "-fg", MUTED,
                                    "-font", casino_font(interp, 10, true)}),
                 {"-side", "left"});
      } else {
        tk::pack(stepper, {"-side", "left"});
      }
    }
  }
  int column = 0;
  for (const std::string_view name : TURN_ACTIONS) {
    std::string caption(name);
    caption[0] = static_cast<char>(caption[0] - 'a' + 'A');
    const std::string action_name(name);
    const tk::Widget widget =
        name == "stand" ? button(controls, caption, [this] { primary_action(); }, true)
                        : button(controls, caption, [this, action_name] { action(action_name); });
    if (width < 400) widget.configure({"-padx", 3, "-font", casino_font(interp, 11, true)});
    tk::grid(widget, {"-row", 3, "-column", column++, "-sticky", "ew", "-padx", 2});
    buttons_.emplace_back(action_name, widget);
  }
}

void CasinoApp::refresh() {
  // A page change waits for the next show, which builds its widgets.
  if (!visible_ || built_page_ != page_) return;
  const BlackjackTable& game = *game_;
  std::string balance = core::group_digits(game.balance) + " play chips";
  if (game.phase == "player") balance += "   \u2022   Bet " + core::group_digits(game.wager);
  balance_label_->configure({"-text", balance});
  if (page_ != "table") {
    draw_page();
    return;
  }
  if (leave_button_) {
    leave_button_->configure({"-text", leave_pending_ ? "Leaving\u2026" : "Leave table", "-state",
                              leave_pending_ ? "disabled" : "normal"});
  }
  const std::string& clock_phase = timing_.phase();
  std::string message = !error_.empty() ? error_ : table_notice_;
  if (message.empty()) {
    if (mode_ == "table") {
      message = clock_phase == "betting" ? "Place your bet"
                : clock_phase == "turn"  ? "Your turn"
                : clock_phase == "results" ? "Next betting round"
                                           : game.result;
    } else {
      message = game.result;
    }
  }
  if (clock_phase == "demo" && error_.empty()) {
    const std::string turn =
        game.phase == "guests" ? (game.guest_turn == 0 ? "Mara" : "Jax") : "Dealer";
    message = "Sitting out \u00b7 " + turn + "'s turn";
  }
  if (error_.empty() && game.phase == "player" && game.split_round) {
    message = "Hand " + std::to_string(game.active_hand + 1) + " of 2 \u00b7 " + message;
  }
  if (leave_pending_ && error_.empty()) message = "Leaving after hand \u00b7 " + message;
  status_label_->configure({"-text", message, "-fg", error_.empty() ? GOLD : ERROR_TEXT});
  if (mode_ == "table") {
    const bool urgent = (clock_phase == "betting" || clock_phase == "turn") && timing_.remaining() <= 5;
    timer_label_->configure({"-text", std::to_string(timing_.remaining()) + "s", "-fg",
                             urgent ? ERROR_TEXT : GOLD});
  }
  const bool playing = game.phase == "player";
  for (const auto& [name, widget] : buttons_) {
    bool allowed = true;
    if (name == "hit") allowed = playing;
    if (name == "double") allowed = game.can_double();
    if (name == "split") allowed = game.can_split();
    if (name == "stand" && mode_ == "table" && !playing) allowed = clock_phase == "betting";
    widget.configure({"-state", allowed ? "normal" : "disabled"});
    if (name == "stand") {
      widget.configure({"-text", playing ? "Stand" : "Bet"});
      grid_show(widget);
      widget.interp().call({"grid", "configure", widget.path(), "-column", playing ? 1 : 0,
                            "-columnspan", playing ? 1 : 4});
    } else if (playing) {
      grid_show(widget);
    } else {
      grid_remove(widget);
    }
  }
  bet_entry_->configure({"-state", playing ? "disabled" : "normal"});
  const bool rows_hidden = playing || game.phase == "guests" || game.phase == "dealer" ||
                           (mode_ == "table" && clock_phase != "betting");
  for (const tk::Widget& row : {*chip_row_, *bet_row_}) {
    if (rows_hidden) {
      grid_remove(row);
    } else {
      grid_show(row);
    }
  }
  draw_table();
}

// --- canvas pages -----------------------------------------------------------------------------

void CasinoApp::draw_page() {
  if (!board_ || built_page_ != page_ || page_ == "table") return;
  const tk::Canvas& board = *board_;
  const double width = static_cast<double>(tk::winfo(board.interp(), "width", board.path()).to_int());
  const double height = static_cast<double>(tk::winfo(board.interp(), "height", board.path()).to_int());
  const std::string key = page_ + "|" + std::to_string(width) + "|" + std::to_string(height) + "|" +
                          std::to_string(game_generation_) + "|" +
                          std::to_string(game_->revision) + "|" + error_;
  if (draw_key_ == key) return;
  draw_key_ = key;
  board.delete_items("all");
  const CasinoView page_view = view();
  const auto footer = [&] {
    text(page_view, width / 2, height - 10, "Local play chips \u00b7 No server calls", 9, MUTED);
  };
  if (page_ == "lobby") {
    const struct {
      std::string title, detail, tag;
      std::function<void()> command;
    } games[] = {
        {"\u2660 Blackjack", "Choose a table", "game_blackjack", [this] { open_page("tables"); }},
        {"Slots", "Not available yet", "game_slots", nullptr},
        {"Roulette", "Not available yet", "game_roulette", nullptr},
    };
    const bool wide = width >= 600;
    for (std::size_t i = 0; i < 3; ++i) {
      const double index = static_cast<double>(i);
      TileOptions options;
      options.command = games[i].command;
      options.tag = games[i].tag;
      double top = 4;
      if (wide) {
        options.height = std::clamp(0.65 * height, 110.0, 220.0);
        options.width = (width - 32) / 3;
        options.left = 4 + index * (*options.width + 12);
      } else {
        options.height = std::clamp((height - 40) / 3, 48.0, 110.0);
        top = 4 + index * (options.height + 8);
      }
      tile(page_view, top, games[i].title, games[i].detail, options);
    }
    footer();
  } else if (page_ == "tables") {
    const double t = std::clamp((height - 72) / 2, 66.0, 110.0);
    TileOptions solo;
    solo.height = t;
    solo.tag = "table_solo";
    solo.command = [this] { choose_mode("solo"); };
    tile(page_view, 4, "Solo blackjack", "No timers \u00b7 Just you and the dealer", solo);
    TileOptions practice = solo;
    practice.tag = "table_practice";
    practice.command = [this] { choose_mode("table"); };
    tile(page_view, 12 + t, "Practice table", "Timed turns \u00b7 Two demo seats", practice);
    if (!error_.empty()) text(page_view, width / 2, 38 + 2 * t, error_, 11, ERROR_TEXT);
    footer();
  } else {
    const double s = std::clamp(height / 260, 0.65, 1.0);
    const std::int64_t net = game_->balance - casino_blackjack::STARTING_CHIPS;
    text(page_view, width / 2, 24 * s, "Practice account", 19, GOLD);
    text(page_view, width / 2, 61 * s, core::group_digits(game_->balance) + " play chips",
         std::clamp(static_cast<int>(width / 12), 15, 24), TEXT);
    text(page_view, width / 2, 97 * s,
         "Rounds " + std::to_string(game_->hands) + " \u00b7 Wins " + std::to_string(game_->wins) +
             "\nSession net " + signed_grouped(net),
         11, MUTED);
    if (!error_.empty()) {
      text(page_view, width / 2, 136 * s, error_, 11, ERROR_TEXT);
    } else {
      text(page_view, width / 2, 136 * s, "Session only \u00b7 Nothing saved or transferred", 10,
           MUTED);
    }
    TileOptions reset;
    reset.height = 75 * s;
    reset.command = [this] { action("reset"); };
    tile(page_view, 165 * s, "Reset play chips",
         game_->phase == "player" ? "Finish your current hand first" : "Return to 10,000", reset);
    if (height > 350) {
      const std::size_t count = std::min<std::size_t>(
          {8, game_->history.size(), static_cast<std::size_t>((height - 280) / 28)});
      for (std::size_t i = 0; i < count; ++i) {
        const auto& entry = game_->history[i];
        text(page_view, width / 2, 280 + 28 * static_cast<double>(i),
             "Hand " + std::to_string(entry.round_id) + " \u00b7 " + entry.result + " \u00b7 " +
                 signed_grouped(entry.profit),
             12, MUTED);
      }
    }
  }
}

// --- the table --------------------------------------------------------------------------------

void CasinoApp::draw_table() {
  if (shoe_status_ && shoe_status_->exists()) shoe_status_->update_shoe(game_->shoe_info());
  if (!board_ || built_page_ != "table" || page_ != "table") return;
  const tk::Canvas& board = *board_;
  const double W = static_cast<double>(tk::winfo(board.interp(), "width", board.path()).to_int());
  const double H = static_cast<double>(tk::winfo(board.interp(), "height", board.path()).to_int());
  const bool expanded = host_.full_mode();
  const std::string key = "table|" + std::to_string(W) + "|" + std::to_string(H) + "|" +
                          std::to_string(game_generation_) + "|" +
                          std::to_string(game_->revision) + "|" + (expanded ? "1" : "0");
  if (draw_key_ == key) return;
  draw_key_ = key;
  board.delete_items("all");
  if (W < 20 || H < 20) return;
  const CasinoView table_view = view();
  const BlackjackTable& game = *game_;
  board.create_item(tk::ItemKind::oval, {1, 3, W - 1, H - 3},
                    {"-fill", FELT, "-outline", GOLD, "-width", 2, "-tags", "casino_felt"});
  if (game.dealer.empty() && !expanded) {
    text(table_view, W / 2, H / 2, "Place your bet", 13, GOLD);
    return;
  }
  const auto total = [](const casino_blackjack::Hand& hand) {
    return std::to_string(casino_blackjack::hand_value(hand).total);
  };
  const bool hidden = game.phase == "player" || game.phase == "guests";
  const bool sitting_out = !game.dealer.empty() && game.wager == 0;
  std::string dealer_title = "Dealer";
  if (hidden) {
    dealer_title = "Dealer \u00b7 ?";
  } else if (!game.dealer.empty()) {
    dealer_title += " \u00b7 " + total(game.dealer);
  }
  std::string player_title = "You";
  if (!game.player().empty()) player_title += " \u00b7 " + total(game.player());
  const std::string footer =
      mode_ == "solo" ? "SOLO \u00b7 NO TIMERS" : "TABLE 01 \u00b7 LOCAL PRACTICE";
  const TableLayout layout =
      table_layout(board.interp(), game, W, H, expanded, sitting_out, dealer_title, footer);
  const double S = layout.size;
  const double P = layout.player_line;
  const double dealer_top = layout.dealer_top;
  const double top = layout.row_top;
  draw_hand(table_view, W / 2, dealer_top, game.dealer, dealer_title, 0.8 * W, S, hidden);
  const std::array<std::string, 2> names = {"Mara", "Jax"};
  const auto split_x = [&](std::size_t i) {
    const double index = static_cast<double>(i);
    return expanded ? (0.38 + 0.24 * index) * W : (0.25 + 0.5 * index) * W;
  };
  // Every badge lies on the felt, inside its rim: one beside the middle keeps to its half.
  const FeltEdge felt(W, H);
  constexpr double GAP = 2;
  const auto lane_of = [W](double x) {
    if (x < W / 2 - 1) return std::pair{0.0, W / 2 - GAP};
    if (x > W / 2 + 1) return std::pair{W / 2 + GAP, W};
    return std::pair{0.0, W};
  };
  const BadgePlace on_felt = [&felt, lane_of](const BadgeBox& box) {
    const auto [left, right] = lane_of(box.x);
    return felt.place(box, left, right);
  };
  // A hand beside the middle (a split, a demo seat) whose row is near the rim: its cards close
  // up, and it moves toward the middle, as far as its half of the felt must have it; `y` is its
  // cards' top and `size` their height.
  const auto side_hand = [&](double x, std::size_t cards, double available, double y,
                             double size) {
    const auto [lane_left, lane_right] = lane_of(x);
    const auto [left, right] = felt.lane_at(y - 15 - 8, y + size, lane_left, lane_right);
    available = std::max(0.0, std::min(available, right - left));
    const double half = hand_width(cards, available, size) / 2;
    return std::pair{std::clamp(x, left + half, std::max(left + half, right - half)), available};
  };
  // The middle of split hand `i`, where its badge goes too.
  const auto split_hand_x = [&](std::size_t i) {
    if (expanded) return split_x(i);
    return side_hand(split_x(i), game.player_hands[i].size(), 0.43 * W, top, S).first;
  };
  // The unfolded demo seat `i`: its middle and the width its cards may take.
  const auto guest_hand = [&](std::size_t i) {
    return side_hand(i == 0 ? 0.19 * W : 0.81 * W, game.guests[i].size(), 0.29 * W, 0.6 * H,
                     0.8 * S);
  };
  if (expanded) {
    text(table_view, W / 2, 0.43 * H, "BLACKJACK PAYS 3:2",
         std::max(13, std::min(22, static_cast<int>(0.026 * W))), GOLD);
    text(table_view, W / 2, 0.48 * H, "Dealer stands on soft 17 \u00b7 Split once \u00b7 No insurance",
         12, MUTED);
    for (std::size_t i = 0; i < game.guests.size() && i < 2; ++i) {
      std::string title = names[i] + " \u00b7 DEMO";
      if (!game.guests[i].empty()) title += " \u00b7 " + total(game.guests[i]);
      const auto [x, available] = guest_hand(i);
      draw_hand(table_view, x, 0.6 * H, game.guests[i], title, available, 0.8 * S);
    }
    if (!game.split_round && !sitting_out) {
      draw_hand(table_view, W / 2, 0.74 * H, game.player(), player_title, 0.45 * W, S);
    }
    if (sitting_out) {
      text(table_view, W / 2, 0.82 * H, "Sitting out this round \u00b7 No chips wagered", 14, MUTED);
    }
    text(table_view, W / 2, layout.footer_y, footer, 10, MUTED);
  } else {
    if (sitting_out && game.phase == "settled") {
      for (std::size_t i = 0; i < game.guests.size() && i < 2; ++i) {
        const auto [x, available] = side_hand((0.25 + 0.5 * static_cast<double>(i)) * W,
                                              game.guests[i].size(), 0.43 * W, top, S);
        draw_hand(table_view, x, top, game.guests[i],
                  names[i] + " \u00b7 " + total(game.guests[i]), available, S);
      }
    } else if (sitting_out) {
      if (!game.guests.empty()) {
        const std::size_t i = std::min(game.guest_turn, game.guests.size() - 1);
        draw_hand(table_view, W / 2, top, game.guests[i],
                  names[std::min<std::size_t>(i, 1)] + " \u00b7 DEMO \u00b7 " + total(game.guests[i]),
                  0.86 * W, S);
      }
    } else if (!game.split_round) {
      draw_hand(table_view, W / 2, top, game.player(), player_title, 0.86 * W, S);
    }
  }

  if (game.split_round) {
    for (std::size_t i = 0; i < game.player_hands.size(); ++i) {
      const auto& hand = game.player_hands[i];
      std::string title = i == game.active_hand && game.phase == "player" ? "\u25b6 " : "";
      title += "H" + std::to_string(i + 1) + " \u00b7 " + total(hand);
      if (expanded) {
        draw_hand(table_view, split_x(i), 0.74 * H, hand, title, 0.22 * W, S);
      } else {
        const double available = side_hand(split_x(i), hand.size(), 0.43 * W, top, S).second;
        draw_hand(table_view, split_hand_x(i), top, hand, title, available, S);
      }
      if (game.phase == "player" && casino_blackjack::hand_value(hand).total > 21) {
        result_badge(table_view, split_hand_x(i), P, "Bust", -game.hand_wagers[i],
                     std::min(210.0, (expanded ? 0.22 : 0.43) * W),
                     expanded ? 78 : std::min(60.0, 0.43 * H), nullptr,
                     expanded ? "" : "H" + std::to_string(i + 1), on_felt);
      }
    }
  }
  if (game.phase != "settled" || game.seat_results.empty()) return;
  for (std::size_t i = 0; i < game.player_results.size(); ++i) {
    const auto& outcome = game.player_results[i];
    const double f = game.split_round ? (expanded ? 0.22 : 0.43) : (expanded ? 0.42 : 0.86);
    result_badge(table_view, game.split_round ? split_hand_x(i) : W / 2, P, outcome.result,
                 outcome.profit, std::min(210.0, f * W), expanded ? 78 : std::min(60.0, 0.43 * H),
                 nullptr, game.split_round && !expanded ? "H" + std::to_string(i + 1) : "",
                 on_felt);
  }
  for (std::size_t i = 0; i + 1 < game.seat_results.size() && i < 2; ++i) {
    const auto& seat = game.seat_results[i + 1];
    if (expanded) {
      result_badge(table_view, guest_hand(i).first, 0.6 * H + 0.4 * S, seat.result,
                   seat.profit, std::min(190.0, 0.28 * W), 70, nullptr, "", on_felt);
    } else if (sitting_out) {
      result_badge(table_view,
                   side_hand((0.25 + 0.5 * static_cast<double>(i)) * W, game.guests[i].size(),
                             0.43 * W, top, S)
                       .first,
                   P, seat.result,
                   seat.profit, 0.43 * W, std::min(60.0, 0.43 * H), nullptr, names[i], on_felt);
    }
  }
  result_badge(table_view, W / 2, dealer_top + S / 2, "House", game.house_profit,
               std::min(230.0, 0.82 * W), expanded ? 70 : std::min(44.0, 0.3 * H), &game.dealer,
               "", on_felt);
}

}  // namespace wendral::casino
