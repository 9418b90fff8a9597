/*
 * Runs the squad page of the phone bank: it shows the shared balance and history, decides which
 * operations are open, and takes a deposit, withdrawal or rank change from review through
 * confirmation to a receipt. Reads and sends start through `bank_.launch` and come back in
 * `consume`, which updates `balance_`, `checked_at_` and the refresh times that the permission
 * checks depend on. A money request follows a fixed order: `review` stores it in `confirmation_`,
 * `confirm` saves it in the ledger, and `recover` sends the saved row. `page_` picks the screen
 * that `build` draws, and `access_state` is the one place where the three operations are opened or
 * closed.
 */
#include "bank/squad_bank_app.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "api/account_identity.h"
#include "bank/bank_app.h"
#include "bank/bank_page_kit.h"
#include "bank/journal_rules.h"
#include "core/json_values.h"
#include "core/numbers.h"
#include "core/unicode_text.h"

namespace wendral::bank {
namespace {

using page_kit::text_of;

constexpr const char* ENTRY_BG = "#edf3ef";
constexpr const char* PENDING_INK = "#a23930";
// Seconds. The limit applies twice in `membership`: to the time since the snapshot arrived and to
// the age of the snapshot's own time stamp.
constexpr double MAX_AGE = 12.0;
// How many seconds a snapshot's stamp may lie ahead of this machine's wall clock before it is
// refused.
constexpr double MAX_CLOCK_SKEW = 5.0;
// Caps a wait asked for by the server at one day, so a huge `retry_after` cannot stop the
// automatic refresh for longer.
constexpr double MAX_RETRY_SECONDS = 86400.0;
constexpr int WIDE = 600;

// For an operation without a label the result is the argument itself, so the caller's text must
// outlive the returned view.
std::string_view label_of(std::string_view operation) {
  for (const auto& [key, name] : LABELS) {
    if (key == operation) return name;
  }
  return operation;
}

std::string_view title_of(std::string_view state) { return receipt_title(SQUAD_TITLES, state); }

// Changes ASCII letters only; the bytes of other UTF-8 characters pass through untouched.
std::string lower(std::string_view text) {
  std::string result(text);
  for (char& c : result) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return result;
}

// Gives 0 for a missing column and for a value of another type, so a caller that must tell "none"
// from 0 has to test the column first, as `receipt_page` does for `last_http`.
std::int64_t row_integer(const store::Row& row, std::string_view column) {
  if (!row.has(column) || row[column].type() != store::ValueType::integer) return 0;
  return row[column].integer();
}

// A JSON value as text for a line of the page: strings as they are, other values as JSON.
std::string shown(const core::Json& value) {
  if (value.is_string()) return value.get<std::string>();
  // Null becomes empty text rather than "null", because callers test for empty text to choose a
  // fallback, such as a Steam ID for a missing username.
  if (value.is_null()) return {};
  return core::to_json_text(value);
}

std::string amount_text(const core::Json& value) {
  if (value.is_number_integer()) {
    // An unsigned value can exceed the signed range, and a plain cast would turn it negative. It
    // is capped first: 9223372036854775808 is shown as 9,223,372,036,854,775,807 in grouped
    // digits.
    if (value.is_number_unsigned())
      return core::group_digits(static_cast<std::int64_t>(
                 std::min<std::uint64_t>(value.get<std::uint64_t>(), INT64_MAX))) +
             " coins";
    return core::group_digits(value.get<std::int64_t>()) + " coins";
  }
  return shown(value) + " coins";
}

constexpr auto member = &core::json_member_or_null;

}  // namespace

SquadBankApp::SquadBankApp(BankApp& bank)
    : bank_(bank),
      amount_(bank.app_.interp(), "", "wendral_squad_amount"),
      withdraw_amount_(bank.app_.interp(), "", "wendral_squad_withdraw"),
      recipient_(bank.app_.interp(), "", "wendral_squad_recipient"),
      rank_(bank.app_.interp(), "4", "wendral_squad_rank"),
      access_hint_(bank.app_.interp(), "", "wendral_squad_hint"),
      balance_value_(bank.app_.interp(), "", "wendral_squad_balance"),
      balance_caption_(bank.app_.interp(), "", "wendral_squad_caption"),
      permission_caption_(bank.app_.interp(), "", "wendral_squad_permission"),
      pending_caption_(bank.app_.interp(), "", "wendral_squad_pending") {
  // Runs after the Tk variables exist, because it writes all of the input fields and, through
  // `update_balance_labels`, the balance captions.
  reset();
}

double SquadBankApp::monotonic() const { return bank_.clock().monotonic_seconds(); }

// ---- Membership and permissions ----

bool SquadBankApp::navigation_available() {
  const auto& identity = bank_.identity_;
  const host::Host& host = bank_.app_;
  // Another tracked player's hints say nothing about this account. The remembered squad ID is left
  // alone here, so it counts again once the tracked player matches.
  if (!identity || host.tracked_id() != identity->steam_id) return false;
  const api::PlayerRecord* record = host.players().find(identity->steam_id);
  static const api::SquadNavigation unknown;
  const api::SquadNavigation& hint = record != nullptr ? record->squad_navigation : unknown;
  if (hint.state == api::SquadNavigation::State::no_squad) {
    navigation_squad_id_.reset();
  } else if (hint.state == api::SquadNavigation::State::squad) {
    // Read on every tick: the ID is parsed again only when its text changed.
    if (!navigation_hint_ || *navigation_hint_ != hint.squad_id) {
      // The text is remembered even when it does not parse, so an unusable ID is not parsed again
      // on the next tick.
      navigation_hint_ = hint.squad_id;
      navigation_hint_id_ = api::identifier(core::Json(hint.squad_id));
    }
    // An unusable ID keeps the previous value: only a confirmed absence takes the tab away.
    if (navigation_hint_id_) navigation_squad_id_ = navigation_hint_id_;
  }
  return navigation_squad_id_.has_value();
}

// Returns the signed-in player's record only while it is fresh by two clocks, otherwise null.
// Callers use the pointer within the same call and ask again the next time, because freshness runs
// out by itself.
const api::PlayerRecord* SquadBankApp::membership() const {
  const auto& identity = bank_.identity_;
  const host::Host& host = bank_.app_;
  if (!identity || host.tracked_id() != identity->steam_id) return nullptr;
  const api::PlayerRecord* record = host.players().find(identity->steam_id);
  const std::optional<double>& stamp = host.snapshot_unix();
  const std::optional<double>& received = host.snapshot_received();
  // The finite checks must come before the age checks: comparisons with NaN are false, so a NaN
  // time would pass both range tests below.
  if (record == nullptr || !record->squad_readable || !stamp || !received ||
      !std::isfinite(*stamp) || !std::isfinite(*received))
    return nullptr;
  // Time since arrival, taken on the monotonic clock so that setting the system time cannot change
  // it. A negative age means the two readings do not belong together and is refused.
  const double age = monotonic() - *received;
  if (age < 0.0 || age > MAX_AGE) return nullptr;
  // Catches a snapshot that arrived just now but was already old. A stamp 4 seconds ahead gives a
  // lag of -4 and passes; 6 seconds ahead gives -6 and fails, as does a stamp 13 seconds old.
  const double lag = bank_.clock().wall_seconds() - *stamp;
  if (lag < -MAX_CLOCK_SKEW || lag > MAX_AGE) return nullptr;
  return record;
}

// The checks run in order and the first that fails supplies the reason shown on the page. A new
// check therefore belongs where its message is the most useful one, and it must come before the
// final return.
SquadAccess SquadBankApp::access_state() const {
  SquadAccess denied;
  if (!bank_.available() || bank_.app_.phone_app() != "bank" || bank_.page_ != "squad") {
    denied.reason = "Squad banking is unavailable.";
    return denied;
  }
  if (bank_.busy_ && *bank_.busy_ == "squad_read") {
    denied.reason = "Refreshing squad bank...";
    return denied;
  }
  // A background balance read does not close the buttons, so they stay usable during automatic
  // refreshes. That is why `review` and `confirm` cancel such a read before they go on.
  if (bank_.busy_ && *bank_.busy_ != "squad_background") {
    denied.reason = "Waiting for the current bank request...";
    return denied;
  }
  const api::PlayerRecord* record = membership();
  if (record == nullptr) {
    denied.reason = "Waiting for fresh, readable squad details.";
    return denied;
  }
  // The balance must be that of the squad the player is in now. A record without a squad ID
  // compares as empty text, which no number's text equals, so it is refused too.
  if (!balance_ || std::to_string(balance_->squad_id) != record->squad_id.value_or("")) {
    denied.reason = "Updating squad bank permissions automatically...";
    return denied;
  }
  // Permissions expire even if no read fails. A failed read sets `checked_at_` to 0.0, which makes
  // this age the whole clock reading.
  const double age = monotonic() - checked_at_;
  if (age < 0.0 || age > PERMISSION_MAX_AGE) {
    denied.reason = "Waiting for updated bank permissions; retrying automatically.";
    return denied;
  }
  if (!balance_->pending_transaction_id.empty()) {
    denied.reason = "A squad operation is pending. Check activity before moving more coins.";
    return denied;
  }
  // One unresolved saved request closes all three operations, not just its own, so a second
  // request cannot be started while the outcome of the first is open.
  if (std::any_of(records_.begin(), records_.end(), [](const store::Row& row) {
        return journal_rules::is_active(text_of(row, "state"));
      })) {
    denied.reason = "Open the unresolved saved request before moving more coins.";
    return denied;
  }
  // The three rights have different sources: a deposit needs nothing beyond the checks above, a
  // withdrawal follows the bank's `can_modify`, and a rank change needs rank 4 in the live player
  // record. An unknown rank does not equal 4.
  return SquadAccess{true, balance_->can_modify, record->squad_rank == 4, ""};
}

// Evaluates the whole access state anew on each call, so `review` and `confirm` judge the moment
// of the click and not the state the button was drawn with. An unknown operation is refused.
bool SquadBankApp::allowed(std::string_view operation) const {
  const SquadAccess access = access_state();
  if (operation == "addcoins") return access.addcoins;
  if (operation == "removecoins") return access.removecoins;
  if (operation == "setrank") return access.setrank;
  return false;
}

// ---- State and refresh ----

void SquadBankApp::reset() {
  // Drops everything tied to the previous account or session, including typed amounts and an open
  // confirmation, so none of it can carry over to the next identity.
  balance_.reset();
  history_.clear();
  records_.clear();
  selected_.reset();
  page_ = "overview";
  confirmation_.reset();
  checked_at_ = 0.0;
  navigation_squad_id_.reset();
  // Seeds the squad from the identity, so the tab can be offered before the first navigation hint
  // arrives.
  if (bank_.identity_ && bank_.identity_->squad_id)
    navigation_squad_id_ = api::identifier(core::Json(*bank_.identity_->squad_id));
  amount_.set("");
  withdraw_amount_.set("");
  recipient_.set("");
  rank_.set("4");
  access_hint_.set("");
  controls_.clear();
  // Zero makes a read due at once: `poll` compares the clock with this time and finds it already
  // passed.
  next_refresh_at_ = 0.0;
  refresh_failures_ = 0;
  update_balance_labels();
}

SquadLedger SquadBankApp::ledger() const { return SquadLedger(bank_.ledger_); }

void SquadBankApp::load_records() {
  if (!bank_.identity_) {
    records_.clear();
    return;
  }
  try {
    records_ = ledger().records(*bank_.identity_);
  } catch (const std::exception&) {
    // Without a balance `access_state` refuses all three operations, so no new request can be
    // reviewed while the saved ones cannot be read. `records_` keeps its earlier rows.
    balance_.reset();
    throw BankError(bank_.ledger_->damaged_text(*bank_.identity_)
                        .value_or("Saved squad history is unavailable. Payments are paused; "
                                  "contact staff."));
  }
}

bool SquadBankApp::open() {
  if (bank_.busy_) return false;
  // The page switches before the records load, so a load failure appears on the squad page.
  bank_.page_ = "squad";
  bank_.error_.clear();
  try {
    // Throws only when an identity is present, since it returns early without one; the handler
    // below relies on that when it dereferences `identity_`.
    load_records();
  } catch (const std::exception&) {
    // A damaged store is named, as on every bank page.
    bank_.error_ = bank_.ledger_->damaged_text(*bank_.identity_)
                       .value_or("Saved squad history is unavailable. Payments are paused.");
    bank_.redraw();
    return false;
  }
  // Draws the saved requests first, without waiting for the bank. The value returned afterwards
  // says whether a read was started, not whether the page opened.
  bank_.redraw();
  return refresh();
}

// The full read: balance and history together. It is refused while any bank request is in
// progress, including a background read.
bool SquadBankApp::refresh() {
  if (bank_.busy_ || !bank_.available()) return false;
  return bank_.launch(
      "squad_read",
      [](const BankAccess& access, const api::PlayerIdentity& identity) -> BankResult {
        auto [balance, history] = fetch_squad(access, identity);
        return SquadRead{balance, std::move(history)};
      });
}

void SquadBankApp::poll() {
  // The confirm page is polled as well, because its permission would otherwise expire while the
  // player reads it. Receipt and support pages are not. The page tests come first, so
  // `navigation_available` and its update of the stored squad ID run only when a read is otherwise
  // possible.
  if (!bank_.visible_ || bank_.page_ != "squad" || (page_ != "overview" && page_ != "confirm") ||
      bank_.busy_ || !bank_.available() || !navigation_available() ||
      monotonic() < next_refresh_at_)
    return;
  bank_.launch("squad_background",
               [](const BankAccess& access, const api::PlayerIdentity& identity) -> BankResult {
                 return fetch_squad_balance(access, identity);
               });
}

void SquadBankApp::consume(const std::string& kind, const BankEvent& event) {
  // Two kinds are reads and share the first branch; any other kind is treated as a finished send.
  const bool automatic = kind == "squad_background";
  if (kind == "squad_read" || automatic) {
    if (!event.error.empty()) {
      // A failed background read leaves the last balance and history on screen, while a failed
      // manual read clears them. In both cases the reset of `checked_at_` below withdraws the
      // permissions.
      if (!automatic) {
        balance_.reset();
        history_.clear();
      }
      checked_at_ = 0.0;
      ++refresh_failures_;
      // The wait doubles with each failure in a row: 5, 10, 20 and 40 seconds, then 60, because
      // the fifth would give 80. The exponent stops at 4, so a long outage cannot overflow it.
      double delay = std::min(60.0, 5.0 * std::pow(2.0, std::min(4, refresh_failures_ - 1)));
      if (event.result) {
        if (const auto* mapping = std::get_if<core::Json>(&*event.result)) {
          // The server can lengthen the wait but not shorten it. After a first failure, a
          // `retry_after` of 30 gives 30 seconds, 2 leaves the 5, and 200000 is cut to 86400.
          const core::Json& retry = member(*mapping, "retry_after");
          if (retry.is_number() && std::isfinite(retry.get<double>()))
            delay =
                std::max(delay, std::min(MAX_RETRY_SECONDS, std::max(0.0, retry.get<double>())));
        }
      }
      next_refresh_at_ = monotonic() + delay;
    } else {
      if (const auto* read = event.result ? std::get_if<SquadRead>(&*event.result) : nullptr) {
        balance_ = read->balance;
        history_ = read->history;
        rank_.set(std::to_string(read->balance.rank_allowed_modify));
      } else if (const auto* light =
                     event.result ? std::get_if<SquadBalance>(&*event.result) : nullptr) {
        // A background read replaces the balance alone. It leaves the history and `rank_` as they
        // are, so a rank the player is just choosing is not overwritten.
        balance_ = *light;
      }
      checked_at_ = monotonic();
      next_refresh_at_ = checked_at_ + SQUAD_REFRESH_SECONDS;
      refresh_failures_ = 0;
    }
    update_balance_labels();
    // The balance labels follow their Tk variables, so a background read needs no redraw. A manual
    // read may have changed the history, which is drawn widget by widget.
    if (automatic) {
      bank_.status();
    } else {
      bank_.redraw();
    }
    return;
  }
  // A send: coins may have moved, so the shown balance is dropped and a read is due at once.
  try {
    // Reloaded before the receipt is shown, so the list and the checks in `access_state` see the
    // state the send left behind. If it fails, the error is shown and the receipt page still
    // opens.
    load_records();
  } catch (const std::exception&) {
    bank_.error_ = "The receipt could not be read. Keep the original reference and contact staff.";
  }
  const store::Row* row = event.result ? std::get_if<store::Row>(&*event.result) : nullptr;
  if (row != nullptr) {
    selected_ = *row;
  } else if (selected_) {
    // No row came back, so the selected request is looked up again by its local ID. The receipt
    // then shows what the journal saved rather than the copy from before the send.
    const std::int64_t id = row_integer(*selected_, "local_id");
    for (const store::Row& saved : records_) {
      if (row_integer(saved, "local_id") == id) {
        selected_ = saved;
        break;
      }
    }
  }
  page_ = "receipt";
  balance_.reset();
  checked_at_ = 0.0;
  // `poll` does nothing on the receipt page, so this due read starts once the player is back on
  // the overview.
  next_refresh_at_ = 0.0;
  update_balance_labels();
  bank_.redraw();
}

// ---- Operations ----

bool SquadBankApp::review(std::string_view operation) {
  if (page_ != "overview" || bank_.page_ != "squad") return false;
  // A read still under way could replace the balance between the check and the confirmation, and
  // `access_state` does not count it as busy.
  if (bank_.busy_ == "squad_background") bank_.cancel_account_read();
  try {
    // Must come before `allowed`, which looks through `records_` for unresolved requests.
    load_records();
    if (!allowed(operation))
      throw BankError(
          "Refresh your squad balance and permissions. Current squad membership is required.");
    core::Json body = core::Json::object();
    if (operation == "setrank") {
      const std::string text = core::strip(rank_.get());
      std::int64_t rank = 0;
      // The whole text has to be a number: for "3x" the parse succeeds but stops before the "x",
      // so the comparison with the end refuses it.
      const auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), rank);
      if (text.empty() || failure != std::errc() || end != text.data() + text.size())
        throw core::ValueError("Choose a valid minimum rank.");
      body["rank_allowed_modify"] = rank;
    } else {
      const bool withdraw = operation == "removecoins";
      const std::optional<std::int64_t> amount =
          typed_coins(core::strip((withdraw ? withdraw_amount_ : amount_).get()));
      if (!amount) {
        throw BankError(std::string("Enter a positive whole coin amount to ") +
                        (withdraw ? "withdraw." : "deposit."));
      }
      body["amount"] = *amount;
      if (withdraw) {
        const std::string steam_id = core::strip(recipient_.get());
        // A blank recipient is left out of the body instead of being sent as empty text;
        // `description` shows a missing one as the player's personal bank.
        if (!steam_id.empty()) body["steam_id"] = steam_id;
      }
    }
    // The squad ID is stored with the request so that `confirm` can tell whether the player still
    // has the same squad. `balance_` is present here because `allowed` has just required it.
    confirmation_ =
        std::make_tuple(std::string(operation), request_body(operation, body), balance_->squad_id);
    page_ = "confirm";
    bank_.error_.clear();
  } catch (const core::ValueError& refusal) {
    return bank_.refuse(refusal.what());
  }
  bank_.redraw();
  return true;
}

