// The casino's page frame: choosing between nothing, an update in place and a rebuild; the
// common header; the scrolling content area; and the lobby, beta, machine list, tables, account
// and confirmation pages.
#include <algorithm>
#include <array>
#include <cmath>

#include "casino/casino_draw.h"
#include "casino/casino_online.h"
#include "casino/slot_catalog.h"
#include "core/json_values.h"
#include "core/numbers.h"
#include "core/unicode_text.h"
#include "phone/dark_scrollbar.h"
#include "phone/phone_text_size.h"

namespace wendral::casino {

namespace {

constexpr auto member = &core::json_member_or_null;

// A real such as 12.0, a numeric string or null gives the fallback, so a malformed count shows the
// caller's default and does not throw.
std::int64_t integer_or(const core::Json& value, std::int64_t fallback) {
  if (value.is_number_integer()) return value.get<std::int64_t>();
  if (value.is_number_unsigned()) return static_cast<std::int64_t>(value.get<std::uint64_t>());
  return fallback;
}

std::string grouped(const core::Json& value, std::int64_t fallback = 0) {
  return core::group_digits(integer_or(value, fallback));
}

// A string comes back without its JSON quotes and null as empty text, so an absent field leaves a
// gap in a label; any other value is shown as its JSON form.
std::string text_of(const core::Json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_null()) return "";
  return value.dump();
}

// "account/deposit" gives "deposit"; a route without a slash is returned whole.
std::string last_part(std::string_view route) {
  const std::size_t slash = route.rfind('/');
  return std::string(slash == std::string_view::npos ? route : route.substr(slash + 1));
}

}  // namespace

// The value show() compares with the key of the mounted page: when the two are equal and the place
// is the same, nothing is drawn. Whatever a page built here displays has to be part of it, or a
// change to that value would leave the old page standing.
core::Json OnlineCasinoApp::page_key() const {
  core::Json table = table_;
  // The server's clock moves between reads that are otherwise identical, and would force needless
  // work if it stayed in the key. It is erased from a copy, so table_ keeps it for the countdown
  // offset.
  if (table.is_object()) table.erase("server_time");
  core::Json confirmation = nullptr;
  if (confirmation_) confirmation = {confirmation_->first, confirmation_->second};
  core::Json saved = core::Json::array();
  // A saved action counts by key, route and state; a change to its body or timestamps alone does
  // not redraw the page.
  for (const ActionRow& row : saved_) saved.push_back({row.key, row.route, row.state});
  return {width_,   height_,      page_,   busy_,   error_, notice_, std::move(table),
          account_, confirmation, slots_->rules, std::move(saved), tables_};
}

