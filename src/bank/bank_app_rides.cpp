// The bank page's ride payments: their receipts and checks (reserve, settle or refund, as the
// saved ride decides), the trip receipts of rides without a payment, and the tip of a settled
// fare.
#include <algorithm>

#include "bank/bank_app.h"
#include "bank/bank_page_kit.h"
#include "bank/feature_ledger.h"
#include "bank/rovik_payment_flow.h"
#include "store/store_error.h"

namespace wendral::bank {

using namespace page_kit;

// Takes a ride payment from its saved row to the bank request that finishes it, and lets a settled
// fare be tipped. payment_action() picks reserve, settle or refund; recover_payment() then cancels
// an unsent request, asks for a staff review or launches the ledger's run. The pages draw from the
// selected row, so the selection is stored before the page is opened. A tip goes through
// open_tip(), review_tip() and confirm_tip() in that order, and from there on it is handled as a
// feature request.
void BankApp::open_payment_receipt(const store::Row& row) {
  payment_selected_ = row;
  open_page("payment_receipt");
}

bool BankApp::open_payment_receipt(std::int64_t local_id) {
  // history() runs before the search, so ride_payments_ is read as that call leaves it. If it
  // fails, or there is no identity, the status line is updated and no page opens.
  if (!enabled_ || !identity_ || !history()) {
    status();
    return false;
  }
  for (const store::Row& row : ride_payments_) {
    if (integer_of(row, "local_id") == local_id) {
      open_payment_receipt(row);
      return true;
    }
  }
  return false;
}

void BankApp::open_ride_receipt(const store::Row& row) {
  ride_selected_ = row;
  page_ = "ride_receipt";
  redraw();
}

std::optional<std::string> BankApp::payment_action(const store::Row& row) const {
  // A rider's row gives "reserve" in every state, so the rules below concern the other role only.
  if (text_of(row, "role") == "rider") return "reserve";
  // A saved final action wins over the session: a row saved with "refund" stays a refund even if
  // its session now reads "completed", so a retry cannot switch from one to the other.
  if (std::string saved = text_of(row, "final_action"); !saved.empty()) return saved;
  if (is_packet_row(row)) {
    // A copy that a packet alone made: refund only, whatever session its ride ID has since,
    // and nothing when a ride of this phone holds the reservation (that ride's row finishes it).
    for (const store::Row& other : ride_payments_) {
      // The reservation and the saving account must both match; a row another account saved for
      // the same reservation does not block the refund.
      if (!is_packet_row(other) && text_of(other, "rovik_id") == text_of(row, "rovik_id") &&
          text_of(other, "account_steam_id") == text_of(row, "account_steam_id"))
        return std::nullopt;
    }
    return "refund";
  }
  // The session of the account that saved the row, not necessarily the signed-in one.
  std::optional<core::Json> session;
  // A session that cannot be read counts as no known action. The caller then tells the user to
  // finish the ride in Rovik instead of guessing between settle and refund.
  try {
    session =
        PaymentLedger(*ledger_).session(row_owner(row), text_of(row, "ride_id"), rider_handle(row));
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (!session || !session->is_object()) return std::nullopt;
  const std::string state = member_text(*session, "state");
  // A missing or false trip_started means the trip never began. So "cancelled" with the flag set
  // gives "settle", and "cancelled" without it gives "refund".
  const bool started =
      session->contains("trip_started") && core::json_truthy((*session)["trip_started"]);
  // A trip cancelled after its pickup (a lost connection, a closed app, another account) is
  // settled as the ride app's restored trip would end, early: the page never sends the user back
  // to a ride that Rovik can no longer finish.
  if (started && (state == "completed" || state == "ended_early" || state == "cancelled"))
    return "settle";
  if (!started && (state == "cancelled" || state == "expired" || state == "declined" ||
                   state == "recovery_required"))
    return "refund";
  // Other pairs give no action, for example a ride still under way, or one marked "expired"
  // although its trip had started.
  return std::nullopt;
}

// A failed read gives the same result as having no session, so the receipt is still drawn, only
// without its ride details.
std::optional<core::Json> BankApp::payment_session(const store::Row& row) const {
  try {
    return PaymentLedger(*ledger_).session(row_owner(row), text_of(row, "ride_id"),
                                           rider_handle(row));
  } catch (const std::exception&) {
    return std::nullopt;
  } catch (const store::StoreError&) {
    return std::nullopt;
  }
}

std::optional<double> BankApp::silent_driver_since(const store::Row& row,
                                                   const std::optional<core::Json>& session) const {
  // A rider's fare with no word from its driver's phone for the bound goes to staff.
  if (!driver_silent(row, session, ledger_->clock().wall_seconds())) return std::nullopt;
  // The result serves as both a flag and a time: recover_payment() only asks whether there is a
  // value, while the receipt prints it as the moment since when nothing was heard.
  return driver_silent_since(row, session);
}

bool BankApp::recover_payment(bool support_check) {
  if (!payment_selected_ || busy_ || !available() || !on_bank_page()) return false;
  const store::Row row = *payment_selected_;
  // The ledger run uses the signed-in identity, so a row saved by another account is refused
  // before anything is cancelled or sent.
  if (!saved_by(row, *identity_))
    return refuse("Sign in to the original linked account to check this ride payment.");
  const std::int64_t local_id = integer_of(row, "local_id");
  // Both tests are needed. Once an attempt has been counted the request may have reached the bank,
  // so such a row takes the checking path below instead of being abandoned.
  if (text_of(row, "role") == "rider" && text_of(row, "state") == "prepared" &&
      integer_of(row, "reserve_attempts") == 0) {
    // Never sent: cancelling it reaches nobody.
    try {
      PaymentLedger(*ledger_).abandon(*identity_, local_id);
    } catch (const std::exception&) {
      return refuse("Could not cancel the unsent request. Its original reference is retained.");
    }
    // payment_selected_ is a copy, so it would go on showing the old state. The rows are loaded
    // again and the one with the same local_id replaces it; if none matches, the old copy stays.
    history();
    for (const store::Row& fresh : ride_payments_) {
      if (integer_of(fresh, "local_id") == local_id) payment_selected_ = fresh;
    }
    redraw();
    status();
    return true;
  }
  const std::optional<std::string> action = payment_action(row);
  if (!action) return refuse("Complete or cancel this ride in Rovik before finalizing its fare.");
  const std::optional<std::int64_t> http = optional_integer(row, "last_http");
  // One reason is enough for staff. A saved 409 does it and a saved 500 alone does not; with no
  // saved status that test is skipped. The larger of the two attempt counts is compared, not their
  // sum, so reserve tries do not use up the tries of the final action.
  const bool staff = text_of(row, "state") == "review_required" ||
                     (http && (*http == 400 || *http == 401 || *http == 403 || *http == 404 ||
                               *http == 409)) ||
                     std::max(integer_of(row, "reserve_attempts"),
                              integer_of(row, "final_attempts")) >= STAFF_ATTEMPTS ||
                     silent_driver_since(row, payment_session(row));
  // The first press only opens the review page and returns false, with nothing sent.
  // confirm_payment_review() calls again with support_check set, which passes this test.
  if (staff && !support_check) {
    page_ = "payment_review";
    redraw();
    return false;
  }
  // The action is chosen before the launch and copied into the operation, so a later change of the
  // selection cannot alter it. A reserve is sent with the row's own request_key, while settle and
  // refund go through send_final() with the saved row.
  return launch("rovik_payment",
                [ledger = ledger_, local_id, action = *action, support_check](
                    const BankAccess& access, const api::PlayerIdentity& identity) -> BankResult {
                  return PaymentLedger(*ledger).run(
                      identity, local_id, action,
                      [&](const store::Row& saved, const core::Json& body) {
                        if (action == "reserve")
                          return send_reserve(access, identity, body,
                                              saved.get<std::string>("request_key"));
                        return send_final(access, identity, action, row_object(saved));
                      },
                      support_check);
                });
}

bool BankApp::confirm_payment_review() {
  if (page_ != "payment_review") return false;
  // page_ goes back to the receipt before the check starts. A second press then fails the page
  // test above, and a refusal leaves the user on the receipt, not on the staff question.
  page_ = "payment_receipt";
  redraw();
  return recover_payment(true);
}

void BankApp::payment_receipt_page() {
  const store::Row& row = *payment_selected_;
  const std::string state = text_of(row, "state");
  const std::string role = text_of(row, "role");
  const tk::Widget box = page_card(6);
  // A state that ride_title() has no title for is shown as "Payment unconfirmed".
  label(box, "Rovik / " + std::string(ride_title(state).value_or("Payment unconfirmed")), 17, INK,
        true);
  label(box, coins(integer_of(row, "amount")), 23, GREEN, true);
  label(box, "Rider: ..." + last_six(text_of(row, "rider_steam_id")) + " / Driver: ..." +
                 last_six(text_of(row, "driver_steam_id")));
  // Until a rovik_id is saved, the request key stands in, so there is a reference to quote to
  // staff even for a request without an answer.
  std::string reference = text_of(row, "rovik_id");
  if (reference.empty()) reference = text_of(row, "request_key");
  label(box, "Reservation reference\n" + reference, 9, MUTED);
  const std::string final_action = text_of(row, "final_action");
  if (!final_action.empty()) label(box, "Saved action: " + final_action);
  if (const std::string last = text_of(row, "last_error"); !last.empty()) label(box, last, 11, MUTED);
  label(box, "Ride reference\n" + text_of(row, "ride_id"), 9, MUTED);
  // A packet's copy shows the ride its packet named, never a session of that ride ID.
  std::optional<core::Json> session;
  // The try also covers packet_ride text that does not parse: the session is dropped and the rest
  // of the receipt is still drawn.
  try {
    if (is_packet_row(row)) {
      session = core::parse_json(text_of(row, "packet_ride"));
      (*session)["state"] = "recovery_required";
    } else {
      session = payment_session(row);
    }
  } catch (const std::exception&) {
    session.reset();
  }
  if (const std::optional<double> since = silent_driver_since(row, session))
    label(box,
          "Fare held with no word from your driver's phone since " + local_time_text(*since, true) +
              ". Staff can release it.",
          11, MUTED);
  if (session && session->is_object()) {
    const auto text = [&](const char* key) { return member_text(*session, key); };
    label(box, "Destination: " + text("destination"));
    const std::string outcome = text("state");
    label(box, "Ride outcome: " + state_words(outcome.empty() ? "unknown" : outcome), 11, MUTED);
    if (const std::string reason = text("early_end_reason"); !reason.empty())
      label(box, "Early-end reason: " + reason, 11, MUTED);
    // A session without a fare hands fare_parts() an empty object.
    const core::Json fare = session->contains("fare") ? (*session)["fare"] : core::Json::object();
    label(box, fare_parts(fare), 11, MUTED);
  }
  if (role == "driver" && state == "reported_reserved")
    label(box, "The rider reported this reservation. Payment is confirmed only by the bank response.",
          11, MUTED);
  if (page_ == "payment_review") {
    label(box,
          "Contact staff with the reference first. This check repeats only the original saved "
          "request and action; it does not create a replacement payment.",
          11, MUTED);
    button(box, "I contacted staff - check saved result", [this] { confirm_payment_review(); },
           true);
  } else if (!is_final_payment(state)) {
    // The same test as in recover_payment(), so this button appears exactly for the rows that the
    // press will cancel without sending. Change both together.
    if (role == "rider" && state == "prepared" && integer_of(row, "reserve_attempts") == 0) {
      button(box, "Cancel unsent reservation", [this] { recover_payment(); });
    } else {
      label(box,
            "Retries reuse this reservation and its original request. A confirmed reserve is not "
            "a driver payout.",
            9, MUTED);
      // The action found here only words the button. recover_payment() works it out again on the
      // press, so the decision follows the rows and session of that moment.
      if (const std::optional<std::string> action = payment_action(row)) {
        std::string text = "Confirm " + *action + " for this ride";
        if (*action == "reserve") {
          text = "Check saved reservation";
        } else if (!final_action.empty()) {
          // A row with a saved refund reads "Retry saved refund"; without a saved action it reads
          // "Confirm refund for this ride".
          text = "Retry saved " + *action;
        }
        button(box, text, [this] { recover_payment(); }, true);
      } else {
        label(box, "Return to Rovik to finish or cancel the ride.", 11, MUTED);
      }
    }
  }
  if (role == "rider" && state == "settled")
    button(box, "Tip driver", [this, row] { open_tip(row); }, true);
  button(box, "Open Rovik", [this] { app_.open_phone_app("rovik"); });
}

void BankApp::ride_receipt_page() {
  // Needs ride_selected_ to be set, which content() checks first. The page has no button of its
  // own, as there is no payment to act on.
  const store::Row& row = *ride_selected_;
  const core::Json fare = json_of(row, "fare");
  const tk::Widget box = page_card(6);
  label(box, "Rovik / Settlement pending", 18, INK, true);
  label(box, coins(member_coins(fare, "total")), 23, GREEN, true);
  label(box, (text_of(row, "role") == "driver" ? "Rider: " : "Driver: ") +
                 text_of(row, "peer_name"));
  label(box, "Destination: " + text_of(row, "destination"));
  label(box, "Ride outcome: " + state_words(text_of(row, "outcome")));
  if (const std::string reason = text_of(row, "reason"); !reason.empty())
    label(box, "Early-end reason: " + reason, 11, MUTED);
  label(box, fare_parts(fare), 11, MUTED);
  label(box, "No payment has been confirmed. The quoted fare is recorded for settlement.", 11,
        "#9a4930");
  label(box, "Ride reference\n" + text_of(row, "ride_id"), 9, MUTED);
  label(box, local_time_text(real_of(row, "created_at"), true), 9, MUTED);
}

// ---- Ride tips ----

bool BankApp::open_tip(const store::Row& row) { return open_tip(integer_of(row, "local_id")); }

bool BankApp::open_tip(std::int64_t local_id) {
  if (!available()) return false;
  // Comes before the busy test, so busy_ is judged after an account read has been cancelled; work
  // that still holds it keeps the form closed.
  cancel_account_read();
  if (busy_) return false;
  // The row is read from the ledger again by its id, because the one behind the button may be out
  // of date. With no match it stays empty and the tip is refused below.
  std::optional<store::Row> fresh;
  try {
    for (const store::Row& row : PaymentLedger(*ledger_).records(*identity_)) {
      if (integer_of(row, "local_id") == local_id) fresh = row;
    }
  } catch (const api::WendralError& failure) {
    return refuse(failure.what());
  }
  if (!fresh || text_of(*fresh, "role") != "rider" || text_of(*fresh, "state") != "settled" ||
      text_of(*fresh, "account_steam_id") != identity_->steam_id)
    return refuse("The fare must be confirmed as settled before you can tip.");
  tip_ride_ = fresh;
  // Cleared so that an amount typed for one ride is not carried over to the next.
  tip_amount_.set("");
  open_page("tip");
  return true;
}

bool BankApp::review_tip() {
  if (busy_ || !available() || page_ != "tip" || !tip_ride_) return false;
  // Nothing is sent at this step. The callback builds the request from the ride's rovik_id and the
  // entered amount, and tip_body_ is where confirm_tip() expects to find it.
  return review_amount(
      tip_amount_, "Enter a positive whole coin tip.",
      [this](std::int64_t amount) {
        core::Json body = core::Json::object();
        body["rovik_id"] = text_of(*tip_ride_, "rovik_id");
        body["amount"] = whole(core::Json(amount));
        return body;
      },
      tip_body_, "tip_confirm");
}

bool BankApp::confirm_tip() {
  if (busy_ || !available() || page_ != "tip_confirm" || !tip_body_) return false;
  // The request is saved before it is sent, and without a saved row nothing goes out.
  // recover_feature() then works from the saved id, so a later check repeats this tip under its
  // key and does not create a second one.
  const std::optional<store::Row> row = saved_request(
      [this] { return FeatureLedger(*ledger_).prepare(*identity_, "rovik_tip", *tip_body_); });
  if (!row) return false;
  feature_selected_ = *row;
  // Leaving "tip_confirm" before the launch makes a second press of the button fail the page test
  // at the top.
  page_ = "feature_receipt";
  redraw();
  return recover_feature(*row);
}

void BankApp::tip_content() {
  const tk::Widget box = page_card(5);
  label(box, "Tip your driver", 20, INK, true);
  label(box, "Optional \u00b7 paid separately from the settled fare", 10, MUTED);
  // Without a prepared body the page falls back to the amount form.
  if (page_ == "tip_confirm" && tip_body_) {
    label(box, coins(json_integer((*tip_body_)["amount"]).value_or(0)), 24, GREEN, true);
    label(box, "The server sends this to the driver recorded on your ride.", 10, MUTED);
    button(box, "Confirm tip", [this] { confirm_tip(); }, true);
    return;
  }
  label(box, "Whole coin amount", 10, MUTED);
  entry(box, tip_amount_);
  button(box, "Review tip", [this] { review_tip(); }, true);
}

}  // namespace wendral::bank
