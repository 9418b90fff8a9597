// The phone's bank page ("bank", Coffra): the balance and account number, personal transfers
// with their receipts, one history of every money journal of the banking store, the receipts of
// saved feature requests and ride payments, ride tips, and the checks that repeat a saved request with its saved key. One
// worker at a time runs the network and journal work; its single result is applied on the Tk
// thread by `poll`, and only while it belongs to the current generation. Tk thread only.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "api/account_identity.h"
#include "bank/bank_client.h"
#include "bank/bank_history.h"
#include "bank/squad_bank_app.h"
#include "core/clock.h"
#include "core/mailbox.h"
#include "host/app_activity.h"
#include "host/host.h"
#include "host/phone_app.h"
#include "store/statement.h"
#include "tk/string_var.h"
#include "tk/widgets.h"

namespace wendral::bank {

inline constexpr const char* BG = "#eaf0ec";
inline constexpr const char* CARD = "#ffffff";
inline constexpr const char* INK = "#132d24";
inline constexpr const char* MUTED = "#60766c";
inline constexpr const char* GREEN = "#187653";
inline constexpr const char* ON_GREEN = "#ffffff";  // the label of a primary button

// Receipt titles by journal state: (state, title).
using ReceiptTitles = std::array<std::pair<std::string_view, std::string_view>, 7>;

// Receipt titles of a personal transfer by journal state.
inline constexpr ReceiptTitles TITLES = {{
    {"prepared", "Saved before sending"},
    {"submitting", "Awaiting a receipt"},
    {"unknown", "Outcome unknown"},
    {"pending", "Awaiting confirmation"},
    {"completed", "Transfer completed"},
    {"rejected", "Transfer rejected"},
    {"review_required", "Staff review needed"},
}};

// The title of `state` in `titles`; "Outcome unknown" for a state the table lacks.
std::string_view receipt_title(const ReceiptTitles& titles, std::string_view state);
// The title of a transfer in `state`; "Outcome unknown" for a state the table lacks.
std::string_view transfer_title(std::string_view state);
// "review_required" -> "Review Required": "_" as spaces, each word capitalised, the rest lower.
std::string word_title(std::string_view text);
// Local time of `seconds` since the epoch with English month names whatever the locale:
// "Mar 05, 2026 14:02" with `with_year`, else "Mar 05 · 14:02".
std::string local_time_text(double seconds, bool with_year);

// What a worker produced: a balance card, a journal row, a squad read, or a mapping.
using BankResult = std::variant<BankCard, store::Row, core::Json, SquadBalance, SquadRead>;

struct BankEvent {
  std::uint64_t generation = 0;
  std::string kind;
  std::optional<BankResult> result;
  std::string error;  // empty on success
};

// One line of the history: the row's time, its two-line text, and which list and row it opens.
struct ActivityEntry {
  double created_at = 0.0;
  std::string text;
  std::string source;  // "ride_payment", "ride", "transfer" or "feature"
  std::size_t index = 0;
  bool operator==(const ActivityEntry&) const = default;
};

// A coin amount as the user typed it (blanks already stripped): one to ten ASCII digits, so that
// it always fits; none for anything else.
std::optional<std::int64_t> typed_coins(std::string_view typed);

struct BankAppOptions {
  // False: the offline preview; no worker ever starts.
  bool enabled = true;
  // The banking store; the host's own ledger when none, else one of the app's own. Every worker
  // shares it.
  std::shared_ptr<BankLedger> ledger = nullptr;
  // Pixel width of `text` in the bold balance font of `size` points (tests inject one).
  std::function<int(int size, std::string_view text)> measure = nullptr;
  // Wall-clock and monotonic time of the squad section's freshness rules and schedule.
  const core::Clock* clock = nullptr;
};

class BankApp : public host::PhoneApp {
 public:
  explicit BankApp(host::Host& host, BankAppOptions options = {});
  ~BankApp() override;

  // ---- The phone-app contract ----
  void set_identity(const std::optional<api::PlayerIdentity>& identity) override;
  void on_open(std::string_view page) override;
  bool poll() override;
  bool show(const tk::Canvas& canvas, int width, int height) override;
  void hide() override;
  // Always handled: a step inside the bank, or the home screen from the overview.
  bool back() override;
  void close() override;

  // ---- Controller ----
  bool available() const;
  // Starts the one worker; false (nothing changes) while busy or unavailable.
  bool start(const std::string& kind, std::function<BankResult()> work);
  bool refresh();
  // The status line and the enabled state of every control.
  void status();
  // Reloads the journal lists; false (with `error` set) when a journal could not be read.
  bool history();
  // The history's entries, newest first (equal times keep journal order).
  std::vector<ActivityEntry> activity_entries() const;

  // ---- Navigation ----
  bool select_account(std::string_view account);
  bool select_section(std::string_view section);
  void redraw();