// Draws the current page on the canvas and returns true on every path. Roulette is settled first
// by its own view. For the other pages an equal key means nothing to do, a mounted table, machine
// or paytable is updated in place, and everything else is torn down and built again.
bool OnlineCasinoApp::show(const tk::Canvas& canvas, int width, int height) {
  tk::Interp& interp = host_->interp();
  // Worked out before width_ and height_ are overwritten below; afterwards the size test would
  // compare the new size with itself.
  const bool same_place = canvas_ && canvas_->path() == canvas.path() && width == width_ &&
                          height == height_;
  // Replaces the mounted page with an empty frame. hide_page() runs while the members still
  // describe the old page, and the new canvas, size, page and machine are recorded after it, for
  // the next show() to compare against.
  auto mount = [&] {
    hide_page(true);
    canvas_ = canvas;
    width_ = width;
    height_ = height;
    visible_ = true;
    mounted_page_ = page_;
    mounted_machine_ = slot_machine_;
    // The running number gives each mount a new widget path, so a new frame cannot collide with
    // the name of an earlier one.
    frame_ = tk::create_widget(interp, tk::WidgetKind::frame,
                               canvas.path() + ".casino" + std::to_string(++built_), {"-bg", BG});
    // The canvas item pins the frame to the top left corner and forces it to the page size,
    // whatever size its contents ask for.
    window_ = canvas.create_item(tk::ItemKind::window, {0, 0},
                                 {"-window", frame_->path(), "-anchor", "nw", "-width", width,
                                  "-height", height, "-tags", "phone_casino"});
  };
  // No key is computed for roulette: mounted in the same place it gets update(), otherwise a fresh
  // frame and build().
  if (page_ == "roulette") {
    if (visible_ && mounted_page_ == "roulette" && same_place) {
      roulette_->update();
      return true;
    }
    mount();
    roulette_->build(*frame_, width, height);
    return true;
  }
  // The size is part of the key: take the new one before comparing.
  const int old_width = width_, old_height = height_;
  width_ = width;
  height_ = height;
  core::Json key = page_key();
  // An equal key is not enough by itself, because the page must also still be visible on this
  // canvas at this size.
  if (visible_ && same_place && key_ && core::json_equal(*key_, key)) return true;
  // The table, the machine and its paytable are updated in place while they stay mounted.
  if (visible_ && same_place && mounted_page_ == page_) {
    // The new key is stored although nothing is rebuilt; otherwise every later show() would
    // compare against the stale one and repeat the update.
    if (page_ == "table" && table_widgets_) {
      key_ = std::move(key);
      update_table();
      return true;
    }
    // The paytable's text depends on the machine and its rules alone. While both match, a new
    // balance or error goes into the header, and the reader's scroll position is not disturbed.
    if (page_ == "slots_paytable" && mounted_paytable_ &&
        core::json_equal(*mounted_paytable_, core::Json{slot_machine_, slots_->rules})) {
      key_ = std::move(key);
      update_machine_header();
      return true;
    }
    // Compared by rules version and not by the whole rules, so other changes in the rules reach
    // the mounted machine through update_controls() without rebuilding it. A different machine or
    // version does rebuild.
    if (page_ == "slots" && machine_mounted_ && mounted_slot_rules_ &&
        core::json_equal(*mounted_slot_rules_,
                         core::Json{slot_machine_, member(slots_->rules, "version")})) {
      key_ = std::move(key);
      update_machine_header();
      slots_->update_controls();
      return true;
    }
  }
  // The old size is put back so that hide_page(), called by mount(), sees the size of the page it
  // takes down. mount() then sets the new one.
  width_ = old_width;
  height_ = old_height;
  mount();
  key_ = std::move(key);
  // build_table() lays out the whole page, so neither build_header() nor build_content() is called
  // from here.
  if (page_ == "table") {
    build_table();
    return true;
  }
  // Text wraps 38 pixels short of the page width, but not below 90: a width of 300 gives 262,
  // while 120 would give 82 and is raised to 90.
  const int wrap = std::max(90, width - 38);
  build_header(*frame_, wrap);
  // The machine goes straight into the page frame, without the scrolling area that the remaining
  // pages get from build_content().
  if (page_ == "slots") {
    build_machine(*frame_);
    return true;
  }
  build_content(*frame_, wrap);
  return true;
}

// The background is read from the parent, which must therefore have its colour already. The label
// is packed at once, so the order of calls is the order on the page from top to bottom.
tk::Widget OnlineCasinoApp::page_label(const tk::Widget& parent, std::string_view text,
                                       std::string_view colour, int size, int wrap) {
  tk::Interp& interp = host_->interp();
  const tk::Widget made = tk::create_widget(
      interp, tk::WidgetKind::label, child(parent),
      {"-text", text, "-fg", colour, "-bg", parent.cget("-background"), "-font",
       casino_font(interp, size, false), "-justify", "left", "-anchor", "w", "-wraplength", wrap});
  tk::pack(made, {"-fill", "x", "-pady", 4});
  return made;
}

// A page button is disabled if a request is running when it is built. busy_ is part of page_key(),
// so the pages built from these buttons are redrawn when that changes.
tk::Widget OnlineCasinoApp::page_button(const tk::Widget& parent, std::string_view text,
                                        std::function<void()> command, bool primary, int wrap) {
  const tk::Widget made = button(parent, text, std::move(command), primary);
  made.configure({"-wraplength", wrap, "-state", busy_ ? "disabled" : "normal"});
  tk::pack(made, {"-fill", "x", "-pady", 4});
  return made;
}

