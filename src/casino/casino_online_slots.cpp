// The casino's slot machines: choosing and leaving a machine, checking and sending a spin, the
// machine header, the machine page and the paytable, and the app as the slot view's owner.
#include <algorithm>

#include "casino/bunker_style.h"
#include "casino/casino_draw.h"
#include "casino/casino_online.h"
#include "casino/casino_online_slots.h"
#include "casino/new_slots_view.h"
#include "casino/slot_catalog.h"
#include "core/json_values.h"
#include "core/numbers.h"
#include "phone/phone_text_size.h"

namespace wendral::casino {

namespace {

using core::Json;

constexpr auto member = &core::json_member_or_null;

// Returns none in place of a default, so a caller can tell a missing number from a zero and choose
// its own fallback.
std::optional<std::int64_t> integer(const Json& value) {
  if (value.is_number_integer()) return value.get<std::int64_t>();
  if (value.is_number_unsigned() && value.get<std::uint64_t>() <= INT64_MAX) {
    return static_cast<std::int64_t>(value.get<std::uint64_t>());
  }
  return std::nullopt;
}

bool high_roller(std::string_view machine) {
  return std::ranges::any_of(slot_catalog::HIGH_ROLLERS,
                             [&](const auto& entry) { return entry.first == machine; });
}

// A count of hundredths (tickets, basis points) as a percentage in the "%g" form.
std::string percent(const Json& value, double fallback) {
  // The fallback is in hundredths as well: 250 gives 2.5, and a fallback of 100 gives 1.
  const double hundredths = value.is_number() ? value.get<double>() : fallback;
  return core::general_text(hundredths / 100.0);
}

std::string text_of(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_null()) return "";
  return core::json_text_form(value);
}

}  // namespace

// High rollers are looked up first, then the themes. An id found in neither is either the bunker
// or takes the loot title, so an unknown id also reads as LOOT REELS.
std::string machine_title(std::string_view machine) {
  for (const auto& [id, title] : slot_catalog::HIGH_ROLLERS) {
    if (id == machine) return std::string(title);
  }
  if (const new_slots_view::Theme* theme = new_slots_view::theme_of(machine)) {
    return std::string(theme->name);
  }
  return slot_catalog::bunker(Json(std::string(machine))) ? "BUNKER BREACH" : "LOOT REELS";
}

std::string machine_colour(std::string_view machine) {
  if (const new_slots_view::Theme* theme = new_slots_view::theme_of(machine)) {
    return std::string(theme->accent);
  }
  return std::string(machine == "bunker" ? bunker_style::ACCENT : GOLD);
}

// ---- The owner seam ---------------------------------------------------------------------------

const Json& OnlineCasinoApp::SlotsBridge::saved() const {
  // The list is rebuilt in the same member at each call, so a reference from an earlier call shows
  // the new contents. The view gets key, route and state, not the body or the owner.
  saved_ = Json::array();
  for (const ActionRow& row : app_->saved_) {
    saved_.push_back({{"key", row.key}, {"route", row.route}, {"state", row.state}});
  }
  return saved_;
}

int OnlineCasinoApp::SlotsBridge::slot_lines() const {
  try {
    // Empty text, letters or a number too large for an int make stoi throw. It reads leading
    // digits, so "3x" counts as 3.
    return std::stoi(app_->slot_lines_.get());
  } catch (const std::exception&) {
    return 0;  // the view refuses any count but 1, 3 and 5
  }
}

// The view is chosen by machine, so slots_ has to be replaced whenever slot_machine_ changes, as
// the two callers here do. Views receive the owner and the clock by reference.
std::unique_ptr<SlotsView> OnlineCasinoApp::machine_view(const std::string& machine) {
  if (new_slots_view::theme_of(machine) != nullptr) {
    return std::make_unique<SpecialSlotsView>(*slots_owner_, *clock_);
  }
  return std::make_unique<SlotsView>(*slots_owner_, *clock_);
}

// ---- Choosing, leaving, spinning ------------------------------------------------------------

bool OnlineCasinoApp::select_machine(std::string_view machine) {
  // Changing the machine would destroy the view that is waiting for a reply, so the choice is
  // refused while a request or a spin runs.
  if (!slot_catalog::is_machine(machine) || busy_ || slots_->active) return false;
  // Choosing the current machine again keeps its view and the bet already typed.
  if (machine != slot_machine_) {
    slots_->reset();
    slot_machine_ = std::string(machine);
    slots_ = machine_view(slot_machine_);
    // The bet restarts at the usual minimum for the kind of machine, since an amount from the
    // previous one may lie outside the new limits.
    slot_bet_.set(high_roller(machine) ? "10000" : "10");
  }
  // Makes a read due at once, so that the new machine's rules do not wait out the normal spacing.
  next_poll_ = 0;
  return open_page("slots");
}

