// The bank page's controller: the one worker and its results, the status line, the account and
// section switches, and the texts the other files of the page share.
#include "bank/bank_app.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <ctime>

#include "bank/bank_page_kit.h"
#include "bank/rovik_payment_history.h"
#include "core/errors.h"
#include "core/json_values.h"
#include "core/numbers.h"
#include "core/unicode_text.h"
#include "core/worker.h"
#include "store/store_error.h"
#include "tk/fonts.h"

namespace wendral::bank {
namespace {

using namespace page_kit;

constexpr const char* WORKER_FAILED = "Bank unavailable. The saved transfer, if any, has been retained.";

constexpr std::array<std::string_view, 12> MONTHS{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

}  // namespace

std::optional<std::int64_t> typed_coins(std::string_view typed) {
  // Digits only: a sign, a space or a decimal point gives no amount instead of a partly read one.
  // Ten digits cap the value at 9,999,999,999, far inside 64 bits, so the from_chars result needs
  // no check. "0" and "007" pass as 0 and 7; a minimum is the caller's business.
  if (typed.empty() || typed.size() > 10 ||
      !std::all_of(typed.begin(), typed.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  std::int64_t amount = 0;
  std::from_chars(typed.data(), typed.data() + typed.size(), amount);
  return amount;
}

std::string_view receipt_title(const ReceiptTitles& titles, std::string_view state) {
  for (const auto& [key, title] : titles) {
    if (key == state) return title;
  }
  return "Outcome unknown";
}

std::string_view transfer_title(std::string_view state) { return receipt_title(TITLES, state); }

std::string word_title(std::string_view text) {
  std::string result(text);
  bool start = true;
  for (char& c : result) {
    // Underscores turn into spaces first, so both separators begin a new word: "squad_BANK read"
    // gives "Squad Bank Read". Any other character ends the word start, so "3rd" keeps its small
    // r. Only ASCII letters change; the bytes of longer UTF-8 characters pass through.
    if (c == '_') c = ' ';
    if (c == ' ') {
      start = true;
      continue;
    }
    if (start && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (!start && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    start = false;
  }
  return result;
}

std::string local_time_text(double seconds, bool with_year) {
  if (!std::isfinite(seconds)) return {};
  // A plain cast rounds towards zero and would turn -0.5 into 0; floor gives -1, the second in
  // which that moment lies.
  const auto whole = static_cast<std::time_t>(std::floor(seconds));
  std::tm fields{};
#ifdef _WIN32
  // The Windows function takes the result first and returns an error number, the POSIX one takes
  // it last and returns a pointer, hence the two opposite failure tests.
  if (localtime_s(&fields, &whole) != 0) return {};
#else
  if (localtime_r(&whole, &fields) == nullptr) return {};
#endif
  // Built by hand: strftime's month names follow the process locale.
  std::string text = std::string(MONTHS[static_cast<std::size_t>(fields.tm_mon)]) + " " +
                     core::zero_padded(fields.tm_mday, 2);
  if (with_year) {
    text += ", " + core::zero_padded(fields.tm_year + 1900, 4) + " ";
  } else {
    text += " \u00b7 ";
  }
  return text + core::zero_padded(fields.tm_hour, 2) + ":" + core::zero_padded(fields.tm_min, 2);
}

// ---- Controller ----

BankApp::BankApp(host::Host& host, BankAppOptions options)
    : app_(host),
      enabled_(options.enabled),
      measure_(std::move(options.measure)),
      recipient_(host.interp(), "", "wendral_bank_recipient"),
      amount_(host.interp(), "", "wendral_bank_amount"),
      status_(host.interp(), "", "wendral_bank_status"),
      account_status_(host.interp(), "Refresh to load your account number.",
                      "wendral_bank_account_status"),
      balance_text_(host.interp(), "Balance unavailable", "wendral_bank_balance"),
      id_text_(host.interp(), "Your bank account", "wendral_bank_id"),
      tip_amount_(host.interp(), "", "wendral_bank_tip_amount"),
      clock_(options.clock) {
  config_ = core::json_object_member(host.config(), "live_feed");
  ledger_ = options.ledger != nullptr ? std::move(options.ledger) : host.bank_ledger();
  if (ledger_ == nullptr) ledger_ = std::make_shared<BankLedger>();
  if (!measure_) {
    // Holds a reference to the interpreter, so the host has to outlive this object.
    measure_ = [&interp = host.interp()](int size, std::string_view text) {
      return tk::font_measure(interp, font(interp, size, true), text);
    };
  }
  // Made last: it is handed *this while the constructor still runs, and by now the config, the
  // ledger and the measuring function are in place.
  squad_ = std::make_unique<SquadBankApp>(*this);
}

const core::Clock& BankApp::clock() const { return clock_ ? *clock_ : core::system_clock(); }

BankApp::~BankApp() {
  closed_ = true;
  hide();
}

bool BankApp::available() const {
  return enabled_ && identity_.has_value() && !closed_ && !app_.closed() && app_.map_available() &&
         !app_.phone_boot_active();
}

bool BankApp::on_bank_page() const { return app_.phone_app() == "bank"; }

bool BankApp::account_read() const {
  // These kinds may be abandoned half-way: the tabs stay usable during them and
  // cancel_account_read() drops them. A kind that sends something, such as "transfer", must stay
  // off this list, or a change of tab would discard its outcome. The answer is also true when
  // nothing runs.
  return !busy_ || *busy_ == "balance" || *busy_ == "squad_read" || *busy_ == "squad_background";
}

bool BankApp::start(const std::string& kind, std::function<BankResult()> work) {
  if (busy_ || !available()) return false;
  ++generation_;
  busy_ = kind;
  error_.clear();
  // The thread captures copies and not this, so the page can go away while it works. The event
  // queue is its one way back, and poll() empties it.
  core::start_thread("wendral-bank-" + kind, [events = events_, generation = generation_, kind,
                                              work = std::move(work)] {
    BankEvent event{generation, kind, std::nullopt, ""};
    // An exception leaving a thread would end the program, so the last handler takes everything. A
    // failed "squad_background" with a WendralError carries both an error and a result, the
    // waiting time, with 0 when none was given; other failures carry the text alone.
    try {
      event.result = work();
    } catch (const api::WendralError& error) {
      event.error = error.what();
      if (kind == "squad_background")
        event.result = core::Json{{"retry_after", error.retry_after().value_or(0.0)}};
    } catch (...) {
      event.error = kind == "squad_background"
                        ? "Could not refresh squad bank permissions. Retrying automatically."
                        : WORKER_FAILED;
    }
    events->push(std::move(event));
  });
  status();
  return true;
}

bool BankApp::launch(const std::string& kind, RequestWork work) {
  if (!available()) return false;
  const BankAccess access{config_, app_.credential_reader()};
  // Identity and access are copied before the thread starts, so a request begun for one account
  // keeps that account even if set_identity() runs meanwhile.
  return start(kind, [access, identity = *identity_, work = std::move(work)] {
    return work(access, identity);
  });
}

bool BankApp::refresh() {
  if (busy_ || !available()) return false;
  balance_.reset();
  balance_text_.set("Refreshing balance...");
  return launch("balance", [](const BankAccess& access, const api::PlayerIdentity& identity) {
    return BankResult(fetch_bank(access, identity));
  });
}

void BankApp::set_identity(const std::optional<api::PlayerIdentity>& identity) {
  if (identity == identity_) return;
  hide();
  identity_ = identity;
  balance_.reset();
  squad_->reset();
  // A worker of the old account cannot be stopped, only outdated. If it started as generation 4,
  // this makes 5 and the next request 6, so poll() drops its event. Clearing busy_ lets the new
  // account start without waiting for it.
  ++generation_;
  busy_.reset();
  page_ = "overview";
  selected_.reset();
  confirm_body_.reset();
  feature_selected_.reset();
  payment_selected_.reset();
  ride_selected_.reset();
  tip_ride_.reset();
  tip_body_.reset();
  tip_amount_.set("");
  attempted_ = false;
  access_verified_ = false;
  recipient_.set("");
  amount_.set("");
  balance_text_.set("Balance unavailable");
  id_text_.set("Your bank account");
  history();
}

void BankApp::on_open(std::string_view /*page*/) {
  if (page_ == "squad") {
    // The squad page is resumed only while its navigation is still available; otherwise the
    // overview takes over and the transfer records and balance are read again.
    if (squad_->navigation_available()) {
      squad_->open();
      return;
    }
    page_ = "overview";
  }
  if (!history()) return;
  reselect_transfer();
  attempted_ = true;
  refresh();
}

void BankApp::reselect_transfer() {
  if (!selected_) return;
  const std::int64_t id = integer_of(*selected_, "local_id");
  for (const store::Row& row : records_) {
    // Matching by local_id swaps the selected copy for the current row. If the row is no longer
    // listed, the old copy stays selected.
    if (integer_of(row, "local_id") == id) {
      selected_ = row;
      return;
    }
  }
}

bool BankApp::poll() {
  // Keeps the squad section's record of the player's squad current on every tick.
  squad_->navigation_available();
  bool changed = false;
  // An event of this generation is queued only while its request keeps the app busy.
  while (std::optional<BankEvent> event = busy_ ? events_->try_pop() : std::nullopt) {
    if (closed_ || event->generation != generation_) continue;
    changed = true;
    // Cleared before apply(), which may call refresh() at once, and refresh() declines while busy_
    // is set. If one starts there, the loop goes on with the new generation until the queue is
    // empty.
    busy_.reset();
    error_ = event->error;
    apply(*event);
  }
  if (visible_) {
    update_account_tabs();
    if (page_ == "squad") {
      squad_->update_buttons();
      squad_->poll();  // the automatic permission read runs only while the squad page shows
    }
  }
  return changed;
}

void BankApp::apply(BankEvent& event) {
  const store::Row* row =
      event.result ? std::get_if<store::Row>(&*event.result) : static_cast<const store::Row*>(nullptr);
  if (event.kind == "balance") {
    const BankCard* card = event.result && event.error.empty()
                               ? std::get_if<BankCard>(&*event.result)
                               : static_cast<const BankCard*>(nullptr);
    if (card != nullptr) {
      balance_ = *card;
    } else {
      balance_.reset();
    }
    access_verified_ = balance_.has_value();
    balance_text_.set(balance_ ? core::group_digits(balance_->coins) : "Balance unavailable");
    fit_balance();
    id_text_.set(balance_ && balance_->account_number ? "Account " + *balance_->account_number
                                                      : "Account number unavailable");
    status();
  } else if (event.kind == "feature_operation") {
    show_result(row, feature_selected_, "feature_receipt");
    if (row != nullptr && text_of(*row, "state") == "completed") refresh();
  } else if (event.kind == "rovik_payment") {
    // A settle's final fare ends the driven trip as it ends on the rider's phone, on both
    // phones' receipts.
    if (row != nullptr && identity_) {
      try {
        PaymentLedger(*ledger_).end_trip_as_fare(*identity_, *row);
      } catch (const std::exception&) {
        // The trip's records only: the money is the row's, and the ride app ends its trip too.
      } catch (const store::StoreError&) {
        // Likewise.
      }
    }
    show_result(row, payment_selected_, "payment_receipt");
    const std::string state = row != nullptr ? text_of(*row, "state") : "";
    // Only these three states lead to a new balance read. It comes after show_result(), so the
    // receipt is already the current page when the request starts.
    if (state == "reserved" || state == "settled" || state == "refunded") refresh();
  } else if (event.kind.starts_with("squad_")) {
    squad_->consume(event.kind, event);
  } else {
    // The records are reloaded before the selection is settled: a returned row becomes the
    // selection, while a failure without one makes reselect_transfer() search the reloaded list.
    history();
    if (row != nullptr) {
      selected_ = *row;
    } else {
      reselect_transfer();
    }
    redraw();
    if (row != nullptr && text_of(*row, "local_state") == "completed") refresh();
  }
}

void BankApp::show_result(const store::Row* row, std::optional<store::Row>& selected,
                          std::string page) {
  history();
  if (row != nullptr) selected = *row;
  page_ = std::move(page);
  redraw();
}

void BankApp::status() {
  std::string message;
  // The first match wins, so an error hides the progress text until start() or a page change
  // clears it. The background squad read shows no progress text.
  if (!error_.empty()) {
    message = error_;
  } else if (busy_ && (*busy_ == "transfer" || *busy_ == "squad_mutation" ||
                       *busy_ == "rovik_payment")) {
    message = "Sending saved request...";
  } else if (busy_ && *busy_ != "squad_background") {
    message = "Refreshing balance...";
  } else if (!enabled_) {
    message = "Offline preview";
  } else if (!identity_) {
    message = "Waiting for your linked account";
  }
  if (status_.get() != message) status_.set(message);
  if (status_label_ && status_label_->exists()) {
    // Tk reports an empty manager for a widget that is not packed. An empty label is unpacked so
    // it takes up no room, and returns in front of the content holder to keep its place.
    const bool managed =
        !tk::winfo(app_.interp(), "manager", status_label_->path()).to_string().empty();
    if (!message.empty() && !managed && content_holder_) {
      tk::pack(*status_label_, {"-fill", "x", "-before", content_holder_->path()});
    } else if (message.empty() && managed) {
      app_.interp().call({"pack", "forget", status_label_->path()});
    }
  }
  // Buttons and tabs follow different rules. During "balance" the buttons are disabled but the
  // tabs work; during "transfer" both are disabled; during "squad_background" both work, though
  // the copy button waits for any request.
  const std::string state = busy_ && *busy_ != "squad_background" ? "disabled" : "normal";
  for (const tk::Widget& widget : buttons_) {
    if (widget.exists() && widget.cget("-state").to_string() != state)
      widget.configure({"-state", state});
  }
  const bool number = balance_ && balance_->account_number && !balance_->account_number->empty();
  account_status_.set(number ? "" : "Refresh to load your account number.");
  if (copy_account_button_ && copy_account_button_->exists()) {
    const std::string copy = number && !busy_ ? "normal" : "disabled";
    if (copy_account_button_->cget("-state").to_string() != copy)
      copy_account_button_->configure({"-state", copy});
  }
  const std::string tabs = account_read() ? "normal" : "disabled";
  for (const auto& [name, tab] : personal_tabs_) {
    if (tab.exists() && tab.cget("-state").to_string() != tabs) tab.configure({"-state", tabs});
  }
  update_account_tabs();
  if (page_ == "squad" && squad_) squad_->update_buttons();
}

void BankApp::show_error(std::string_view text) {
  error_ = std::string(text);
  status();
}

bool BankApp::refuse(std::string_view text) {
  show_error(text);
  return false;
}

void BankApp::open_page(std::string page) {
  page_ = std::move(page);
  error_.clear();
  redraw();
}

bool BankApp::review_amount(const tk::StringVar& typed, const char* invalid,
                            const std::function<core::Json(std::int64_t)>& build,
                            std::optional<core::Json>& body, std::string page) {
  try {
    const std::optional<std::int64_t> amount = typed_coins(core::strip(typed.get()));
    if (!amount) throw BankError(invalid);
    // The body is stored before the page opens, because open_page() redraws at once. If build
    // throws, the body keeps its earlier value and the current page stays, with the refusal in the
    // status line.
    body = build(*amount);
  } catch (const api::WendralError& refusal) {
    return refuse(refusal.what());
  }
  open_page(std::move(page));
  return true;
}

std::optional<store::Row> BankApp::saved_request(const std::function<store::Row()>& prepare,
                                                 const char* failed) {
  try {
    return prepare();
  } catch (const api::WendralError& refusal) {
    refuse(refusal.what());
  } catch (const std::exception&) {
    // Without a failed text the caller wants unexpected errors passed on; a WendralError is shown
    // in either case.
    if (failed == nullptr) throw;
    refuse(failed);
  }
  return std::nullopt;
}

void BankApp::hide() {
  // Destroying the frame also destroys the widgets inside it, so the members below merely drop
  // their handles. Page, selection and running request are kept, and a hidden page still takes its
  // result.
  if (frame_ && frame_->exists()) frame_->destroy();
  if (canvas_ && window_ && canvas_->exists()) canvas_->delete_items(*window_);
  frame_.reset();
  window_.reset();
  key_.reset();
  status_trace_.reset();
  status_label_.reset();
  content_holder_.reset();
  scroller_.reset();
  body_.reset();
  balance_label_.reset();
  copy_account_button_.reset();
  buttons_.clear();
  account_tabs_.clear();
  personal_tabs_.clear();
  visible_ = false;
}

void BankApp::close() {
  closed_ = true;
  ++generation_;
  hide();
}

host::AppActivity BankApp::activity() const {
  host::AppActivity activity;
  activity.actor = this;
  activity.busy = busy_.has_value();
  activity.busy_kind = busy_.value_or("");
  activity.error = error_;
  activity.generation = static_cast<long long>(generation_);
  return activity;
}

// ---- Navigation ----

void BankApp::cancel_account_read() {
  if (busy_ && account_read()) {
    // The worker runs on; the raised generation makes poll() ignore what it delivers.
    ++generation_;
    busy_.reset();
  }
}

bool BankApp::select_account(std::string_view account) {
  if ((account != "personal" && account != "squad") || !account_read() || !available() ||
      !on_bank_page())
    return false;
  if (account == "squad") {
    // Checked before the cancel, so a refused switch leaves the running read alone. The cancel
    // must then precede open(), since start() accepts no second request.
    if (!squad_->navigation_available()) return false;
    if (page_ == "squad") return true;
    cancel_account_read();
    return squad_->open();
  }
  if (page_ == "overview") return true;
  cancel_account_read();
  page_ = "overview";
  confirm_body_.reset();
  error_.clear();
  redraw();
  if (history()) refresh();
  return true;
}

bool BankApp::select_section(std::string_view section) {
  if ((page_ != "overview" && page_ != "transfer" && page_ != "history") ||
      (section != "overview" && section != "transfer" && section != "history") ||
      !account_read() || !available())
    return false;
  if (page_ == section) return true;
  cancel_account_read();
  page_ = std::string(section);
  confirm_body_.reset();
  error_.clear();
  history();
  redraw();
  return true;
}

bool BankApp::back() {
  if (page_ == "squad") {
    squad_->back();
    return true;
  }
  if (page_ == "overview") {
    app_.phone_home();
    return true;
  }
  page_ = "overview";
  // Leaving the page drops the reviewed request, so it has to be built anew from the typed fields.
  confirm_body_.reset();
  redraw();
  return true;
}

void BankApp::redraw() {
  // Results that arrive while the page is hidden only change the fields; nothing is drawn for
  // them.
  if (!visible_ || !canvas_) return;
  key_.reset();
  show(*canvas_, width_, height_);
}

}  // namespace wendral::bank