void OnlineCasinoApp::build_header(const tk::Widget& parent, int wrap) {
  tk::Interp& interp = host_->interp();
  // Tighter padding needs both limits on the machine page: 320 by 380 is compact, 320 by 480 is
  // not.
  const bool compact = page_ == "slots" && width_ < 340 && height_ < 400;
  const tk::Widget header = tk::create_widget(interp, tk::WidgetKind::frame, child(parent),
                                              {"-bg", BG, "-padx", 8, "-pady", compact ? 2 : 6});
  tk::pack(header, {"-fill", "x"});
  if (page_ == "slots" || page_ == "slots_paytable") {
    build_machine_header(header, wrap);
  } else {
    page_label(header, "VUV IZEVO", GOLD, 18, wrap);
    balance_box(header);
  }
  // A seated player gets the leave button in place of Games and Account, so the navigation row is
  // missing for as long as the seat is held.
  if (seated()) {
    // The server's flag changes the wording alone; the button still calls leave_table() in both
    // cases.
    const bool leaving = core::json_truthy(member(member(table_, "you"), "leaving"));
    page_button(header, leaving ? "Leaving after hand..." : "Leave table",
                [this] { leave_table(); }, false, wrap);
  } else if (page_ != "slots" && page_ != "slots_paytable") {
    // Games and Account stay usable while a request runs.
    const tk::Widget row =
        tk::create_widget(interp, tk::WidgetKind::frame, child(header), {"-bg", BG});
    tk::pack(row, {"-fill", "x"});
    const tk::Widget games = button(row, "Games", [this] { open_page("lobby"); });
    tk::pack(games, {"-side", "left", "-expand", 1, "-fill", "x", "-padx", 2});
    const tk::Widget account = button(row, "Account", [this] { open_page("account"); });
    tk::pack(account, {"-side", "left", "-expand", 1, "-fill", "x", "-padx", 2});
  }
  // The machine header has its own error label, which update_machine_header() keeps current, so a
  // second one here would show the error twice.
  if (page_ == "slots" || page_ == "slots_paytable") return;
  // An error hides a notice: one message at most is shown, and the notice appears once error_ is
  // empty.
  if (!error_.empty()) {
    // A damaged journal's text names its folder.
    phone::keep_paths_whole(page_label(header, error_, ERROR_TEXT, 10, wrap));
  } else if (!notice_.empty()) {
    page_label(header, notice_, MUTED, 10, wrap);
  }
}