bool SquadBankApp::confirm() {
  if (page_ != "confirm" || !confirmation_) return false;
  const auto [operation, body, squad] = *confirmation_;
  if (bank_.busy_ == "squad_background") bank_.cancel_account_read();
  // Everything is checked again, since time has passed since the review. A request reviewed for
  // squad 12 is refused when the balance now belongs to squad 15.
  if (!allowed(operation) || !balance_ || balance_->squad_id != squad)
    return bank_.refuse("Squad permissions changed or expired. Refresh and review again.");
  // The request is saved before anything is sent. If the send then breaks off, the row with its
  // key remains and can be checked again from its receipt.
  const std::optional<store::Row> saved = bank_.saved_request(
      [&] { return ledger().prepare(*bank_.identity_, core::Json(squad), operation, body); },
      "Could not save the request. Nothing was sent.");
  // `confirmation_` and the page are still set at this point, so the player can try again.
  if (!saved) return false;
  selected_ = *saved;
  // Cleared as soon as the request is saved, so a second click on the confirm button stops at the
  // first test and does not save another one.
  confirmation_.reset();
  page_ = "receipt";
  try {
    // On failure the request stays saved but is not sent from here; the player starts it from the
    // receipt page.
    load_records();
  } catch (const api::WendralError& failure) {
    bank_.error_ = failure.what();
    bank_.redraw();
    return false;
  }
  bank_.redraw();
  return recover();
}