// Stops further autospins but does not recall a spin already sent. That reply still goes to
// receive_spin(), which does not bring the user back from the machine list.
bool OnlineCasinoApp::leave_machine() {
  slots_->stop_auto();
  page_ = "machines";
  confirmation_.reset();
  error_.clear();
  notice_.clear();
  redraw();
  return true;
}

// Checks everything that can be checked before money moves, then marks the view as spinning and
// sends. Returns true if the request was sent; most refusals put their reason into error_.
bool OnlineCasinoApp::spin_slots() {
  SlotsView& view = *slots_;
  if (busy_ || view.active || !available() || seated()) return false;
  const Json& test_mode = member(account_, "test_mode");
  const std::optional<std::int64_t> version = integer(member(view.rules, "version"));
  // The account must say outright that it is not in test mode, and the rules must have a version
  // from 1 to 3, because the version decides the form of the request.
  if (!(test_mode.is_boolean() && !test_mode.get<bool>()) || !version || *version < 1 ||
      *version > 3) {
    error_ = "Wait for the live machine to load.";
    redraw();
    return false;
  }
  Json body;
  try {
    // The journal is read afresh, since saved_ may be older. An unfinished spin blocks a new one,
    // which could otherwise charge a second bet while the first is unsettled.
    const std::vector<ActionRow> rows =
        identity_ ? actions_.records(*identity_) : std::vector<ActionRow>{};
    if (std::ranges::any_of(rows, [](const ActionRow& row) {
          return slot_catalog::is_spin_route(row.route);
        })) {
      saved_ = rows;
      // Makes the recovery due at once, so the user does not sit out the remaining delay.
      recovery_due_ = 0;
      throw CasinoError("Recovering your previous spin automatically. No new bet was sent.");
    }
    std::optional<std::int64_t> amount;
    std::int64_t cost = 0;
    bool bonus = false;
    // From version 3 the view supplies the request. The bet is per line, so 10 on 5 lines costs
    // 50, and a body without lines counts as one. A bonus spin costs nothing and skips the bet
    // limits.
    if (*version == 3) {
      body = view.request_body();
      amount = integer(member(body, "amount"));
      bonus = body.is_object() && body.contains("bonus_id");
      if (!bonus) cost = amount.value_or(0) * integer(member(body, "lines")).value_or(1);
    } else {
      // Autospin repeats the amount locked in the view, so editing the bet field meanwhile does
      // not change the running series.
      amount = view.auto_on && view.auto_bet ? *view.auto_bet : parse_whole(bet_.get());
      body = Json{{"amount", *amount}};
      cost = *amount;
    }
    const Json& rules = view.rules;
    // With the fallbacks 10, 5000 and 10, a bet of 30 passes, 25 fails on the step and 5010 on the
    // upper limit.
    const std::int64_t low = integer(member(rules, "min_bet")).value_or(10);
    const std::int64_t high = integer(member(rules, "max_bet")).value_or(5000);
    const std::int64_t step = integer(member(rules, "bet_step")).value_or(10);
    // A step of 0 or less would divide by zero: the bounds alone apply then.
    if (!bonus && (!amount || *amount < low || *amount > high ||
                   (step > 0 && *amount % step != 0))) {
      throw CasinoError("Bet " + core::group_digits(low) + "\u2013" + core::group_digits(high) +
                        " coins, in steps of " + core::group_digits(step) + ".");
    }
    const Json& balance = member(account_, "balance");
    // A balance that is not a number counts as 0 and stops any spin with a cost. A free bonus spin
    // passes even with an empty account.
    if ((balance.is_number() ? balance.get<double>() : 0.0) < static_cast<double>(cost)) {
      throw CasinoError("Deposit coins into your casino account first.");
    }
  } catch (const core::ValueError& error) {
    error_ = error.what();
    redraw();
    return false;
  } catch (...) {
    // Without a readable journal an earlier unfinished spin cannot be ruled out, so nothing is
    // sent.
    error_ = "Could not check saved spins. Nothing was sent.";
    redraw();
    return false;
  }
  // The view is marked first because a second call is refused while active is set. If send()
  // declines, the mark is taken back, or no spin could start again.
  view.begin();
  const bool sent = send("slots/" + slot_machine_ + "/spins", body);
  if (!sent) view.active = false;
  return sent;
}