// Tk frames cannot scroll, so the page is built in a frame that sits inside a canvas as a window
// item, and the canvas is what scrolls. Labels and buttons are added to that inner frame.
void OnlineCasinoApp::build_content(const tk::Widget& parent, int wrap) {
  tk::Interp& interp = host_->interp();
  const tk::Widget holder =
      tk::create_widget(interp, tk::WidgetKind::frame, child(parent), {"-bg", BG});
  tk::pack(holder, {"-fill", "both", "-expand", 1});
  // Asking for one pixel each way keeps the canvas from imposing its default size on the page;
  // packing with expand then gives it the space that is really there.
  const tk::Canvas scroll = tk::Canvas::create(
      interp, child(holder), {"-bg", BG, "-highlightthickness", 0, "-width", 1, "-height", 1});
  scroller_ = scroll;
  phone::dark_scrollbar(holder, scroll);
  tk::pack(scroll, {"-side", "left", "-fill", "both", "-expand", 1});
  const tk::Widget body = tk::create_widget(interp, tk::WidgetKind::frame, child(scroll),
                                            {"-bg", BG, "-padx", 10, "-pady", 5});
  const tk::ItemId item =
      scroll.create_item(tk::ItemKind::window, {0, 0}, {"-window", body.path(), "-anchor", "nw"});
  // A window item does not follow the width of its canvas. Without this handler the body would
  // keep its natural width, and rows that fill sideways would stop short or run past the edge.
  scroll.bind("<Configure>", [scroll, item](const tk::Event& event) {
    scroll.itemconfigure(item, {"-width", event.width});
  });
  // Positions are kept by page and machine together, so each machine's paytable returns to its own
  // place. A pair not seen before starts at the top.
  const auto found = scroll_positions_.find({page_, slot_machine_});
  const double position = found == scroll_positions_.end() ? 0.0 : found->second;
  // Shared between the copies of the handler below, which runs on each layout change. Once set,
  // later changes leave the user's own scrolling alone.
  auto restored = std::make_shared<bool>(false);
  body.bind("<Configure>", [scroll, position, restored] {
    if (const auto box = scroll.bbox("all")) {
      scroll.set_scrollregion(box->x1, box->y1, box->x2, box->y2);
    }
    // Until the canvas has been laid out its height is 1 and moving the view would have no lasting
    // effect, so the restore waits for a real height.
    if (!*restored && tk::winfo(scroll.interp(), "height", scroll.path()).to_int() > 1) {
      scroll.call({"yview", "moveto", position});
      *restored = true;
    }
  });

  auto label = [&](std::string_view text, std::string_view colour = TEXT, int size = 11) {
    return page_label(body, text, colour, size, wrap);
  };
  auto action = [&](std::string_view text, std::function<void()> command, bool primary = false) {
    return page_button(body, text, std::move(command), primary, wrap);
  };

  if (page_ == "beta") {
    label("Casino \u00b7 UI beta", GOLD, 18);
    label("Casino games and payments are live. The interface is still in beta, so you may "
          "encounter display or layout issues.");
    label("Fund your casino balance from your VarurozBot account. Withdraw available casino "
          "coins back to that account. These are in-game coins.",
          MUTED);
    label("Report problems through Settings \u2192 Report a problem. Your logs help us "
          "investigate.",
          MUTED);
    action("Continue to casino", [this] { accept_beta(); }, true);
    return;  // the notice scrolls by its bar only
  }
  if (page_ == "lobby") {
    label("UI beta \u00b7 Games use your live casino balance", MUTED, 10);
    label("Deposits and withdrawals use your VarurozBot account. Open Account to move in-game "
          "coins.",
          MUTED, 10);
    action("Blackjack", [this] { open_page("tables"); }, true);
    action("Slots", [this] { open_page("machines"); }, true);
    // Roulette is opened through its own view, not through open_page() like the other two games.
    action("European roulette", [this] { roulette_->open(); }, true);
  } else if (page_ == "machines") {
    label("Slot machines", GOLD, 17);
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 4> STANDARD = {{
        {"Loot reels \u00b7 Progressive jackpot", "loot"},
        {"Bunker Breach \u00b7 Keycard bonus", "bunker"},
        {"Vivazaziv Ozezori \u00b7 Hold & Respin", "scrapyard"},
        {"Dead Man\u2019s Gold \u00b7 Cluster cascades", "deadmans"},
    }};
    for (const auto& [title, id] : STANDARD) {
      // The captured id is a view of static text, so it stays valid for as long as the button
      // exists.
      action(title, [this, id] { select_machine(id); }, true);
    }
    label("HIGH ROLLERS", GOLD, 15);
    for (const auto& [id, title] : slot_catalog::HIGH_ROLLERS) {
      action(title, [this, id] { select_machine(id); }, true);
    }
    label("Vedu Vudare and Rudoze Vurizez: 10,000\u201325,000 per line. Roradoziz Izizi and Rera "
          "Ruz\u2019i Zidazad: 10,000\u2013100,000 per spin.",
          MUTED);
    label("Bunker: 3 keycards unlock 6 free spins.\nMultipliers climb: \u00d71, \u00d71, \u00d72, "
          "\u00d72, \u00d73, \u00d73.\nLoot, Bunker and Scrapyard have separate progressive "
          "jackpots.",
          MUTED);
    label("Standard: 10\u20135,000. Loot and Bunker charge per line; Scrapyard and Dead Man\u2019s "
          "Gold use one total bet. All machines use your casino wallet.",
          MUTED);
  } else if (page_ == "tables") {
    label("Blackjack tables", GOLD, 15);
    label("Join free. Bets use your casino balance.\n15s betting \u00b7 20s turns \u00b7 "
          "Blackjack pays 3:2",
          MUTED);
    // An empty list shows as loading, whether no read has arrived yet or the last one listed no
    // table.
    if (tables_.empty()) label("Loading tables\u2026", MUTED);
    for (const core::Json& entry : tables_) {
      const std::int64_t occupied = integer_or(member(entry, "occupied"), 0);
      const core::Json& rules = member(entry, "rules");
      // At six occupied seats the second line says so; otherwise it shows the bet limits, with 10
      // and 5000 standing in for limits the rules do not give.
      const std::string second =
          occupied >= 6 ? "Table full"
                        : grouped(member(rules, "min_bet"), 10) + "\u2013" +
                              grouped(member(rules, "max_bet"), 5000) + " per hand";
      // The button keeps its own copy of the id, because the next account read replaces tables_.
      const std::string id = text_of(member(entry, "table_id"));
      const tk::Widget made = action(text_of(member(entry, "name")) + " \u00b7 " +
                                         std::to_string(occupied) + "/6 seats\n" + second,
                                     [this, id] { join_table(id); }, true);
      // Has to follow action(), which has just set the state to normal or disabled according to
      // busy_ alone.
      if (occupied >= 6) made.configure({"-state", "disabled"});
    }
    label("More tables open automatically as seats fill.", MUTED);
  } else if (page_ == "confirm") {
    if (confirmation_) {
      const auto& [route, body_value] = *confirmation_;
      // The first value in the request body is taken as the amount. With route account/deposit and
      // a body holding amount 250, the heading reads "Deposit · 250 coins". An empty body or one
      // that is not an object shows 0.
      const core::Json first =
          body_value.is_object() && !body_value.empty() ? body_value.begin().value() : core::Json();
      label(core::title_case(last_part(route)) + " \u00b7 " + grouped(first) + " coins", GOLD,
            17);
      // Every route that does not end in /deposit is described as a withdrawal.
      label(route.ends_with("/deposit")
                ? "Moves in-game coins from your VarurozBot account into your casino balance."
                : "Moves available casino coins back into your VarurozBot account.");
    }
    action("Confirm", [this] { confirm(); }, true);
    action("Cancel", [this] { open_page("account"); });
  } else if (page_ == "slots_paytable") {
    // A false result means the wheel is not to be bound, so the binding at the end of this method
    // is skipped.
    if (!build_paytable(body, wrap)) return;
  } else if (page_ == "account") {
    const core::Json& funding = member(account_, "funding");
    label("VarurozBot account \u2194 Casino balance", GOLD, 15);
    label("Deposit in-game coins from your VarurozBot account to play. Withdraw available "
          "winnings and unused coins back to the same account.",
          MUTED);
    // Figures of an account never read are not shown as zeros.
    if (casino_account_read(account_)) {
      label("Reserved: " + grouped(member(funding, "reserved")) + " \u00b7 At table: " +
                grouped(member(account_, "table_chips")),
            MUTED);
    }
    label("Whole coin amount");
    // The typed amount lives in the Tcl variable and not in the widget, so it survives a rebuild
    // of the page.
    const tk::Widget entry = tk::create_widget(interp, tk::WidgetKind::entry, child(body),
                                               {"-textvariable", amount_.name(), "-width", 10});
    tk::pack(entry, {"-fill", "x", "-pady", 4});
    action("Deposit from VarurozBot", [this] { review("account/deposit"); }, true);
    action("Withdraw to VarurozBot", [this] { review("account/withdraw"); });
    action("Refresh", [this] { refresh(); });
    for (const ActionRow& row : saved_) {
      label("Saved " + last_part(row.route) + " \u00b7 " + row.key, MUTED, 10);
      // The row is captured by value, since saved_ is replaced whenever a result brings a newer
      // list.
      action("Retry original request", [this, row] { retry(row); });
    }
    label("History", GOLD, 15);
    const core::Json& transfers = member(funding, "history");
    // Before the first account read there is no list at all, and then the heading stands alone.
    if (transfers.is_array()) {
      for (const core::Json& transfer : transfers) {
        label(core::title_case(text_of(member(transfer, "direction"))) + " " +
                  grouped(member(transfer, "amount")) + " \u00b7 " +
                  text_of(member(transfer, "status")) + "\n" +
                  text_of(member(transfer, "transfer_id")),
              TEXT, 10);
      }
    }
    const core::Json& history = member(account_, "history");
    if (history.is_array()) {
      std::size_t shown = 0;
      for (const core::Json& line : history) {
        // Entries 0 to 19 are drawn and the loop stops on reaching the twenty-first, which bounds
        // the number of widgets.
        if (shown++ == 20) break;
        std::string kind = text_of(member(line, "kind"));
        std::ranges::replace(kind, '_', ' ');
        // The sign is written apart from the digits: -250 gives "-" and then 250, and a delta of
        // zero shows as +0.
        const std::int64_t delta = integer_or(member(line, "delta"), 0);
        label(kind + " \u00b7 " + (delta >= 0 ? "+" : "-") +
                  core::group_digits(delta >= 0 ? delta : -delta),
              TEXT, 10);
      }
    }
  }
  tk::scroll_on_wheel(body, scroll, 3);
}

}  // namespace wendral::casino