bool SquadBankApp::recover(bool support_check) {
  // Serves the first send and every later check of a saved request. It does not ask `allowed`,
  // because the unresolved row itself makes `access_state` refuse; the conditions that still
  // matter are tested here one by one.
  if (!selected_ || bank_.busy_ || !bank_.available() || bank_.app_.phone_app() != "bank" ||
      bank_.page_ != "squad")
    return false;
  const api::PlayerRecord* record = membership();
  // A saved request may be sent only while the player is in the squad it was made for, and only
  // with a fresh record.
  if (record == nullptr || text_of(*selected_, "squad_id") != record->squad_id.value_or(""))
    return bank_.refuse("Return online to the original squad to check this saved request.");
  // The task gets its own ledger and the row's ID by value and does not touch this page, so
  // `selected_` may change while the request runs. The result comes back in `consume` as a send.
  const std::int64_t local_id = row_integer(*selected_, "local_id");
  return bank_.launch(
      "squad_mutation",
      [journal = ledger(), local_id, support_check](
          const BankAccess& access, const api::PlayerIdentity& identity) -> BankResult {
        return journal.run(
            identity, local_id,
            [&](const store::Row& saved, const core::Json& body, const std::string& key) {
              // Only what the journal saved: its body, its key and the squad saved with it.
              return send_squad(access, identity, saved.get<std::string>("operation"), body, key,
                                core::Json(saved.get<std::int64_t>("squad_id")));
            },
            support_check);
      });
}

