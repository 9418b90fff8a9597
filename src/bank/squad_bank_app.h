// The squad section of the bank page ("Squad" account tab): the squad balance and the player's
// squad permissions, deposits, withdrawals and the owner's minimum withdrawal rank, each saved in
// the squad journal before it is sent, and the receipts of saved squad requests. It owns no thread:
// its reads and sends run on the bank's one worker, whose results the bank hands to `consume`.
// Tk thread only.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "api/player_records.h"
#include "bank/squad_bank_client.h"
#include "bank/squad_bank_history.h"
#include "core/json_text.h"
#include "store/statement.h"
#include "tk/string_var.h"
#include "tk/widgets.h"

namespace wendral::bank {

class BankApp;
struct BankEvent;

// The name of each squad operation.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 3> LABELS = {{
    {"addcoins", "Deposit"},
    {"removecoins", "Withdraw"},
    {"setrank", "Permissions"},
}};
// The title of a saved squad request by journal state.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 7> SQUAD_TITLES = {{
    {"prepared", "Saved; not sent"},
    {"submitting", "Awaiting receipt"},
    {"unknown", "Outcome unknown"},
    {"pending", "Awaiting confirmation"},
    {"review_required", "Staff review needed"},
    {"completed", "Completed"},
    {"rejected", "Rejected"},
}};

inline constexpr double PERMISSION_MAX_AGE = 30.0;  // seconds since the last permission read
inline constexpr double SQUAD_REFRESH_SECONDS = 20.0;

// Every squad control's permission: the three operations, and the reason when any is closed.
struct SquadAccess {
  bool addcoins = false;
  bool removecoins = false;
  bool setrank = false;
  std::string reason;
  bool operator==(const SquadAccess&) const = default;
};

// What a full squad read returns.
struct SquadRead {
  SquadBalance balance;
  std::vector<core::Json> history;
};

class SquadBankApp {
 public:
  explicit SquadBankApp(BankApp& bank);

  // ---- Membership and permissions ----
  bool navigation_available();
  const api::PlayerRecord* membership() const;
  SquadAccess access_state() const;
  bool allowed(std::string_view operation) const;

  // ---- State and refresh ----
  void reset();
  SquadLedger ledger() const;
  void load_records();
  bool open();
  bool refresh();
  void poll();
  // `result`: a SquadRead, a SquadBalance, a journal row, or {"retry_after": seconds}.
  void consume(const std::string& kind, const BankEvent& event);

  // ---- Operations ----
  bool review(std::string_view operation);
  bool confirm();
  bool recover(bool support_check = false);
  void abandon();
  void receipt(const store::Row& row);
  void back();
  void support_review();
  bool support_confirm();

  // ---- Screens ----
  void build(const tk::Widget& body);
  void update_buttons();
  std::string description(std::string_view operation, const core::Json& body) const;

  // ---- State ----
  const std::string& page() const noexcept { return page_; }
  const std::optional<SquadBalance>& balance() const noexcept { return balance_; }
  const std::vector<core::Json>& history() const noexcept { return history_; }
  const std::vector<store::Row>& records() const noexcept { return records_; }
  const std::optional<store::Row>& selected() const noexcept { return selected_; }
  const std::optional<std::tuple<std::string, core::Json, std::int64_t>>& confirmation()
      const noexcept {
    return confirmation_;
  }
  double checked_at() const noexcept { return checked_at_; }
  double next_refresh_at() const noexcept { return next_refresh_at_; }
  int refresh_failures() const noexcept { return refresh_failures_; }
  const std::optional<std::string>& navigation_squad_id() const noexcept {
    return navigation_squad_id_;
  }
  const tk::StringVar& amount() const noexcept { return amount_; }
  const tk::StringVar& withdraw_amount() const noexcept { return withdraw_amount_; }
  const tk::StringVar& recipient() const noexcept { return recipient_; }
  const tk::StringVar& rank() const noexcept { return rank_; }
  const tk::StringVar& access_hint() const noexcept { return access_hint_; }
  const tk::StringVar& balance_value() const noexcept { return balance_value_; }
  const tk::StringVar& permission_caption() const noexcept { return permission_caption_; }

 private:
  void update_balance_labels();
  // The balance line's font: the largest that keeps its text on one line, as the personal
  // balance's (BankApp::fitted_size).
  void fit_balance();
  tk::Widget button(const tk::Widget& parent, const std::string& text,
                    std::function<void()> command, std::string_view operation = {});
  tk::Widget entry(const tk::Widget& parent, const tk::StringVar& variable);
  void overview(const tk::Widget& body);
  void confirm_page(const tk::Widget& body);
  void receipt_page(const tk::Widget& body);
  double monotonic() const;

  BankApp& bank_;
  std::optional<SquadBalance> balance_;
  std::vector<core::Json> history_;
  std::vector<store::Row> records_;
  std::optional<store::Row> selected_;
  std::string page_ = "overview";
  std::optional<std::tuple<std::string, core::Json, std::int64_t>> confirmation_;
  double checked_at_ = 0.0;
  std::optional<std::string> navigation_squad_id_;
  // The last squad ID text of the player record's hint, and what it parsed to.
  std::optional<std::string> navigation_hint_;
  std::optional<std::string> navigation_hint_id_;
  double next_refresh_at_ = 0.0;
  int refresh_failures_ = 0;
  std::vector<std::pair<tk::Widget, std::string>> controls_;
  std::optional<tk::Widget> balance_label_;  // the overview's, while it is drawn

  tk::StringVar amount_;
  tk::StringVar withdraw_amount_;
  tk::StringVar recipient_;
  tk::StringVar rank_;
  tk::StringVar access_hint_;
  tk::StringVar balance_value_;
  tk::StringVar balance_caption_;
  tk::StringVar permission_caption_;
  tk::StringVar pending_caption_;
};

}  // namespace wendral::bank
