// The bank page's history: one list of every money journal of the store, newest first, and the
// page that opens each row's receipt.
#include <algorithm>
#include <set>

#include "bank/bank_app.h"
#include "bank/bank_page_kit.h"
#include "bank/feature_ledger.h"
#include "bank/rovik_payment_flow.h"
#include "bank/rovik_receipts.h"

namespace wendral::bank {

using namespace page_kit;

namespace {

constexpr const char* HISTORY_FAILED =
    "Could not read bank activity. Transfers are paused until history is available.";

}  // namespace

bool BankApp::history() {
  operations_.clear();
  records_.clear();
  rides_.clear();
  ride_payments_.clear();
  history_read_ = true;
  if (!identity_ || !enabled_) return true;
  try {
    records_ = ledger_->records(*identity_);
    for (store::Row& row : FeatureLedger(*ledger_).records(*identity_)) {
      // The SOS alert setting is no money request; the bank never lists it.
      if (text_of(row, "kind") != "sos_preferences") operations_.push_back(std::move(row));
    }
    rides_ = RideReceipts(*ledger_).records(*identity_);
    ride_payments_ = PaymentLedger(*ledger_).records(*identity_);
  } catch (const std::exception&) {
    history_read_ = false;
    error_ = ledger_->damaged_text(*identity_).value_or(HISTORY_FAILED);
    return false;
  }
  // A ride with a payment row is listed once, by that row. A ride is its ID and its rider, and a
  // packet's copy is no ride's row: neither hides the trip receipt of another rider's ride.
  std::set<RideKey> paid;
  for (const store::Row& row : ride_payments_) {
    if (!is_packet_row(row)) paid.insert({text_of(row, "ride_id"), rider_handle(row)});
  }
  std::erase_if(rides_, [&](const store::Row& row) {
    return paid.contains({text_of(row, "ride_id"), text_of(row, "rider")});
  });
  return true;
}

std::vector<ActivityEntry> BankApp::activity_entries() const {
  std::vector<ActivityEntry> entries;
  for (std::size_t i = 0; i < ride_payments_.size(); ++i) {
    const store::Row& row = ride_payments_[i];
    const std::string title(ride_title(text_of(row, "state")).value_or("Unconfirmed"));
    entries.push_back({real_of(row, "created_at"),
                       "Rovik / " + title + "\n" + coins(integer_of(row, "amount")), "ride_payment",
                       i});
  }
  for (std::size_t i = 0; i < rides_.size(); ++i) {
    const store::Row& row = rides_[i];
    const std::int64_t total = member_coins(json_of(row, "fare"), "total");
    entries.push_back({real_of(row, "created_at"),
                       "Rovik / Settlement pending\n" + coins(total) + " / " +
                           state_words(text_of(row, "outcome")),
                       "ride", i});
  }
  for (std::size_t i = 0; i < records_.size(); ++i) {
    const store::Row& row = records_[i];
    const core::Json body = json_of(row, "request_body");
    std::string text = std::string(transfer_title(text_of(row, "local_state"))) + "\n";
    text += coins(member_coins(body, "amount")) + " to ..." + last_six(recipient_text(body));
    entries.push_back({real_of(row, "created_at"), text, "transfer", i});
  }
  for (std::size_t i = 0; i < operations_.size(); ++i) {
    const store::Row& row = operations_[i];
    std::string text = word_title(text_of(row, "kind")) + " / " + state_words(text_of(row, "state"));
    if (const auto amount = feature_amount(json_of(row, "body"))) text += "\n" + coins(*amount);
    entries.push_back({real_of(row, "created_at"), text, "feature", i});
  }
  std::stable_sort(entries.begin(), entries.end(), [](const ActivityEntry& a, const ActivityEntry& b) {
    return a.created_at > b.created_at;
  });
  return entries;
}

void BankApp::activity_page() {
  const tk::Widget box = page_card(5);
  label(box, "Transaction history", 20, INK, true);
  if (records_.empty() && operations_.empty() && rides_.empty() && ride_payments_.empty()) {
    // A history that did not read is no empty one: the status line says why.
    if (history_read_) label(box, "No saved transactions.", 11, MUTED);
    return;
  }
  for (const ActivityEntry& entry : activity_entries()) {
    const std::string text = entry.text + "\n" + local_time_text(entry.created_at, false);
    if (entry.source == "ride_payment") {
      button(box, text,
             [this, row = ride_payments_[entry.index]] { open_payment_receipt(row); });
    } else if (entry.source == "ride") {
      button(box, text, [this, row = rides_[entry.index]] { open_ride_receipt(row); });
    } else if (entry.source == "transfer") {
      button(box, text, [this, row = records_[entry.index]] { open_receipt(row); });
    } else {
      button(box, text, [this, row = operations_[entry.index]] { open_feature_receipt(row); });
    }
  }
}

}  // namespace wendral::bank