void SquadBankApp::abandon() {
  if (bank_.busy_ || !selected_) return;
  try {
    // The journal decides whether the row may be dropped. If it throws, the page stays on the
    // receipt and the reference remains visible.
    ledger().abandon(*bank_.identity_, row_integer(*selected_, "local_id"));
    load_records();
  } catch (const std::exception&) {
    bank_.refuse("Could not cancel the unsent request. Its original reference is retained.");
    return;
  }
  page_ = "overview";
  bank_.redraw();
}

void SquadBankApp::receipt(const store::Row& row) {
  selected_ = row;
  page_ = "receipt";
  bank_.error_.clear();
  bank_.redraw();
}

void SquadBankApp::back() {
  if (bank_.busy_ || page_ == "overview") {
    bank_.app_.phone_home();
    return;
  }
  page_ = "overview";
  confirmation_.reset();
  bank_.redraw();
}

void SquadBankApp::support_review() {
  page_ = "support";
  bank_.redraw();
}

bool SquadBankApp::support_confirm() {
  // Back to the receipt before sending, so a refusal or the result appears there. The `true` below
  // reaches the journal as its `support_check` argument.
  page_ = "receipt";
  bank_.redraw();
  return recover(true);
}

// ---- Screens ----

void SquadBankApp::fit_balance() {
  // The label belongs to the last drawn overview and may have been destroyed since, so its
  // existence is tested before the font is set.
  if (!balance_label_ || !balance_label_->exists()) return;
  // Its line is the summary card's, as the personal balance's is (half of it when wide).
  const int size = bank_.fitted_size(balance_value_.get(), std::max(100, bank_.wrap_length() - 10));
  balance_label_->configure({"-font", page_kit::font(bank_.app_.interp(), size, true)});
}

