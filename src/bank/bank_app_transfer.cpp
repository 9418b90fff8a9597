// The bank page's personal transfers: the form, the review, the saved transfer's receipt and the
// check after a staff review. A transfer is sent only through its journal (`BankLedger::run`).
#include <algorithm>

#include "bank/bank_app.h"
#include "bank/bank_page_kit.h"
#include "core/unicode_text.h"

namespace wendral::bank {

using namespace page_kit;

// The amount and the recipient live in the member fields `amount_` and `recipient_`, so `review()`
// reads them directly and the button callback carries no values. Nothing on this page reaches the
// journal or the network by itself: "Review transfer" leads to the confirm page, and only
// `confirm()` saves a row.
void BankApp::transfer_form() {
  const tk::Widget box = page_card(5);
  label(box, "Transfer coins", width_ < 300 ? 16 : 22, INK, true);
  label(box, "Bank account number", 10, MUTED);
  entry(box, recipient_);
  label(box, "Whole coin amount", 10, MUTED);
  entry(box, amount_);
  label(box, "Check the recipient's account number before sending.", 9, MUTED);
  button(box, "Review transfer", [this] { review(); }, true);
  label(box, "", 9, MUTED, false, &account_status_);
  button(box, "Refresh account", [this] { refresh(); });
}

bool BankApp::review() {
  if (busy_ || !available() || !on_bank_page()) return false;
  // The unresolved check below reads `records_`, so a journal that cannot be loaded stops here
  // instead of passing as a list with no open receipt.
  if (!history()) {
    status();
    return false;
  }
  // One non-final record of any kind blocks a new review. `BankLedger::prepare` repeats the check
  // inside its transaction, because the journal can change between this page and the confirmation.
  if (std::any_of(records_.begin(), records_.end(),
                  [](const store::Row& row) { return !is_final(text_of(row, "local_state")); })) {
    return refuse("Open the unresolved receipt before making another transfer.");
  }
  return review_amount(
      amount_, "Enter a positive whole coin amount.",
      [this](std::int64_t amount) {
        if (!balance_ || !balance_->account_number)
          throw BankError("Refresh to load your account number before making a transfer.");
        // The player's own number goes in as the third argument, which is what refuses a transfer
        // to oneself: with own number "42", an entry of "0042" is rejected too. `prepare` builds
        // its body without that argument, so this comparison belongs to the review.
        return account_transfer_body(core::Json(core::strip(recipient_.get())),
                                     core::Json(amount), core::Json(*balance_->account_number));
      },
      confirm_body_, "confirm");
}

void BankApp::confirm_page() {
  // Without a reviewed body there is nothing to confirm, for instance after `confirm()` has
  // cleared it, so the account summary is drawn instead.
  if (!confirm_body_) return account_summary();
  const tk::Widget box = page_card(6);
  label(box, "Review transfer", 18, INK, true);
  label(box, coins(json_integer((*confirm_body_)["amount"]).value_or(0)), 24, GREEN, true);
  label(box, "To account\n" + recipient_text(*confirm_body_), 11, INK);
  label(box, "Confirm the account number carefully. A sent transfer cannot be undone from this app.",
        11, MUTED);
  button(box, "Confirm and send", [this] { confirm(); }, true);
}

bool BankApp::confirm() {
  if (busy_ || page_ != "confirm" || !confirm_body_ || !available() || !on_bank_page())
    return false;
  // The journal row must exist before anything is sent, since `send()` works from its `local_id`.
  // The recipient and amount come from the reviewed body, not from the entry fields, so what was
  // shown is what is saved.
  const std::optional<store::Row> row = saved_request(
      [this] {
        return ledger_->prepare(*identity_, *transfer_recipient(*confirm_body_),
                                (*confirm_body_)["amount"], true);
      },
      "Could not save the transfer. Nothing was sent.");
  if (!row) return false;
  selected_ = *row;
  page_ = "receipt";
  // Clearing the body makes a second press fail the guard above, so one review yields at most one
  // saved transfer. The page and selection are set before the redraw because the receipt page
  // draws `selected_`.
  confirm_body_.reset();
  history();
  redraw();
  return send(*row);
}

bool BankApp::send(const store::Row& row, bool support_check) {
  if (!identity_) return false;
  // A receipt can outlive a change of the linked account, and a saved transfer may be checked only
  // under the identity that created it.
  if (!saved_by(row, *identity_))
    return refuse("Select the original linked account to check this transfer.");
  // Read before the launch and handed on as a value. It lets `BankLedger::run` go past a stored
  // 401 or 403, which otherwise keeps the transfer paused.
  const bool resume_auth = access_verified_;
  const std::int64_t local_id = integer_of(row, "local_id");
  return launch(
      "transfer",
      [ledger = ledger_, local_id, resume_auth, support_check](
          const BankAccess& access, const api::PlayerIdentity& identity) -> BankResult {
        // `run` supplies the saved body and key to the inner callback after it has taken the
        // lease. The callback must therefore use those arguments and never rebuild the request.
        return ledger->run(
            identity, local_id,
            [&](const core::Json& body, const std::string& key) {
              return send_transfer(access, identity, body, key);
            },
            resume_auth, support_check);
      });
}

// ---- Transfer receipts ----

void BankApp::open_receipt(const store::Row& row) {
  selected_ = row;
  open_page("receipt");
}

// Needs `selected_` to be set, as it is dereferenced without a check; `open_receipt()` and
// `confirm()` both fill it before switching to this page.
void BankApp::receipt_page() {
  const store::Row& row = *selected_;
  const core::Json body = json_of(row, "request_body");
  const std::string state = text_of(row, "local_state");
  const tk::Widget box = page_card(6);
  label(box, std::string(transfer_title(state)), 18, INK, true);
  label(box, coins(member_coins(body, "amount")), 23, GREEN, true);
  const bool account_form = body.is_object() && body.contains("recipient_account_number");
  label(box, (account_form ? "To account " : "To Steam ID ") + recipient_text(body), 11, INK);
  if (const std::string server = text_of(row, "server_state"); !server.empty())
    label(box, "Bank state: " + server, 11, MUTED);
  if (const std::string last = text_of(row, "last_error"); !last.empty())
    label(box, last, 11, MUTED);
  std::string reference = text_of(row, "server_operation_id");
  // Until the bank has named an operation, the local idempotency key serves as the reference.
  if (reference.empty()) reference = text_of(row, "idempotency_key");
  label(box, "Support reference\n" + reference, 9, MUTED);
  label(box, local_time_text(real_of(row, "created_at"), true), 9, MUTED);
  if (is_final(state)) return;
  const std::optional<std::int64_t> http = optional_integer(row, "last_http_status");
  // The statuses 400, 404 and 409 are the ones `BankLedger::run` refuses without a support check,
  // so the ordinary button would only fail for them. A stored 409 after one attempt shows the
  // staff path; a stored 403 does not by itself, and leaves "Refresh account access" on offer.
  const bool staff = state == "review_required" || integer_of(row, "attempts") >= STAFF_ATTEMPTS ||
                     (http && (*http == 400 || *http == 404 || *http == 409));
  if (staff) {
    label(box,
          "Contact staff with this reference and timestamp. The app cannot refund or release a "
          "bank hold.",
          11, "#9a4930");
    button(box, "Check after staff review", [this] { review_support_check(); });
  } else {
    label(box,
          "This checks the original request and can send it if it never reached the bank. It "
          "never creates a replacement payment.",
          9, MUTED);
    button(box, "Check saved transfer", [this] { recover(); }, true);
    button(box, "Refresh account access", [this] { refresh(); });
  }
}

void BankApp::support_page() {
  const tk::Widget box = page_card(6);
  label(box, "Check after staff review", 18, INK, true);
  label(box,
        "Contact staff first using your saved receipt reference. Continue here after they have "
        "investigated the outcome.",
        11, MUTED);
  label(box,
        "This repeats only the original transfer request and key. It can execute that original "
        "payment if the bank has no record of it. It does not refund, reverse or create a "
        "replacement transfer.",
        11, MUTED);
  button(box, "I contacted staff - check saved result", [this] { confirm_support_check(); }, true);
}

// Resends without the support flag, so the journal's pauses, attempt limit and cooldown all still
// apply.
bool BankApp::recover() {
  if (busy_ || page_ != "receipt" || !selected_ || !available() || !on_bank_page()) return false;
  return send(*selected_);
}

void BankApp::review_support_check() {
  if (busy_ || !selected_) return;
  page_ = "support_check";
  redraw();
}

bool BankApp::confirm_support_check() {
  if (page_ != "support_check" || busy_ || !available() || !on_bank_page() || !selected_)
    return false;
  // Leaving the support page before sending makes a second press fail the page check. The `true`
  // below lifts the attempt limit and the stops for `review_required`, 400, 404 and 409, but not
  // the cooldown, the 401 and 403 pause or a final state.
  page_ = "receipt";
  redraw();
  return send(*selected_, true);
}

}  // namespace wendral::bank