  // ---- Overview, transfers, receipts ----
  void copy_account();
  bool review();
  bool confirm();
  bool send(const store::Row& row, bool support_check = false);
  void open_receipt(const store::Row& row);
  bool recover();
  void review_support_check();
  bool confirm_support_check();
  // Sets the status line's error (the ride app's refusals arrive this way).
  void show_error(std::string_view text);

  // ---- Feature receipts ----
  void open_feature_receipt(const store::Row& row);
  void feature_support();
  bool cancel_feature_clear();
  bool clear_feature_notice(bool confirmed = false);
  bool recover_feature(const store::Row& row, bool reviewed = false);

  // ---- Ride payments, trip receipts and tips ----
  void open_payment_receipt(const store::Row& row);
  // The receipt of the account's ride payment `local_id` (the ride app's way in); false while the
  // bank is off or the row is not in the history.
  bool open_payment_receipt(std::int64_t local_id);
  void open_ride_receipt(const store::Row& row);
  // "reserve", "settle" or "refund", none while the ride's outcome cannot decide it.
  std::optional<std::string> payment_action(const store::Row& row) const;
  // The saved session of a ride payment's ride, for the account that saved the row.
  std::optional<core::Json> payment_session(const store::Row& row) const;
  // Since when a rider's reserved fare has heard nothing of its driver's phone (its ride's
  // `session`), once that has lasted the bound (its receipt then goes to staff); none before and
  // for other rows.
  std::optional<double> silent_driver_since(const store::Row& row,
                                            const std::optional<core::Json>& session) const;
  // Checks or cancels the selected ride payment; true when a worker started or an unsent
  // reservation was cancelled.
  bool recover_payment(bool support_check = false);
  bool confirm_payment_review();
  // The tip page of a settled rider payment, read afresh from the journal.
  bool open_tip(const store::Row& row);
  bool open_tip(std::int64_t local_id);
  bool review_tip();
  bool confirm_tip();

  // ---- State ----
  bool enabled() const noexcept { return enabled_; }
  const std::optional<api::PlayerIdentity>& identity() const noexcept { return identity_; }
  const std::optional<BankCard>& balance() const noexcept { return balance_; }
  const std::string& page() const noexcept { return page_; }
  const std::optional<store::Row>& selected() const noexcept { return selected_; }
  const std::optional<store::Row>& feature_selected() const noexcept { return feature_selected_; }
  const std::optional<core::Json>& confirm_body() const noexcept { return confirm_body_; }
  const std::string& error() const noexcept { return error_; }
  const std::optional<std::string>& busy() const noexcept { return busy_; }
  std::uint64_t generation() const noexcept { return generation_; }
  bool visible() const noexcept { return visible_; }
  bool attempted() const noexcept { return attempted_; }
  bool access_verified() const noexcept { return access_verified_; }
  const std::vector<store::Row>& records() const noexcept { return records_; }
  const std::vector<store::Row>& operations() const noexcept { return operations_; }
  const std::vector<store::Row>& rides() const noexcept { return rides_; }
  const std::vector<store::Row>& ride_payments() const noexcept { return ride_payments_; }
  const std::optional<store::Row>& payment_selected() const noexcept { return payment_selected_; }
  const std::optional<store::Row>& ride_selected() const noexcept { return ride_selected_; }
  const std::optional<store::Row>& tip_ride() const noexcept { return tip_ride_; }
  const std::optional<core::Json>& tip_body() const noexcept { return tip_body_; }
  const tk::StringVar& tip_amount() const noexcept { return tip_amount_; }
  BankLedger& ledger() const noexcept { return *ledger_; }
  // The text variables of the screen.
  const tk::StringVar& status_text() const noexcept { return status_; }
  const tk::StringVar& balance_text() const noexcept { return balance_text_; }
  const tk::StringVar& id_text() const noexcept { return id_text_; }
  const tk::StringVar& recipient() const noexcept { return recipient_; }
  const tk::StringVar& amount() const noexcept { return amount_; }
  const tk::StringVar& account_status() const noexcept { return account_status_; }
  // The balance line's fitted font size, none before the overview was drawn.
  std::optional<int> balance_size() const noexcept { return balance_size_; }
  // What the phone's busy cover reads.
  host::AppActivity activity() const;
  SquadBankApp& squad() noexcept { return *squad_; }
  const core::Clock& clock() const;

 private:
  // The squad section shares this page's worker, screen and state.
  friend class SquadBankApp;

  // What a request's worker runs, given the account's access and identity as they were at launch.
  using RequestWork =
      std::function<BankResult(const BankAccess& access, const api::PlayerIdentity& identity)>;