void SquadBankApp::update_balance_labels() {
  const auto set = [](const tk::StringVar& variable, const std::string& text) {
    // Unchanged text is not written again, which spares the bound labels a needless update on
    // regular refreshes.
    if (variable.get() != text) variable.set(text);
  };
  if (balance_) {
    set(balance_value_, core::group_digits(balance_->balance));
    set(balance_caption_, "Squad " + std::to_string(balance_->squad_id) + " / Available coins");
    set(permission_caption_,
        "Ranks " + std::to_string(balance_->rank_allowed_modify) + "-4 may withdraw.");
    set(pending_caption_, balance_->pending_transaction_id.empty()
                              ? ""
                              : "Pending / review: " + balance_->pending_transaction_id);
  } else {
    set(balance_value_, "Balance unavailable");
    set(balance_caption_, "");
    set(permission_caption_, "");
    set(pending_caption_, "");
  }
  fit_balance();
}

tk::Widget SquadBankApp::button(const tk::Widget& parent, const std::string& text,
                                std::function<void()> command, std::string_view operation) {
  // The `pop_back` below takes this widget to be the last entry of `bank_.buttons_`, so nothing
  // may be added to that list between the two calls.
  const tk::Widget widget = bank_.button(parent, text, std::move(command), !operation.empty());
  if (!operation.empty()) {
    // Money buttons follow the permission result, not the bank's busy rule.
    bank_.buttons_.pop_back();
    controls_.emplace_back(widget, std::string(operation));
    widget.configure({"-state", allowed(operation) ? "normal" : "disabled"});
  }
  return widget;
}