// A spin's reply: switches to the machine it was for, then hands it to the view.
void OnlineCasinoApp::receive_spin(const std::string& route, std::int64_t status,
                                   const Json& reply) {
  // For "slots/bunker/spins" the slashes are at 5 and 12, so six characters from position 6 give
  // "bunker".
  const std::size_t first = route.find('/');
  const std::size_t second = route.find('/', first + 1);
  const std::string machine = route.substr(first + 1, second - first - 1);
  // A recovered spin may belong to a machine other than the one selected. The view is exchanged as
  // in select_machine(), and the bet field takes the amount of that spin when the reply has one.
  if (machine != slot_machine_) {
    slots_->reset();
    slot_machine_ = machine;
    slots_ = machine_view(machine);
    const std::optional<std::int64_t> amount = integer(member(member(reply, "spin"), "amount"));
    slot_bet_.set(amount ? std::to_string(*amount) : high_roller(machine) ? "10000" : "10");
  }
  // A result arriving on the account page leads to the machine; on any other page the user stays
  // where they are.
  if (page_ == "slots" || page_ == "account") page_ = "slots";
  if (status == 200 && core::json_truthy(member(reply, "spin"))) {
    slots_->receive_reply(reply);
  } else {
    // Without this spin_slots() would refuse every later spin and poll() would start no more
    // reads. Autospin ends too, so a refused bet is not repeated.
    slots_->active = false;
    slots_->stop_auto();
  }
}

// ---- Machine pages ----------------------------------------------------------------------------

void OnlineCasinoApp::build_machine_header(const tk::Widget& header, int wrap) {
  tk::Interp& interp = host_->interp();
  const tk::Widget row = tk::create_widget(interp, tk::WidgetKind::frame, child(header),
                                           {"-bg", BG});
  tk::pack(row, {"-fill", "x"});
  tk::pack(tk::create_widget(interp, tk::WidgetKind::label, child(row),
                             {"-text", machine_title(slot_machine_), "-fg",
                              machine_colour(slot_machine_), "-bg", BG, "-font",
                              casino_font(interp, width_ < 300 ? 12 : 14, true)}),
           {"-side", "left"});
  // Made directly, so it stays usable while a spin is sent.
  const tk::Widget leave =
      button(row, width_ < 240 ? "Leave" : "Leave machine", [this] { leave_machine(); });
  leave.configure({"-padx", 4, "-pady", 4, "-font", casino_font(interp, 10, true)});
  tk::pack(leave, {"-side", "right"});
  // Both widgets are kept so that update_machine_header() can change them while the reels stay
  // mounted.
  machine_balance_ = balance_box(header);
  // Created but not packed: an empty label would still take up a line, so it is packed once there
  // is an error to show.
  machine_error_ = tk::create_widget(
      interp, tk::WidgetKind::label, child(header),
      {"-text", "", "-bg", BG, "-fg", ERROR_TEXT, "-font", casino_font(interp, 10, false),
       "-wraplength", wrap, "-justify", "left", "-anchor", "w"});
  update_machine_header();
}

// Runs when the header is built and again from show() for each update in place, so it has to work
// with widgets that already hold values.
void OnlineCasinoApp::update_machine_header() {
  // On pages without a machine header there is nothing to update, and a widget already destroyed
  // must not be configured.
  if (!machine_balance_ || !machine_error_ || !machine_error_->exists()) return;
  const std::string amount = casino_balance_text(account_);
  // Only a new amount takes a new font: the phone's text size has sized the one set before.
  if (machine_balance_->cget("-text").to_string() != amount) {
    machine_balance_->configure({"-text", amount, "-font",
                                 casino_font(host_->interp(), balance_font_size(width_, amount),
                                             true)});
  }
  machine_error_->configure({"-text", phone::paths_kept_whole(*machine_error_, error_)});
  // Tk names the geometry manager of a widget, and gives an empty name for one not on display.
  // Packing or forgetting only on a change avoids laying out the page again at each update.
  const bool packed =
      host_->interp().call({"winfo", "manager", machine_error_->path()}).to_string() == "pack";
  if (!error_.empty() && !packed) {
    tk::pack(*machine_error_, {"-fill", "x", "-pady", 2});
  } else if (error_.empty() && packed) {
    host_->interp().call({"pack", "forget", machine_error_->path()});
  }
}