  // Starts `work` as the one worker (see `start`) for the signed-in account.
  bool launch(const std::string& kind, RequestWork work);
  // A request's row is back: the lists are read again and `page` shows the row in `selected`.
  void show_result(const store::Row* row, std::optional<store::Row>& selected, std::string page);
  // Sets the status line's error; always false, what a refused action returns.
  bool refuse(std::string_view text);
  // Shows `page` with a clear status line.
  void open_page(std::string page);
  // Builds `body` from the coin amount typed into `typed` and opens `page`, its review; false
  // with the refusal (`invalid` for an amount that is none) on the status line.
  bool review_amount(const tk::StringVar& typed, const char* invalid,
                     const std::function<core::Json(std::int64_t)>& build,
                     std::optional<core::Json>& body, std::string page);
  // The row `prepare` saved; none, with its refusal on the status line, when it refused or, with
  // `failed`, when it could not save for any other reason (without, that error passes).
  std::optional<store::Row> saved_request(const std::function<store::Row()>& prepare,
                                          const char* failed = nullptr);

  bool account_read() const;
  void cancel_account_read();
  void update_account_tabs();
  void apply(BankEvent& event);
  void reselect_transfer();
  void fit_balance();
  // The largest size from 24 down to 9 at which `text` in bold, as the phone's text size shows
  // it, is at most `limit` pixels wide; 9 when none is (the label then wraps it at a blank).
  int fitted_size(std::string_view text, int limit) const;
  bool on_bank_page() const;

  // Screen parts.
  void content();
  void account_summary();
  void transfer_form();
  void confirm_page();
  void receipt_page();
  void support_page();
  void activity_page();
  void feature_receipt();
  void payment_receipt_page();
  void ride_receipt_page();
  void tip_content();
  tk::Widget label(const tk::Widget& parent, const std::string& text, int size = 11,
                   const std::string& color = INK, bool bold = false,
                   const tk::StringVar* variable = nullptr);
  tk::Widget button(const tk::Widget& parent, const std::string& text,
                    std::function<void()> command, bool primary = false);
  tk::Widget card(const tk::Widget& parent);
  // A card across the page's body with `pady` above and below it.
  tk::Widget page_card(const tk::Arg& pady);
  // Column `column` of a row of equal tabs; `look` is its text, padding, font and colours.
  tk::Widget tab(const tk::Widget& row, std::size_t column, const char* uniform,
                 std::string_view name, const tk::Args& look, std::function<void()> command,
                 const tk::Arg& padx);
  tk::Widget entry(const tk::Widget& parent, const tk::StringVar& variable);
  void bind_wheel(const tk::Widget& widget);
  tk::Flow wheel(const tk::Event& event);
  int wrap_length() const;

  host::Host& app_;
  bool enabled_;
  core::Json config_;
  std::shared_ptr<BankLedger> ledger_;
  std::function<int(int, std::string_view)> measure_;
  std::optional<api::PlayerIdentity> identity_;
  std::optional<BankCard> balance_;
  std::vector<store::Row> operations_;
  std::vector<store::Row> records_;
  bool history_read_ = true;  // the last reload of the four lists read every journal
  std::string page_ = "overview";
  std::optional<store::Row> selected_;
  std::optional<store::Row> feature_selected_;
  std::vector<store::Row> rides_;
  std::vector<store::Row> ride_payments_;
  std::optional<store::Row> payment_selected_;
  std::optional<store::Row> ride_selected_;
  std::optional<store::Row> tip_ride_;
  std::optional<core::Json> tip_body_;
  std::optional<core::Json> confirm_body_;
  std::string error_;
  std::optional<std::string> busy_;
  std::uint64_t generation_ = 0;
  std::shared_ptr<core::UnboundedQueue<BankEvent>> events_ =
      std::make_shared<core::UnboundedQueue<BankEvent>>();
  bool closed_ = false;
  bool visible_ = false;
  bool attempted_ = false;
  bool access_verified_ = false;

  // The screen.
  struct Key {
    int width = 0;
    int height = 0;
    std::string page;
    std::optional<std::int64_t> selection;
    bool operator==(const Key&) const = default;
  };
  std::optional<tk::Widget> frame_;
  std::optional<tk::Canvas> canvas_;
  std::optional<tk::ItemId> window_;
  std::optional<Key> key_;
  int width_ = 0;
  int height_ = 0;
  std::optional<tk::Widget> status_label_;
  // The status line shows status_ through it.
  std::optional<tk::VarTrace> status_trace_;
  std::optional<tk::Widget> content_holder_;
  std::optional<tk::Canvas> scroller_;
  std::optional<tk::Widget> body_;
  std::optional<tk::Widget> balance_label_;
  std::optional<tk::Widget> copy_account_button_;
  std::optional<int> balance_size_;
  std::vector<tk::Widget> buttons_;
  std::vector<std::pair<std::string, tk::Widget>> account_tabs_;
  std::vector<std::pair<std::string, tk::Widget>> personal_tabs_;

  tk::StringVar recipient_;
  tk::StringVar amount_;
  tk::StringVar status_;
  tk::StringVar account_status_;
  tk::StringVar balance_text_;
  tk::StringVar id_text_;
  tk::StringVar tip_amount_;
  const core::Clock* clock_;
  // Built last: it reads the host and the account of this page.
  std::unique_ptr<SquadBankApp> squad_;
};

}  // namespace wendral::bank