void SquadBankApp::update_buttons() {
  // Evaluated once for all controls, so the buttons and the hint line agree with each other.
  const SquadAccess access = access_state();
  for (const auto& [widget, operation] : controls_) {
    // `controls_` can still hold widgets of a page that has been torn down, and configuring one of
    // those would fail.
    if (!widget.exists()) continue;
    const bool open = (operation == "addcoins" && access.addcoins) ||
                      (operation == "removecoins" && access.removecoins) ||
                      (operation == "setrank" && access.setrank);
    const std::string state = open ? "normal" : "disabled";
    if (widget.cget("-state").to_string() != state) widget.configure({"-state", state});
  }
  if (access_hint_.get() != access.reason) access_hint_.set(access.reason);
}

// The typed text lives in the Tk variable and not in the widget, so it survives a redraw that
// builds the entry anew.
tk::Widget SquadBankApp::entry(const tk::Widget& parent, const tk::StringVar& variable) {
  tk::Interp& tcl = bank_.app_.interp();
  const tk::Widget widget = tk::create_widget(
      tcl, tk::WidgetKind::entry, page_kit::child_path(tcl, parent.path(), "entry"),
      {"-textvariable", variable.name(), "-relief", "flat", "-background", ENTRY_BG, "-foreground",
       INK, "-insertbackground", INK, "-font", page_kit::font(tcl, 11, false), "-width", 10,
       "-highlightthickness", 0});
  tk::pack(widget, {"-fill", "x", "-ipady", 8, "-pady", 4});
  return widget;
}

std::string SquadBankApp::description(std::string_view operation, const core::Json& body) const {
  // Shared by the confirm page and the receipt, so the player reads the same sentence before and
  // after sending. A minimum of 3 reads "Ranks 3–4 can withdraw."
  if (operation == "setrank")
    return "Ranks " + shown(member(body, "rank_allowed_modify")) +
           "\u20134 can withdraw. All squad members can deposit.";
  const std::string coins = amount_text(member(body, "amount"));
  if (operation == "addcoins") return coins + " from your personal bank into the squad bank.";
  const std::string steam_id = shown(member(body, "steam_id"));
  return coins + " from the squad bank to " + (steam_id.empty() ? "your personal bank" : steam_id) +
         ".";
}

void SquadBankApp::build(const tk::Widget& body) {
  // The widgets are built anew below, so the old handles go first; `button` then fills the list
  // again.
  controls_.clear();
  const bool wide = bank_.width_ >= WIDE;
  bank_.label(body, "Squad bank", wide ? 21 : 16, INK, true);
  // A page is drawn only when its data exists; otherwise the overview takes its place, so the page
  // functions may dereference `confirmation_` and `selected_` without a test.
  if (page_ == "confirm" && confirmation_) return confirm_page(body);
  if ((page_ == "receipt" || page_ == "support") && selected_) return receipt_page(body);
  overview(body);
}

void SquadBankApp::confirm_page(const tk::Widget& body) {
  const auto& [operation, request, squad] = *confirmation_;
  const tk::Widget box = bank_.card(body);
  tk::pack(box, {"-fill", "x", "-pady", 8});
  const std::string name = lower(label_of(operation));
  bank_.label(box, "Review " + name, 16, INK, true);
  bank_.label(box, "Squad " + std::to_string(squad), 10, MUTED);
  bank_.label(box, description(operation, request));
  // Passing the operation ties this button to the permissions: it is disabled if they lapse while
  // the page is open. "Go back" passes none and stays outside that rule.
  button(
      box, "Confirm " + name, [this] { confirm(); }, operation);
  button(box, "Go back", [this] { back(); });
}