void OnlineCasinoApp::build_machine(const tk::Widget& frame) {
  // machine_mounted_ is not set on this path, so show() does not take the placeholder for a
  // machine. The rules are part of the page key, and their arrival triggers the real build.
  if (slots_->rules.empty()) {
    page_label(frame, "Loading machine\u2026", MUTED, 11, std::max(90, width_ - 38));
    return;
  }
  machine_mounted_ = true;
  // Must have the same form as the pair show() compares it with, or the machine would be rebuilt
  // on every change.
  mounted_slot_rules_ = Json{slot_machine_, member(slots_->rules, "version")};
  slots_->build(frame);
}

// Returns whether build_content() should bind the mouse wheel to the page.
bool OnlineCasinoApp::build_paytable(const tk::Widget& body, int wrap) {
  const Json& rules = slots_->rules;
  // Recorded before the early return below, so themed paytables are also kept in place while their
  // rules are unchanged.
  mounted_paytable_ = Json{slot_machine_, rules};
  auto label = [&](const std::string& text, std::string_view colour = MUTED, int size = 11) {
    page_label(body, text, colour, size, wrap);
  };
  auto back = [&] { page_button(body, "Back to machine", [this] { open_page("slots"); }, true, wrap); };
  label("Payouts & odds", GOLD, 17);
  // Themed machines bring their own rules text from the server; the line and jackpot explanations
  // further down apply to the other two.
  if (new_slots_view::theme_of(slot_machine_) != nullptr) {
    const Json& help = member(rules, "help");
    label(help.is_null() ? "Loading rules\u2026" : text_of(help), TEXT);
    label(text_of(member(rules, "notice")));
    back();
    return false;  // the wheel stays with the scrollbar here
  }
  const bool bunker = slot_catalog::bunker(Json(slot_machine_));
  label("Bonus chance: " + percent(member(rules, "bonus_tickets"), 100) +
        "% per paid spin. Single/pair bonus symbols do not award free spins; three anywhere do.");
  const Json& paytable = member(rules, "paytable");
  if (paytable.is_array()) {
    for (const Json& row : paytable) {
      std::string name = text_of(member(row, "name"));
      if (bunker) {
        const Json& symbol = member(row, "symbol");
        if (symbol.is_string()) {
          // The machine's own name for a symbol replaces the server's where the style has one;
          // otherwise the server's name stands.
          if (const auto own = bunker_style::name(symbol.get<std::string>())) name = *own;
        }
      }
      // Tickets are hundredths of a percent, so a row with 5 tickets reads 0.05% and one without
      // the field reads 0%.
      label("5 \u00d7 " + name + " \u00b7 " + text_of(member(row, "multiplier")) +
                "\u00d7 per-line bet\n" + percent(member(row, "tickets"), 0) +
                "% chance per paid active line",
            TEXT);
    }
  }
  label("1 line: middle. 3 lines: all rows. 5 lines: rows + both diagonals. Only selected lines "
        "pay; wins on multiple lines add together.");
  label("Total cost = bet per line \u00d7 active lines. Example: 10 per line \u00d7 5 lines = 50 "
        "coins per spin.");
  // The spin counts and multipliers in these texts are fixed here and not read from the rules, so
  // a change to the game needs a change here too.
  label(bunker ? "Three keycards award 6 free spins, rising from \u00d71 to \u00d73."
               : "Three scatters anywhere award 7 free spins at the same bet and lines.");
  label("Free spins are saved to your account. No retriggers; no bet charge during the bonus.");
  // The jackpot share does come from the rules, in basis points: 100, which is also the fallback,
  // reads as 1%.
  label(std::string(bunker ? "Five vaults" : "Five phones") +
        " on an active line: 500\u00d7 per-line bet plus this machine's shared jackpot. " +
        percent(member(rules, "jackpot_contribution_basis_points"), 100) +
        "% of paid stakes funds the pot; fractions carry over.");
  label("Autospin repeats the locked bet and lines. Stop auto or Leave machine stops future "
        "spins. Starting auto during free spins plays only the remaining free spins.");
  if (bunker) {
    label("3 keycards unlock 6 free spins: \u00d71, \u00d71, \u00d72, \u00d72, \u00d73, \u00d73. "
          "No retriggers. The multiplier applies to line wins; the progressive is paid "
          "separately.");
  }
  back();
  return true;
}

}  // namespace wendral::casino
