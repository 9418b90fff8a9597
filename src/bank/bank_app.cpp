#include "bank/bank_app.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <ctime>
#include <set>

#include "bank/feature_ledger.h"
#include "bank/rovik_payment_flow.h"
#include "bank/rovik_receipts.h"
#include "core/errors.h"
#include "core/json_values.h"
#include "core/numbers.h"
#include "core/unicode_text.h"
#include "core/worker.h"
#include "phone/dark_scrollbar.h"
#include "tk/fonts.h"

namespace wendral::bank {
namespace {

constexpr const char* FONT = "Segoe UI";
constexpr const char* PLAIN = "#e3eee7";
constexpr const char* PRESSED = "#c5dfd0";
constexpr const char* DISABLED_TAB = "#d5ded8";
constexpr const char* DISABLED_TEXT = "#8a958e";
constexpr const char* STATUS_INK = "#a23930";
constexpr const char* CARD_BORDER = "#d5e2d9";
constexpr const char* WORKER_FAILED = "Bank unavailable. The saved transfer, if any, has been retained.";
constexpr const char* HISTORY_FAILED =
    "Could not read bank activity. Transfers are paused until history is available.";
constexpr int SCROLL_UNITS_PER_NOTCH = 3;
constexpr int STAFF_ATTEMPTS = 6;

constexpr std::array<std::string_view, 12> MONTHS{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

std::string child_path(tk::Interp& interp, const std::string& parent, std::string_view name) {
  return (parent == "." ? "" : parent) + "." + interp.unique_name(name);
}

// The installed family closest to the bank's own in metrics, so texts keep their laid-out width.
tk::Obj font(tk::Interp& interp, int size, bool bold) {
  return tk::font_value(interp, tk::FontSpec{FONT, size, bold});
}

bool is_final(std::string_view state) { return state == "completed" || state == "rejected"; }

std::string text_of(const store::Row& row, std::string_view column) {
  if (!row.has(column) || row[column].is_null()) return {};
  const store::Value& value = row[column];
  if (value.type() == store::ValueType::text) return value.text();
  if (value.type() == store::ValueType::integer) return std::to_string(value.integer());
  return {};
}

std::int64_t integer_of(const store::Row& row, std::string_view column) {
  if (!row.has(column) || row[column].is_null()) return 0;
  const store::Value& value = row[column];
  if (value.type() == store::ValueType::integer) return value.integer();
  if (value.type() == store::ValueType::real) return static_cast<std::int64_t>(value.real());
  return 0;
}

double real_of(const store::Row& row, std::string_view column) {
  if (!row.has(column) || row[column].is_null()) return 0.0;
  const store::Value& value = row[column];
  if (value.type() == store::ValueType::integer || value.type() == store::ValueType::real)
    return value.real();
  return 0.0;
}

// A saved JSON column; an empty object for text that does not parse.
core::Json json_of(const store::Row& row, std::string_view column) {
  try {
    core::Json value = core::parse_json(text_of(row, column));
    return value;
  } catch (const std::exception&) {
    return core::Json::object();
  }
}

// A JSON integer (never a boolean or 5.0) that fits 64 bits.
std::optional<std::int64_t> json_integer(const core::Json& value) {
  return core::json_int64(&value);
}

// A feature body's coin amount: `amount`, else `reward`.
std::optional<std::int64_t> feature_amount(const core::Json& body) {
  if (!body.is_object()) return std::nullopt;
  if (body.contains("amount")) return json_integer(body["amount"]);
  if (body.contains("reward")) return json_integer(body["reward"]);
  return std::nullopt;
}

std::string coins(std::int64_t amount) { return core::group_digits(amount) + " coins"; }

std::string recipient_text(const core::Json& body) {
  const std::optional<core::Json> recipient = transfer_recipient(body);
  if (!recipient) return {};
  if (recipient->is_string()) return recipient->get<std::string>();
  return core::to_json_text(*recipient);
}

std::string state_words(std::string state) {
  std::replace(state.begin(), state.end(), '_', ' ');
  return state;
}

}  // namespace

std::optional<std::int64_t> typed_coins(std::string_view typed) {
  if (typed.empty() || typed.size() > 10 ||
      !std::all_of(typed.begin(), typed.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  std::int64_t amount = 0;
  std::from_chars(typed.data(), typed.data() + typed.size(), amount);
  return amount;
}

std::string_view transfer_title(std::string_view state) {
  for (const auto& [key, title] : TITLES) {
    if (key == state) return title;
  }
  return "Outcome unknown";
}

std::string word_title(std::string_view text) {
  std::string result(text);
  bool start = true;
  for (char& c : result) {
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
  const auto whole = static_cast<std::time_t>(std::floor(seconds));
  std::tm fields{};
#ifdef _WIN32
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
    measure_ = [&interp = host.interp()](int size, std::string_view text) {
      return tk::font_measure(interp, font(interp, size, true), text);
    };
  }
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
  return !busy_ || *busy_ == "balance" || *busy_ == "squad_read" || *busy_ == "squad_background";
}

bool BankApp::start(const std::string& kind, std::function<BankResult()> work) {
  if (busy_ || !available()) return false;
  ++generation_;
  busy_ = kind;
  error_.clear();
  core::start_thread("wendral-bank-" + kind, [events = events_, generation = generation_, kind,
                                              work = std::move(work)] {
    BankEvent event{generation, kind, std::nullopt, ""};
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

bool BankApp::refresh() {
  if (busy_ || !available()) return false;
  balance_.reset();
  balance_text_.set("Refreshing balance...");
  const BankAccess access{config_, app_.credential_reader()};
  const api::PlayerIdentity identity = *identity_;
  return start("balance", [access, identity]() -> BankResult { return fetch_bank(access, identity); });
}

void BankApp::set_identity(const std::optional<api::PlayerIdentity>& identity) {
  if (identity == identity_) return;
  hide();
  identity_ = identity;
  balance_.reset();
  squad_->reset();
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
  while (std::optional<BankEvent> event = events_->try_pop()) {
    if (closed_ || event->generation != generation_) continue;
    changed = true;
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
    history();
    if (row != nullptr) feature_selected_ = *row;
    page_ = "feature_receipt";
    redraw();
    if (row != nullptr && text_of(*row, "state") == "completed") refresh();
  } else if (event.kind == "rovik_payment") {
    history();
    if (row != nullptr) payment_selected_ = *row;
    page_ = "payment_receipt";
    redraw();
    const std::string state = row != nullptr ? text_of(*row, "state") : "";
    if (state == "reserved" || state == "settled" || state == "refunded") refresh();
  } else if (event.kind.starts_with("squad_")) {
    squad_->consume(event.kind, event);
  } else {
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

void BankApp::status() {
  std::string message;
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
    const bool managed =
        !tk::winfo(app_.interp(), "manager", status_label_->path()).to_string().empty();
    if (!message.empty() && !managed && content_holder_) {
      tk::pack(*status_label_, {"-fill", "x", "-before", content_holder_->path()});
    } else if (message.empty() && managed) {
      app_.interp().call({"pack", "forget", status_label_->path()});
    }
  }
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

void BankApp::hide() {
  if (frame_ && frame_->exists()) frame_->destroy();
  if (canvas_ && window_ && canvas_->exists()) canvas_->delete_items(*window_);
  frame_.reset();
  window_.reset();
  key_.reset();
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

// ---- History ----

bool BankApp::history() {
  operations_.clear();
  records_.clear();
  rides_.clear();
  ride_payments_.clear();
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
    error_ = HISTORY_FAILED;
    return false;
  }
  // A ride with a payment row is listed once, by that row.
  std::set<std::string> paid;
  for (const store::Row& row : ride_payments_) paid.insert(text_of(row, "ride_id"));
  std::erase_if(rides_, [&](const store::Row& row) { return paid.contains(text_of(row, "ride_id")); });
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
    const core::Json fare = json_of(row, "fare");
    const std::optional<std::int64_t> total =
        fare.is_object() && fare.contains("total") ? json_integer(fare["total"]) : std::nullopt;
    entries.push_back({real_of(row, "created_at"),
                       "Rovik / Settlement pending\n" + coins(total.value_or(0)) + " / " +
                           state_words(text_of(row, "outcome")),
                       "ride", i});
  }
  for (std::size_t i = 0; i < records_.size(); ++i) {
    const store::Row& row = records_[i];
    const core::Json body = json_of(row, "request_body");
    std::string text = std::string(transfer_title(text_of(row, "local_state"))) + "\n";
    const std::optional<std::int64_t> amount =
        body.is_object() && body.contains("amount") ? json_integer(body["amount"]) : std::nullopt;
    const std::string recipient = recipient_text(body);
    text += core::group_digits(amount.value_or(0)) + " coins to ..." +
            (recipient.size() > 6 ? recipient.substr(recipient.size() - 6) : recipient);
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

// ---- Navigation ----

void BankApp::cancel_account_read() {
  if (busy_ && account_read()) {
    ++generation_;
    busy_.reset();
  }
}

bool BankApp::select_account(std::string_view account) {
  if ((account != "personal" && account != "squad") || !account_read() || !available() ||
      !on_bank_page())
    return false;
  if (account == "squad") {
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
  confirm_body_.reset();
  redraw();
  return true;
}

void BankApp::redraw() {
  if (!visible_ || !canvas_) return;
  key_.reset();
  show(*canvas_, width_, height_);
}

void BankApp::update_account_tabs() {
  const std::string current = page_ == "squad" ? "squad" : "personal";
  for (const auto& [name, tab] : account_tabs_) {
    if (!tab.exists()) continue;
    const bool enabled = account_read() && (name == "personal" || squad_->navigation_available());
    std::string state = "disabled";
    std::string background = DISABLED_TAB;
    std::string foreground = DISABLED_TEXT;
    std::string cursor = "arrow";
    if (enabled) {
      state = "normal";
      cursor = "hand2";
      background = name == current ? GREEN : PLAIN;
      foreground = name == current ? "white" : INK;
    }
    if (tab.cget("-state").to_string() != state ||
        tab.cget("-background").to_string() != background ||
        tab.cget("-foreground").to_string() != foreground) {
      tab.configure({"-state", state, "-background", background, "-foreground", foreground,
                     "-disabledforeground", DISABLED_TEXT, "-cursor", cursor});
    }
  }
}

// ---- Screen ----

int BankApp::wrap_length() const {
  // Two columns on the unfolded phone's squad overview.
  if (width_ >= 600 && page_ == "squad" && squad_->page() == "overview") return (width_ - 70) / 2;
  return width_ - 60;
}

bool BankApp::show(const tk::Canvas& canvas, int width, int height) {
  std::optional<std::int64_t> selection;
  if (selected_) selection = integer_of(*selected_, "local_id");
  const Key key{width, height, page_, selection};
  if (frame_ && frame_->exists() && key_ == key) {
    visible_ = true;
    return true;
  }
  hide();
  visible_ = true;
  canvas_ = canvas;
  key_ = key;
  width_ = width;
  height_ = height;
  tk::Interp& tcl = app_.interp();

  const tk::Widget frame = tk::create_widget(
      tcl, tk::WidgetKind::frame, child_path(tcl, canvas.path(), "bank"), {"-background", BG});
  frame_ = frame;
  window_ = canvas.create_item(tk::ItemKind::window, {0.0, 0.0},
                               {"-window", frame.path(), "-anchor", "nw", "-width", width,
                                "-height", height, "-tags", "phone_bank"});

  const tk::Widget header =
      tk::create_widget(tcl, tk::WidgetKind::frame, child_path(tcl, frame.path(), "header"),
                        {"-background", INK, "-padx", 12, "-pady", 10});
  tk::pack(header, {"-fill", "x"});
  label(header, "Coffra", width < 400 && page_ == "squad" ? 14 : 17, "#b8f3ca", true);
  if (page_ == "squad") label(header, "Shared squad account", 9, "#c9ded1");

  const tk::Widget accounts =
      tk::create_widget(tcl, tk::WidgetKind::frame, child_path(tcl, frame.path(), "accounts"),
                        {"-background", BG, "-padx", 10, "-pady", 8});
  tk::pack(accounts, {"-fill", "x"});
  const std::array<std::pair<std::string, std::string>, 2> account_names = {
      {{"personal", "Personal"}, {"squad", "Squad"}}};
  for (std::size_t column = 0; column < account_names.size(); ++column) {
    const auto& [name, text] = account_names[column];
    tcl.call({"grid", "columnconfigure", accounts.path(), static_cast<int>(column), "-weight", 1,
              "-uniform", "bank_accounts"});
    const tk::Widget tab = tk::create_widget(
        tcl, tk::WidgetKind::button, child_path(tcl, accounts.path(), "account"),
        {"-text", text, "-relief", "flat", "-borderwidth", 0, "-highlightthickness", 0, "-padx", 5,
         "-pady", 8, "-font", font(tcl, 10, true), "-background", PLAIN, "-foreground", INK,
         "-activebackground", PRESSED, "-activeforeground", INK});
    tab.set_callback("-command", [this, account = name] { select_account(account); });
    tk::grid(tab, {"-row", 0, "-column", static_cast<int>(column), "-sticky", "ew", "-padx",
                   column == 0 ? tk::make_list({0, 3}) : tk::make_list({3, 0})});
    account_tabs_.emplace_back(name, tab);
  }

  if (page_ != "squad") {
    const tk::Widget sections =
        tk::create_widget(tcl, tk::WidgetKind::frame, child_path(tcl, frame.path(), "sections"),
                          {"-background", BG, "-padx", 10, "-pady", 2});
    tk::pack(sections, {"-fill", "x"});
    std::string active = "history";
    if (page_ == "overview" || page_ == "transfer" || page_ == "history") active = page_;
    if (page_ == "confirm") active = "transfer";
    const std::array<std::pair<std::string, std::string>, 3> section_names = {
        {{"overview", "My account"}, {"transfer", "Transfer"}, {"history", "History"}}};
    for (std::size_t column = 0; column < section_names.size(); ++column) {
      const auto& [name, text] = section_names[column];
      tcl.call({"grid", "columnconfigure", sections.path(), static_cast<int>(column), "-weight", 1,
                "-uniform", "coffra_sections"});
      const bool current = name == active;
      const tk::Widget tab = tk::create_widget(
          tcl, tk::WidgetKind::button, child_path(tcl, sections.path(), "section"),
          {"-text", text, "-relief", "flat", "-borderwidth", 0, "-highlightthickness", 0, "-padx",
           2, "-pady", 9, "-cursor", "hand2", "-font", font(tcl, width < 300 ? 8 : 11, true),
           "-background", current ? INK : PLAIN, "-foreground", current ? "white" : INK,
           "-activebackground", PRESSED});
      tab.set_callback("-command", [this, section = name] { select_section(section); });
      tk::grid(tab, {"-row", 0, "-column", static_cast<int>(column), "-sticky", "ew", "-padx", 1});
      personal_tabs_.emplace_back(name, tab);
    }
  }

  status_label_ = tk::create_widget(
      tcl, tk::WidgetKind::label, child_path(tcl, frame.path(), "status"),
      {"-textvariable", status_.name(), "-background", BG, "-foreground", STATUS_INK, "-font",
       font(tcl, 9, false), "-anchor", "w", "-justify", "left", "-wraplength",
       std::max(120, width - 24), "-padx", 12, "-pady", 6});

  const tk::Widget holder = tk::create_widget(
      tcl, tk::WidgetKind::frame, child_path(tcl, frame.path(), "holder"), {"-background", BG});
  content_holder_ = holder;
  tk::pack(holder, {"-fill", "both", "-expand", 1});
  const std::string scroller = child_path(tcl, holder.path(), "scroller");
  const phone::ScrolledBody scrolled = phone::scrolled_body(
      holder, scroller, child_path(tcl, scroller, "body"), BG, {"-padx", 10, "-pady", 10});
  scroller_ = scrolled.canvas;
  body_ = scrolled.body;
  const tk::Widget& body = scrolled.body;

  buttons_.clear();
  content();
  std::string back_text = "Back to Coffra";
  if (page_ == "overview" || (page_ == "squad" && squad_->page() == "overview")) {
    back_text = "Home";
  } else if (page_ == "squad") {
    back_text = "Back to squad bank";
  }
  button(body, back_text, [this] { back(); });
  bind_wheel(frame);
  status();
  if (enabled_ && identity_ && !attempted_) {
    attempted_ = true;
    refresh();
  }
  return true;
}

void BankApp::content() {
  if (page_ == "squad") return squad_->build(*body_);
  if (page_ == "feature_receipt" || page_ == "feature_support" || page_ == "feature_clear") {
    if (feature_selected_) return feature_receipt();
  }
  if ((page_ == "payment_receipt" || page_ == "payment_review") && payment_selected_)
    return payment_receipt_page();
  if (page_ == "ride_receipt" && ride_selected_) return ride_receipt_page();
  if ((page_ == "tip" || page_ == "tip_confirm") && tip_ride_) return tip_content();
  if (page_ == "support_check") return support_page();
  if (page_ == "confirm") return confirm_page();
  if (page_ == "receipt" && selected_) return receipt_page();
  if (page_ == "transfer") return transfer_form();
  if (page_ == "history") return activity_page();
  account_summary();
}

tk::Widget BankApp::label(const tk::Widget& parent, const std::string& text, int size,
                          const std::string& color, bool bold, const tk::StringVar* variable) {
  tk::Interp& tcl = app_.interp();
  tk::Args options = {"-background", parent.cget("-background"), "-foreground", color, "-font",
                      font(tcl, size, bold), "-anchor", "w", "-justify", "left", "-wraplength",
                      std::max(120, wrap_length())};
  if (variable != nullptr) {
    options.insert(options.end(), {"-textvariable", variable->name()});
  } else {
    options.insert(options.end(), {"-text", text});
  }
  const tk::Widget widget = tk::create_widget(tcl, tk::WidgetKind::label,
                                              child_path(tcl, parent.path(), "label"), options);
  tk::pack(widget, {"-fill", "x", "-pady", 3});
  return widget;
}

tk::Widget BankApp::button(const tk::Widget& parent, const std::string& text,
                           std::function<void()> command, bool primary) {
  tk::Interp& tcl = app_.interp();
  const tk::Widget widget = tk::create_widget(
      tcl, tk::WidgetKind::button, child_path(tcl, parent.path(), "button"),
      {"-text", text, "-relief", "flat", "-borderwidth", 0, "-highlightthickness", 0, "-padx", 10,
       "-pady", 8, "-font", font(tcl, 10, true), "-cursor", "hand2", "-background",
       primary ? GREEN : PLAIN, "-foreground", primary ? "white" : INK, "-activebackground",
       PRESSED, "-wraplength", std::max(100, wrap_length())});
  widget.set_callback("-command", std::move(command));
  tk::pack(widget, {"-fill", "x", "-pady", 4});
  buttons_.push_back(widget);
  return widget;
}

tk::Widget BankApp::card(const tk::Widget& parent) {
  tk::Interp& tcl = app_.interp();
  return tk::create_widget(tcl, tk::WidgetKind::frame, child_path(tcl, parent.path(), "card"),
                           {"-background", CARD, "-padx", 12, "-pady", 10, "-highlightthickness",
                            1, "-highlightbackground", CARD_BORDER, "-highlightcolor",
                            CARD_BORDER});
}

tk::Widget BankApp::entry(const tk::Widget& parent, const tk::StringVar& variable) {
  tk::Interp& tcl = app_.interp();
  const tk::Widget widget = tk::create_widget(
      tcl, tk::WidgetKind::entry, child_path(tcl, parent.path(), "entry"),
      {"-textvariable", variable.name(), "-relief", "flat", "-background", "#edf3ef",
       "-foreground", INK, "-insertbackground", INK, "-font", font(tcl, 12, false), "-width", 10,
       "-highlightthickness", 0});
  tk::pack(widget, {"-fill", "x", "-ipady", 9, "-pady", 3});
  return widget;
}

void BankApp::bind_wheel(const tk::Widget& widget) {
  // A widget with a wheel binding of its own (the squad rank menu) keeps it.
  if (app_.interp().call({"bind", widget.path(), "<MouseWheel>"}).to_string().empty())
    widget.bind("<MouseWheel>", [this](const tk::Event& event) { return wheel(event); });
  for (const tk::Obj& child : app_.interp().call({"winfo", "children", widget.path()}).to_list())
    bind_wheel(tk::Widget(app_.interp(), child.to_string()));
}

tk::Flow BankApp::wheel(const tk::Event& event) {
  if (visible_ && scroller_ && scroller_->exists()) {
    // Truncated toward zero: a delta under one notch scrolls nothing.
    const int notches = event.delta / 120;
    if (notches != 0)
      scroller_->call({"yview", "scroll", -notches * SCROLL_UNITS_PER_NOTCH, "units"});
  }
  return tk::Flow::stop;
}

// ---- Overview ----

void BankApp::account_summary() {
  const tk::Widget box = card(*body_);
  tk::pack(box, {"-fill", "x", "-pady", tk::make_list({0, 10})});
  label(box, "AVAILABLE COINS", 9, MUTED, true);
  balance_label_ = label(box, "", 30, GREEN, true, &balance_text_);
  fit_balance();
  label(box, "", 10, MUTED, false, &id_text_);
  copy_account_button_ = button(box, "Copy account number", [this] { copy_account(); });
  button(box, "Refresh balance", [this] { refresh(); });
  tk::Interp& tcl = app_.interp();
  const tk::Widget actions = tk::create_widget(
      tcl, tk::WidgetKind::frame, child_path(tcl, body_->path(), "actions"), {"-background", BG});
  tk::pack(actions, {"-fill", "x"});
  button(actions, "Transfer coins", [this] { select_section("transfer"); }, true);
  button(actions, "View history", [this] { select_section("history"); });
  const auto unresolved = std::count_if(records_.begin(), records_.end(), [](const store::Row& row) {
    return !is_final(text_of(row, "local_state"));
  });
  if (unresolved > 0)
    label(actions, std::to_string(unresolved) + " transfer awaiting a final receipt", 11,
          STATUS_INK, true);
  label(actions, "Transactions use in-game coins.", 9, MUTED);
}

void BankApp::fit_balance() {
  if (!balance_label_ || !balance_label_->exists()) return;
  const int limit = std::max(100, width_ - 70);
  const std::string text = balance_text_.get();
  int size = 24;
  while (size > 9 && measure_(size, text) > limit) --size;
  balance_size_ = size;
  balance_label_->configure({"-font", font(app_.interp(), size, true)});
}

void BankApp::copy_account() {
  if (!balance_ || !balance_->account_number || balance_->account_number->empty()) return;
  tk::clipboard_set(app_.interp(), *balance_->account_number);
}

// ---- Transfers ----

void BankApp::transfer_form() {
  const tk::Widget box = card(*body_);
  tk::pack(box, {"-fill", "x", "-pady", 5});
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
  if (!history()) {
    status();
    return false;
  }
  if (std::any_of(records_.begin(), records_.end(),
                  [](const store::Row& row) { return !is_final(text_of(row, "local_state")); })) {
    error_ = "Open the unresolved receipt before making another transfer.";
    status();
    return false;
  }
  try {
    const std::optional<std::int64_t> amount = typed_coins(core::strip(amount_.get()));
    if (!amount) throw BankError("Enter a positive whole coin amount.");
    if (!balance_ || !balance_->account_number)
      throw BankError("Refresh to load your account number before making a transfer.");
    confirm_body_ = account_transfer_body(core::Json(core::strip(recipient_.get())),
                                          core::Json(*amount),
                                          core::Json(*balance_->account_number));
  } catch (const api::WendralError& refusal) {
    error_ = refusal.what();
    status();
    return false;
  }
  page_ = "confirm";
  error_.clear();
  redraw();
  return true;
}

void BankApp::confirm_page() {
  if (!confirm_body_) return account_summary();
  const tk::Widget box = card(*body_);
  tk::pack(box, {"-fill", "x", "-pady", 6});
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
  store::Row row;
  try {
    row = ledger_->prepare(*identity_, *transfer_recipient(*confirm_body_),
                           (*confirm_body_)["amount"], true);
  } catch (const api::WendralError& refusal) {
    error_ = refusal.what();
    status();
    return false;
  } catch (const std::exception&) {
    error_ = "Could not save the transfer. Nothing was sent.";
    status();
    return false;
  }
  selected_ = row;
  page_ = "receipt";
  confirm_body_.reset();
  history();
  redraw();
  return send(row);
}

bool BankApp::send(const store::Row& row, bool support_check) {
  if (!identity_) return false;
  const api::PlayerIdentity identity = *identity_;
  if (text_of(row, "account_discord_id") != identity.discord_id ||
      text_of(row, "account_steam_id") != identity.steam_id) {
    error_ = "Select the original linked account to check this transfer.";
    status();
    return false;
  }
  const bool resume_auth = access_verified_;
  const BankAccess access{config_, app_.credential_reader()};
  const std::int64_t local_id = integer_of(row, "local_id");
  return start(
      "transfer",
      [ledger = ledger_, access, identity, local_id, resume_auth, support_check]() -> BankResult {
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
  page_ = "receipt";
  error_.clear();
  redraw();
}

void BankApp::receipt_page() {
  const store::Row& row = *selected_;
  const core::Json body = json_of(row, "request_body");
  const std::string state = text_of(row, "local_state");
  const tk::Widget box = card(*body_);
  tk::pack(box, {"-fill", "x", "-pady", 6});
  label(box, std::string(transfer_title(state)), 18, INK, true);
  const std::optional<std::int64_t> amount =
      body.is_object() && body.contains("amount") ? json_integer(body["amount"]) : std::nullopt;
  label(box, coins(amount.value_or(0)), 23, GREEN, true);
  const bool account_form = body.is_object() && body.contains("recipient_account_number");
  label(box, (account_form ? "To account " : "To Steam ID ") + recipient_text(body), 11, INK);
  if (const std::string server = text_of(row, "server_state"); !server.empty())
    label(box, "Bank state: " + server, 11, MUTED);
  if (const std::string last = text_of(row, "last_error"); !last.empty())
    label(box, last, 11, MUTED);
  std::string reference = text_of(row, "server_operation_id");
  if (reference.empty()) reference = text_of(row, "idempotency_key");
  label(box, "Support reference\n" + reference, 9, MUTED);
  label(box, local_time_text(real_of(row, "created_at"), true), 9, MUTED);
  if (is_final(state)) return;
  const bool has_status = row.has("last_http_status") && !row["last_http_status"].is_null();
  const std::int64_t http = has_status ? integer_of(row, "last_http_status") : 0;
  const bool staff = state == "review_required" || integer_of(row, "attempts") >= STAFF_ATTEMPTS ||
                     (has_status && (http == 400 || http == 404 || http == 409));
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
  const tk::Widget box = card(*body_);
  tk::pack(box, {"-fill", "x", "-pady", 6});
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
  page_ = "receipt";
  redraw();
  return send(*selected_, true);
}

// ---- History page ----

void BankApp::activity_page() {
  const tk::Widget box = card(*body_);
  tk::pack(box, {"-fill", "x", "-pady", 5});
  label(box, "Transaction history", 20, INK, true);
  if (records_.empty() && operations_.empty() && rides_.empty() && ride_payments_.empty()) {
    label(box, "No saved transactions.", 11, MUTED);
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

// ---- Feature receipts ----

void BankApp::open_feature_receipt(const store::Row& row) {
  feature_selected_ = row;
  page_ = "feature_receipt";
  error_.clear();
  redraw();
}

void BankApp::feature_receipt() {
  const store::Row& row = *feature_selected_;
  const tk::Widget box = card(*body_);
  tk::pack(box, {"-fill", "x", "-pady", 5});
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
    button(box, "I contacted staff - check original request",
           [this, row] { recover_feature(row, true); }, true);
  } else if (state == "review_required" || integer_of(row, "attempts") >= STAFF_ATTEMPTS) {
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
  if (!confirmed) {
    page_ = "feature_clear";
    error_.clear();
    redraw();
    return true;
  }
  if (page_ != "feature_clear") return false;
  const std::string id = text_of(row, "id");
  try {
    FeatureLedger(*ledger_).archive(*identity_, id);
  } catch (const api::WendralError& refusal) {
    error_ = refusal.what();
    status();
    return false;
  } catch (const core::OsError& failure) {
    error_ = failure.what();
    status();
    return false;
  } catch (const std::exception&) {
    error_ = "Could not clear this local notice. Try again.";
    status();
    return false;
  }
  // The tracking and SOS panels showing this request go back to their lists.
  app_.clear_feature_notice(id);
  feature_selected_.reset();
  page_ = "history";
  error_.clear();
  history();
  redraw();
  return true;
}

bool BankApp::recover_feature(const store::Row& row, bool reviewed) {
  if (!available() || busy_) return false;
  const api::PlayerIdentity identity = *identity_;
  const BankAccess access{config_, app_.credential_reader()};
  const std::string id = text_of(row, "id");
  return start("feature_operation",
               [ledger = ledger_, access, identity, id, reviewed]() -> BankResult {
                 return FeatureLedger(*ledger).run(
                     identity, id,
                     [&](const std::string& kind, const core::Json& body, const std::string& key,
                         const std::string& resource) {
                       return bank::send(access, identity, kind, body, key, resource);
                     },
                     reviewed);
               });
}

// ---- Ride payments and trip receipts ----

void BankApp::open_payment_receipt(const store::Row& row) {
  payment_selected_ = row;
  page_ = "payment_receipt";
  error_.clear();
  redraw();
}

bool BankApp::open_payment_receipt(std::int64_t local_id) {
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
  if (text_of(row, "role") == "rider") return "reserve";
  if (std::string saved = text_of(row, "final_action"); !saved.empty()) return saved;
  if (is_packet_row(row)) {
    // A copy that a packet alone made: refund only, whatever session its ride ID has since,
    // and nothing when a ride of this phone holds the reservation (that ride's row finishes it).
    for (const store::Row& other : ride_payments_) {
      if (!is_packet_row(other) && text_of(other, "rovik_id") == text_of(row, "rovik_id") &&
          text_of(other, "account_steam_id") == text_of(row, "account_steam_id"))
        return std::nullopt;
    }
    return "refund";
  }
  // The session of the account that saved the row, not necessarily the signed-in one.
  api::PlayerIdentity owner;
  owner.discord_id = text_of(row, "account_discord_id");
  owner.steam_id = text_of(row, "account_steam_id");
  std::optional<core::Json> session;
  try {
    session = PaymentLedger(*ledger_).session(owner, text_of(row, "ride_id"));
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (!session || !session->is_object()) return std::nullopt;
  const std::string state =
      session->contains("state") && (*session)["state"].is_string()
          ? (*session)["state"].get<std::string>()
          : std::string();
  const bool started =
      session->contains("trip_started") && core::json_truthy((*session)["trip_started"]);
  if (started && (state == "completed" || state == "ended_early")) return "settle";
  if (!started && (state == "cancelled" || state == "expired" || state == "declined" ||
                   state == "recovery_required"))
    return "refund";
  return std::nullopt;
}

bool BankApp::recover_payment(bool support_check) {
  if (!payment_selected_ || busy_ || !available() || !on_bank_page()) return false;
  const store::Row row = *payment_selected_;
  const api::PlayerIdentity identity = *identity_;
  if (text_of(row, "account_discord_id") != identity.discord_id ||
      text_of(row, "account_steam_id") != identity.steam_id) {
    error_ = "Sign in to the original linked account to check this ride payment.";
    status();
    return false;
  }
  const std::int64_t local_id = integer_of(row, "local_id");
  if (text_of(row, "role") == "rider" && text_of(row, "state") == "prepared" &&
      integer_of(row, "reserve_attempts") == 0) {
    // Never sent: cancelling it reaches nobody.
    try {
      PaymentLedger(*ledger_).abandon(identity, local_id);
    } catch (const std::exception&) {
      error_ = "Could not cancel the unsent request. Its original reference is retained.";
      status();
      return false;
    }
    history();
    for (const store::Row& fresh : ride_payments_) {
      if (integer_of(fresh, "local_id") == local_id) payment_selected_ = fresh;
    }
    redraw();
    status();
    return true;
  }
  const std::optional<std::string> action = payment_action(row);
  if (!action) {
    error_ = "Complete or cancel this ride in Rovik before finalizing its fare.";
    status();
    return false;
  }
  const bool has_status = row.has("last_http") && !row["last_http"].is_null();
  const std::int64_t http = has_status ? integer_of(row, "last_http") : 0;
  const bool staff = text_of(row, "state") == "review_required" ||
                     (has_status && (http == 400 || http == 401 || http == 403 || http == 404 ||
                                     http == 409)) ||
                     std::max(integer_of(row, "reserve_attempts"),
                              integer_of(row, "final_attempts")) >= STAFF_ATTEMPTS;
  if (staff && !support_check) {
    page_ = "payment_review";
    redraw();
    return false;
  }
  const BankAccess access{config_, app_.credential_reader()};
  return start("rovik_payment",
               [ledger = ledger_, access, identity, local_id, action = *action,
                support_check]() -> BankResult {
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
  page_ = "payment_receipt";
  redraw();
  return recover_payment(true);
}

void BankApp::payment_receipt_page() {
  const store::Row& row = *payment_selected_;
  const std::string state = text_of(row, "state");
  const std::string role = text_of(row, "role");
  const tk::Widget box = card(*body_);
  tk::pack(box, {"-fill", "x", "-pady", 6});
  label(box, "Rovik / " + std::string(ride_title(state).value_or("Payment unconfirmed")), 17, INK,
        true);
  label(box, coins(integer_of(row, "amount")), 23, GREEN, true);
  const auto last_six = [](const std::string& text) {
    return text.size() > 6 ? text.substr(text.size() - 6) : text;
  };
  label(box, "Rider: ..." + last_six(text_of(row, "rider_steam_id")) + " / Driver: ..." +
                 last_six(text_of(row, "driver_steam_id")));
  std::string reference = text_of(row, "rovik_id");
  if (reference.empty()) reference = text_of(row, "request_key");
  label(box, "Reservation reference\n" + reference, 9, MUTED);
  const std::string final_action = text_of(row, "final_action");
  if (!final_action.empty()) label(box, "Saved action: " + final_action);
  if (const std::string last = text_of(row, "last_error"); !last.empty()) label(box, last, 11, MUTED);
  label(box, "Ride reference\n" + text_of(row, "ride_id"), 9, MUTED);
  api::PlayerIdentity owner;
  owner.discord_id = text_of(row, "account_discord_id");
  owner.steam_id = text_of(row, "account_steam_id");
  // A packet's copy shows the ride its packet named, never a session of that ride ID.
  std::optional<core::Json> session;
  try {
    if (is_packet_row(row)) {
      session = core::parse_json(text_of(row, "packet_ride"));
      (*session)["state"] = "recovery_required";
    } else {
      session = PaymentLedger(*ledger_).session(owner, text_of(row, "ride_id"));
    }
  } catch (const std::exception&) {
    session.reset();
  }
  if (session && session->is_object()) {
    const auto text = [&](const char* key) {
      return session->contains(key) && (*session)[key].is_string()
                 ? (*session)[key].get<std::string>()
                 : std::string();
    };
    label(box, "Destination: " + text("destination"));
    const std::string outcome = text("state");
    label(box, "Ride outcome: " + state_words(outcome.empty() ? "unknown" : outcome), 11, MUTED);
    if (const std::string reason = text("early_end_reason"); !reason.empty())
      label(box, "Early-end reason: " + reason, 11, MUTED);
    const core::Json fare = session->contains("fare") ? (*session)["fare"] : core::Json::object();
    const auto part = [&](const char* key) {
      return core::group_digits(
          fare.is_object() && fare.contains(key) ? json_integer(fare[key]).value_or(0) : 0);
    };
    label(box,
          "Base " + part("base") + " + distance " + part("mileage") + "\nCargo " + part("cargo") +
              " + tip " + part("tip"),
          11, MUTED);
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
    if (role == "rider" && state == "prepared" && integer_of(row, "reserve_attempts") == 0) {
      button(box, "Cancel unsent reservation", [this] { recover_payment(); });
    } else {
      label(box,
            "Retries reuse this reservation and its original request. A confirmed reserve is not "
            "a driver payout.",
            9, MUTED);
      if (const std::optional<std::string> action = payment_action(row)) {
        std::string text = "Confirm " + *action + " for this ride";
        if (*action == "reserve") {
          text = "Check saved reservation";
        } else if (!final_action.empty()) {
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
  const store::Row& row = *ride_selected_;
  const core::Json fare = json_of(row, "fare");
  const auto part = [&](const char* key) {
    return fare.is_object() && fare.contains(key) ? json_integer(fare[key]).value_or(0) : 0;
  };
  const tk::Widget box = card(*body_);
  tk::pack(box, {"-fill", "x", "-pady", 6});
  label(box, "Rovik / Settlement pending", 18, INK, true);
  label(box, coins(part("total")), 23, GREEN, true);
  label(box, (text_of(row, "role") == "driver" ? "Rider: " : "Driver: ") +
                 text_of(row, "peer_name"));
  label(box, "Destination: " + text_of(row, "destination"));
  label(box, "Ride outcome: " + state_words(text_of(row, "outcome")));
  if (const std::string reason = text_of(row, "reason"); !reason.empty())
    label(box, "Early-end reason: " + reason, 11, MUTED);
  label(box,
        "Base " + core::group_digits(part("base")) + " + distance " +
            core::group_digits(part("mileage")) + "\nCargo " + core::group_digits(part("cargo")) +
            " + tip " + core::group_digits(part("tip")),
        11, MUTED);
  label(box, "No payment has been confirmed. The quoted fare is recorded for settlement.", 11,
        "#9a4930");
  label(box, "Ride reference\n" + text_of(row, "ride_id"), 9, MUTED);
  label(box, local_time_text(real_of(row, "created_at"), true), 9, MUTED);
}

// ---- Ride tips ----

bool BankApp::open_tip(const store::Row& row) { return open_tip(integer_of(row, "local_id")); }

bool BankApp::open_tip(std::int64_t local_id) {
  if (!available()) return false;
  cancel_account_read();
  if (busy_) return false;
  std::optional<store::Row> fresh;
  try {
    for (const store::Row& row : PaymentLedger(*ledger_).records(*identity_)) {
      if (integer_of(row, "local_id") == local_id) fresh = row;
    }
  } catch (const api::WendralError& failure) {
    error_ = failure.what();
    status();
    return false;
  }
  if (!fresh || text_of(*fresh, "role") != "rider" || text_of(*fresh, "state") != "settled" ||
      text_of(*fresh, "account_steam_id") != identity_->steam_id) {
    error_ = "The fare must be confirmed as settled before you can tip.";
    status();
    return false;
  }
  tip_ride_ = fresh;
  tip_amount_.set("");
  page_ = "tip";
  error_.clear();
  redraw();
  return true;
}

bool BankApp::review_tip() {
  if (busy_ || !available() || page_ != "tip" || !tip_ride_) return false;
  try {
    const std::optional<std::int64_t> amount = typed_coins(core::strip(tip_amount_.get()));
    if (!amount) throw BankError("Enter a positive whole coin tip.");
    core::Json body = core::Json::object();
    body["rovik_id"] = text_of(*tip_ride_, "rovik_id");
    body["amount"] = whole(core::Json(*amount));
    tip_body_ = body;
  } catch (const api::WendralError& refusal) {
    error_ = refusal.what();
    status();
    return false;
  }
  page_ = "tip_confirm";
  error_.clear();
  redraw();
  return true;
}

bool BankApp::confirm_tip() {
  if (busy_ || !available() || page_ != "tip_confirm" || !tip_body_) return false;
  store::Row row;
  try {
    row = FeatureLedger(*ledger_).prepare(*identity_, "rovik_tip", *tip_body_);
  } catch (const api::WendralError& refusal) {
    error_ = refusal.what();
    status();
    return false;
  }
  feature_selected_ = row;
  page_ = "feature_receipt";
  redraw();
  return recover_feature(row);
}

void BankApp::tip_content() {
  const tk::Widget box = card(*body_);
  tk::pack(box, {"-fill", "x", "-pady", 5});
  label(box, "Tip your driver", 20, INK, true);
  label(box, "Optional \u00b7 paid separately from the settled fare", 10, MUTED);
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