void SquadBankApp::receipt_page(const tk::Widget& body) {
  const store::Row& row = *selected_;
  const std::string operation = text_of(row, "operation");
  const std::string state = text_of(row, "state");
  const tk::Widget box = bank_.card(body);
  tk::pack(box, {"-fill", "x", "-pady", 8});
  bank_.label(box, std::string(title_of(state)), 17, INK, true);
  bank_.label(box, "Squad " + text_of(row, "squad_id") + " / " + std::string(label_of(operation)),
              10, MUTED);
  bank_.label(box, description(operation, page_kit::json_of(row, "request_body")));
  bank_.label(box, text_of(row, "last_error"), 10, MUTED);
  bank_.label(box, "Request: " + text_of(row, "request_key"), 9, MUTED);
  if (const std::string transaction = text_of(row, "transaction_id"); !transaction.empty())
    bank_.label(box, "Transaction: " + transaction, 9, MUTED);
  if (page_ == "support") {
    bank_.label(box,
                "After checking with staff, inspect this same request with its original key. This "
                "is not a new payment.",
                10);
    button(box, "Check original request", [this] { support_confirm(); });
  } else if (journal_rules::is_active(state)) {
    const std::int64_t attempts = row_integer(row, "attempts");
    const bool has_http = row.has("last_http") && !row["last_http"].is_null();
    const std::int64_t http = has_http ? row_integer(row, "last_http") : 0;
    // Only a request that was never attempted can be cancelled. After one attempt the bank may
    // already have it, so the choices left are checking it or going to staff.
    if (state == "prepared" && attempts == 0)
      button(box, "Cancel unsent request", [this] { abandon(); });
    // Chooses between a plain check and the staff page. With few attempts and no review state, an
    // answer of 409 leads to staff, while 503 or no answer at all offers the plain check.
    const bool staff =
        state == "review_required" || attempts >= page_kit::STAFF_ATTEMPTS ||
        (has_http && (http == 400 || http == 401 || http == 403 || http == 404 || http == 409));
    if (staff) {
      button(box, "Review with staff", [this] { support_review(); });
    } else {
      button(box, "Check saved request", [this] { recover(); });
    }
  }
  button(box, "Back to squad bank", [this] { back(); });
}

