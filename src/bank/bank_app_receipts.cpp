// The bank page's receipts of saved feature requests (and ride tips, which are feature
// requests): their checks with the saved key, the staff review path and clearing a local notice.
#include "bank/bank_app.h"
#include "bank/bank_page_kit.h"
#include "bank/feature_ledger.h"
#include "core/errors.h"

namespace wendral::bank {

using namespace page_kit;

// Shows one saved feature request and carries out what can still be done with it: check it again
// or clear its local notice. feature_receipt() draws three pages from the same selected row, and
// page_ tells it whether to show the receipt, the staff step or the question before clearing. A
// check goes through launch() to FeatureLedger::run() with the saved id. Clearing takes two calls
// of clear_feature_notice(), the second one confirmed on the question page.
void BankApp::open_feature_receipt(const store::Row& row) {
  feature_selected_ = row;
  open_page("feature_receipt");
}

void BankApp::feature_receipt() {
  // Needs a selected row: content() checks feature_selected_ before it calls this.
  const store::Row& row = *feature_selected_;
  const tk::Widget box = page_card(5);
  const std::string id = text_of(row, "id");
  if (page_ == "feature_clear") {
    label(box, "Clear saved notice?", 20, INK, true);
    label(box,
          "This hides the local notice and removes its block. It does not send a request, cancel "
          "a payment or issue a refund. Check your balance and the original outcome first; "
          "clearing is not proof that nothing was charged.",
          10, MUTED);
    label(box, "Saved reference\n" + id, 9, MUTED);
    button(box, "Clear notice", [this] { clear_feature_notice(true); }, true);
    button(box, "Keep notice", [this] { cancel_feature_clear(); });
    return;
  }
  const std::string state = text_of(row, "state");
  label(box, word_title(text_of(row, "kind")), 18, INK, true);
  label(box, word_title(state), 14, GREEN, true);
  label(box, text_of(row, "message"), 10, MUTED);
  const core::Json body = json_of(row, "body");
  if (const auto amount = feature_amount(body)) label(box, coins(*amount), 22, GREEN, true);
  // The id may be text or another JSON value, so a number 42 is shown as "Vehicle 42"; null or an
  // empty string draws no line.
  if (body.is_object() && body.contains("vehicle_id") && !body["vehicle_id"].is_null()) {
    const core::Json& vehicle = body["vehicle_id"];
    const std::string text = vehicle.is_string() ? vehicle.get<std::string>()
                                                 : core::to_json_text(vehicle);
    if (!text.empty()) label(box, "Vehicle " + text);
  }
  const core::Json receipt = json_of(row, "receipt");
  if (receipt.is_object() && receipt.contains("charged")) {
    if (const auto charged = json_integer(receipt["charged"]))
      label(box, "Charged " + coins(*charged));
  }
  label(box, "Original request reference\n" + id, 9, MUTED);
  // A final request gets neither a check nor a clear button, in line with clear_feature_notice(),
  // which also turns final rows away.
  if (is_final(state)) return;
  label(box,
        "Checks reuse the saved request and its key. They can execute the original request if it "
        "never reached the server.",
        9, MUTED);
  if (page_ == "feature_support") {
    label(box,
          "Contact staff with the reference first. Continue only after they have reviewed the "
          "request.",
          10, MUTED);
    // The callback holds its own copy of the row, so the press checks the request that was drawn
    // here, even if the selection has changed since.
    button(box, "I contacted staff - check original request",
           [this, row] { recover_feature(row, true); }, true);
  } else if (state == "review_required" || integer_of(row, "attempts") >= STAFF_ATTEMPTS) {
    // This press sends nothing. It only leads to the staff page, whose button is the one that
    // passes reviewed as true.
    button(box, "Check after staff review", [this] { feature_support(); });
  } else {
    button(box, "Check saved request", [this, row] { recover_feature(row); }, true);
  }
  button(box, "Clear saved notice", [this] { clear_feature_notice(); });
}

void BankApp::feature_support() {
  if (busy_) return;
  page_ = "feature_support";
  redraw();
}

bool BankApp::cancel_feature_clear() {
  if (busy_ || page_ != "feature_clear") return false;
  page_ = "feature_receipt";
  redraw();
  return true;
}

bool BankApp::clear_feature_notice(bool confirmed) {
  if (!feature_selected_ || !available() || busy_ || !on_bank_page()) return false;
  const store::Row row = *feature_selected_;
  if (is_final(text_of(row, "state"))) return false;
  // The unconfirmed call only opens the question page. The page test after it makes a confirmed
  // call from elsewhere return false, so nothing is archived without the question having been
  // shown.
  if (!confirmed) {
    open_page("feature_clear");
    return true;
  }
  if (page_ != "feature_clear") return false;
  const std::string id = text_of(row, "id");
  // When archiving fails, the selection and page_ stay as they are, so the user can try again from
  // the same question. The first two kinds of failure show their own text, the rest a fixed
  // sentence.
  try {
    FeatureLedger(*ledger_).archive(*identity_, id);
  } catch (const api::WendralError& refusal) {
    return refuse(refusal.what());
  } catch (const core::OsError& failure) {
    return refuse(failure.what());
  } catch (const std::exception&) {
    return refuse("Could not clear this local notice. Try again.");
  }
  // The tracking and SOS panels showing this request go back to their lists.
  app_.clear_feature_notice(id);
  // The selection goes only after the archive has succeeded, and page_ changes before redraw(), so
  // the rebuilt page no longer depends on the cleared row.
  feature_selected_.reset();
  page_ = "history";
  error_.clear();
  history();
  redraw();
  return true;
}

bool BankApp::recover_feature(const store::Row& row, bool reviewed) {
  if (!available() || busy_) return false;
  const std::string id = text_of(row, "id");
  // The operation takes the ledger handle, id and flag by value and uses nothing of the page
  // itself. The kind, body and key handed to send() come from the ledger's run(), not from the row
  // on screen.
  return launch(
      "feature_operation",
      [ledger = ledger_, id, reviewed](const BankAccess& access,
                                       const api::PlayerIdentity& identity) -> BankResult {
        return FeatureLedger(*ledger).run(
            identity, id,
            [&](const std::string& kind, const core::Json& body, const std::string& key,
                const std::string& resource) {
              return bank::send(access, identity, kind, body, key, resource);
            },
            reviewed);
      });
}

}  // namespace wendral::bank