void SquadBankApp::overview(const tk::Widget& body) {
  tk::Interp& tcl = bank_.app_.interp();
  const bool wide = bank_.width_ >= WIDE;
  const auto frame_in = [&tcl](const tk::Widget& parent, std::string_view name) {
    return tk::create_widget(tcl, tk::WidgetKind::frame,
                             parent.path() + "." + tcl.unique_name(name),
                             {"-background", parent.cget("-background")});
  };
  const api::PlayerRecord* record = membership();

  const tk::Widget summary = bank_.card(body);
  tk::pack(summary, {"-fill", "x", "-pady", 6});
  // On a narrow page both names refer to the summary card itself, so the same calls below stack
  // the labels in one column.
  tk::Widget left = summary;
  tk::Widget right = summary;
  if (wide) {
    left = frame_in(summary, "balance");
    right = frame_in(summary, "permissions");
    tk::pack(left,
             {"-side", "left", "-fill", "both", "-expand", 1, "-padx", tk::make_list({0, 12})});
    tk::pack(right, {"-side", "left", "-fill", "both", "-expand", 1});
  }
  balance_label_ = bank_.label(left, "", 24, GREEN, true, &balance_value_);
  fit_balance();
  bank_.label(left, "", 10, MUTED, false, &balance_caption_);
  bank_.label(right, "All squad members can deposit.", 10);
  bank_.label(right, "", 10, INK, false, &permission_caption_);
  bank_.label(right, "", 9, PENDING_INK, false, &pending_caption_);
  // Written once when the page is drawn, unlike the captions above, which follow their variables.
  bank_.label(right,
              record != nullptr && record->squad_rank
                  ? "Your squad rank: " + std::to_string(*record->squad_rank)
                  : "Waiting for fresh, readable squad membership.",
              9, MUTED);
  button(right, "Refresh squad bank", [this] { refresh(); });
  bank_.label(body, "", 9, MUTED, false, &access_hint_);

  const tk::Widget grid = frame_in(body, "cards");
  tk::pack(grid, {"-fill", "x"});
  // The shared "-uniform" group keeps both columns equally wide. Column 1 is set up only on a wide
  // page, as it would otherwise take half the width while empty.
  tcl.call({"grid", "columnconfigure", grid.path(), 0, "-weight", 1, "-uniform", "squad"});
  if (wide)
    tcl.call({"grid", "columnconfigure", grid.path(), 1, "-weight", 1, "-uniform", "squad"});
  // Takes two positions for a card: row and column on a wide page, and the row in a single column
  // on a narrow one. Withdraw sits at row 0, column 1 when wide and at row 1 when narrow. Without
  // the owner card its narrow row 2 stays empty and takes no height.
  const auto place = [&](const tk::Widget& card, int wide_row, int wide_column, int row) {
    tk::Args options = {"-sticky", "new", "-pady", 5};
    if (wide) {
      options.insert(options.end(),
                     {"-row", wide_row, "-column", wide_column, "-padx",
                      wide_column == 0 ? tk::make_list({0, 5}) : tk::make_list({5, 0})});
    } else {
      options.insert(options.end(), {"-row", row, "-column", 0});
    }
    tk::grid(card, options);
  };
  const bool owner = record != nullptr && record->squad_rank == 4;

  const tk::Widget deposit = bank_.card(grid);
  place(deposit, 0, 0, 0);
  bank_.label(deposit, "Deposit", 17, INK, true);
  bank_.label(deposit, "Amount to deposit", 10, MUTED);
  entry(deposit, amount_);
  bank_.label(deposit, "From your personal bank into the squad bank.", 9, MUTED);
  button(
      deposit, "Review deposit", [this] { review("addcoins"); }, "addcoins");
  if (!owner) bank_.label(deposit, "Only the squad owner can change the minimum rank.", 9, MUTED);

  const tk::Widget withdraw = bank_.card(grid);
  place(withdraw, 0, 1, 1);
  bank_.label(withdraw, "Withdraw", 17, INK, true);
  bank_.label(withdraw, "Recipient Steam ID (optional)", 10, MUTED);
  entry(withdraw, recipient_);
  bank_.label(withdraw, "Leave recipient blank to withdraw to yourself.", 9, MUTED);
  bank_.label(withdraw, "Amount to withdraw", 10, MUTED);
  entry(withdraw, withdraw_amount_);
  button(
      withdraw, "Review withdrawal", [this] { review("removecoins"); }, "removecoins");

  if (owner) {
    const tk::Widget permissions = bank_.card(grid);
    place(permissions, 1, 0, 2);
    bank_.label(permissions, "Owner permissions", 15, INK, true);
    bank_.label(permissions, "Minimum rank for withdrawals", 10, MUTED);
    const std::string menu_path = permissions.path() + "." + tcl.unique_name("rank");
    // The menu writes the choice straight into `rank_`, from where `review` reads it back as text.
    tcl.call({"tk_optionMenu", menu_path, rank_.name(), "1", "2", "3", "4"});
    const tk::Widget menu(tcl, menu_path);
    menu.configure(
        {"-background", ENTRY_BG, "-foreground", INK, "-highlightthickness", 0, "-relief", "flat"});
    tk::pack(menu, {"-fill", "x", "-pady", 5});
    // The wheel over the menu neither changes the rank nor scrolls the page.
    menu.bind("<MouseWheel>", [](const tk::Event&) { return tk::Flow::stop; });
    button(
        permissions, "Review permission change", [this] { review("setrank"); }, "setrank");
  }

  const tk::Widget activity = bank_.card(grid);
  place(activity, 1, 1, 3);
  bank_.label(activity, "Activity", 17, INK, true);
  if (!records_.empty()) {
    bank_.label(activity, "Saved requests", 11, INK, true);
    for (const store::Row& row : records_) {
      const core::Json request = page_kit::json_of(row, "request_body");
      // The body tells the two kinds apart: coin requests carry an amount, a rank change carries
      // the minimum rank instead.
      const std::string amount =
          request.is_object() && request.contains("amount")
              ? amount_text(request["amount"])
              : "Minimum rank " + shown(member(request, "rank_allowed_modify"));
      // The handler keeps its own copy of the row, because `load_records` replaces `records_`
      // while the button may still be on screen.
      button(activity,
             std::string(label_of(text_of(row, "operation"))) + " / " +
                 std::string(title_of(text_of(row, "state"))) + "\nSquad " +
                 text_of(row, "squad_id") + " / " + amount,
             [this, row] { receipt(row); });
    }
  }
  bank_.label(activity, "Shared squad history", 11, INK, true);
  // Only a full read fills the history, so this line also appears after a failed manual refresh,
  // not just before the first one.
  if (history_.empty()) bank_.label(activity, "Refresh to see squad activity.", 10, MUTED);
  for (const core::Json& entry : history_) {
    const std::string action = shown(member(entry, "action"));
    std::string line = std::string(label_of(action)) + " / " + shown(member(entry, "state")) + "\n";
    if (action == "setrank") {
      line += "Minimum rank " + shown(member(entry, "old_rank")) + " \u2192 " +
              shown(member(entry, "new_rank"));
    } else {
      line += amount_text(member(entry, "amount"));
      // The name is preferred, then the Steam ID. An entry with neither, such as a deposit without
      // a recipient, gets no "to" part.
      std::string to = shown(member(entry, "recipient_username"));
      if (to.empty()) to = shown(member(entry, "recipient_steam_id"));
      if (!to.empty()) line += " to " + to;
    }
    std::string actor = shown(member(entry, "actor_username"));
    if (actor.empty()) actor = shown(member(entry, "actor_steam_id"));
    if (actor.empty()) actor = "Squad member";
    line += "\n" + actor + "\n" + shown(member(entry, "created_at"));
    bank_.label(activity, line, 10, MUTED);
  }
}

}  // namespace wendral::bank
