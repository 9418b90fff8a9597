// The casino's live reads and the poll that applies every request's result on the Tk thread.
#include <algorithm>
#include <cmath>

#include "casino/casino_online.h"
#include "casino/slot_catalog.h"
#include "core/json_values.h"

namespace wendral::casino {

namespace {

// Seconds from one applied read to the next while all is well.
constexpr double READ_SPACING = 1.0;
// The longer wait after a result without a value, such as a failed read, so that an outage does
// not cause a request every second.
constexpr double EMPTY_SPACING = 5.0;
// Seconds for which recovered_until_ lies ahead once a read has ended a reconnection.
constexpr double RECOVERED_WINDOW = 8.0;

constexpr auto member = &core::json_member_or_null;

// A missing, null or 0 value is not false here, so a reply that lacks test_mode is treated the
// same as one in test mode.
bool exactly_false(const core::Json& value) { return value.is_boolean() && !value.get<bool>(); }

// Any status but 200 becomes a CasinoError carrying the server's message or the fallback, so
// callers can use the returned data without checking a status.
core::Json get_ok(const bank::BankAccess& access, const std::string& route,
                  std::string_view fallback) {
  CasinoReply reply = request(access, "GET", route);
  if (reply.status != 200) throw CasinoError(reply_message(reply.data, fallback));
  return std::move(reply.data);
}

std::vector<core::Json> listed(const core::Json& listing) {
  const core::Json& tables = member(listing, "tables");
  return tables.is_array() ? tables.get<std::vector<core::Json>>() : std::vector<core::Json>{};
}

// The first listed table marked as the player's, none when there is none.
std::optional<std::string> seat_of(const std::vector<core::Json>& tables) {
  for (const core::Json& entry : tables) {
    if (core::json_truthy(member(entry, "you"))) {
      const core::Json& id = member(entry, "table_id");
      // Treating this as no seat would quietly load some other table for a seated player, so the
      // whole read fails instead.
      if (!id.is_string()) throw std::runtime_error("seated table without an id");
      return id.get<std::string>();
    }
  }
  return std::nullopt;
}

// Turns the rows into JSON so they can travel inside a result value. rows_of() reads the same
// eight names back, so a field added to one must be added to the other.
core::Json saved_rows(const std::vector<ActionRow>& rows) {
  core::Json out = core::Json::array();
  for (const ActionRow& row : rows) {
    out.push_back({{"key", row.key},
                   {"owner", row.owner},
                   {"route", row.route},
                   {"body", row.body},
                   {"state", row.state},
                   {"created", row.created},
                   {"updated", row.updated},
                   {"api_version", row.api_version}});
  }
  return out;
}

// Anything but an array gives no rows. A missing field takes its default, with api_version falling
// back to 1; a field that is present with the wrong type throws.
std::vector<ActionRow> rows_of(const core::Json& value) {
  std::vector<ActionRow> rows;
  if (!value.is_array()) return rows;
  for (const core::Json& item : value) {
    ActionRow row;
    row.key = item.value("key", "");
    row.owner = item.value("owner", "");
    row.route = item.value("route", "");
    row.body = item.value("body", "");
    row.state = item.value("state", "");
    row.created = item.value("created", 0.0);
    row.updated = item.value("updated", 0.0);
    row.api_version = item.value("api_version", std::int64_t{1});
    rows.push_back(std::move(row));
  }
  return rows;
}

// The server's retry delay, trusted only as a finite integer or real.
double retry_delay(const core::Json& reply) {
  const core::Json& transfer = member(reply, "transfer");
  const core::Json& after = member(transfer, "retry_after");
  // Without a usable delay the answer is 5 seconds. Others are held between 3 and 60: 0.5 becomes
  // 3, 20 stays, 600 becomes 60.
  double delay = 5.0;
  if ((after.is_number_integer() || after.is_number_unsigned() || after.is_number_float()) &&
      std::isfinite(after.get<double>())) {
    delay = after.get<double>();
  }
  return std::max(3.0, std::min(60.0, delay));
}

}  // namespace

// Starts one background read and returns what start() says. The tasks capture copies of the
// access, route, identity and machine, not this object, so the members may change while a read
// runs. The apply methods later use the route and machine sent along to spot a stale answer.
bool OnlineCasinoApp::refresh() {
  const bank::BankAccess access = this->access();
  if (page_ == "roulette") {
    const std::string route = roulette_->route();
    return start(
        [access, route]() -> core::Json {
          // A failed listing is tolerated and counts as no tables; the read of the table itself
          // must succeed.
          CasinoReply listing = request(access, "GET", "roulette/tables");
          const std::vector<core::Json> tables =
              listing.status == 200 ? listed(listing.data) : std::vector<core::Json>{};
          const std::optional<std::string> seat = seat_of(tables);
          // A seat found in the listing wins over the table on screen. The route asked for is
          // still what goes into the result, because apply_roulette_read() compares that one with
          // the view.
          const std::string read = seat ? "roulette/tables/" + *seat : route;
          core::Json table = get_ok(access, read, "Could not load roulette.");
          return {{"roulette", std::move(table)},
                  {"roulette_tables", tables},
                  {"roulette_route", route}};
        },
        true);
  }
  // The saved actions are looked up by identity, so without one there is no account read to start.
  if (!identity_) return false;
  const api::PlayerIdentity identity = *identity_;
  const std::string machine = slot_machine_;
  const bool machine_page =
      page_ == "machines" || page_ == "slots" || page_ == "slots_paytable";
  const Actions actions = actions_;
  return start(
      [access, identity, machine, machine_page, actions]() -> core::Json {
        core::Json account = get_ok(access, "account", "Could not load casino account.");
        const core::Json listing = get_ok(access, "tables", "Could not load tables.");
        const std::vector<core::Json> tables = listed(listing);
        // The table to load is the one the account names, else the first listed with a seat, else
        // this default, which a player without a seat sees. The account and the listing therefore
        // have to be read first.
        std::string table_id = "blackjack-1";
        if (core::json_truthy(member(account, "table_id")) && account["table_id"].is_string()) {
          table_id = account["table_id"].get<std::string>();
        } else if (const auto seat = seat_of(tables)) {
          table_id = *seat;
        }
        core::Json table = get_ok(access, "tables/" + table_id, "Could not load table.");
        // Both replies must say false outright. Otherwise the whole read is thrown away and none
        // of its figures reach the page.
        if (!exactly_false(member(account, "test_mode")) ||
            !exactly_false(member(table, "test_mode"))) {
          throw CasinoError(
              "Live casino is not available yet. No practice chips can be withdrawn.");
        }
        core::Json value = {{"account", std::move(account)},
                            {"table", std::move(table)},
                            {"tables", tables},
                            {"saved", saved_rows(actions.records(identity))}};
        // A machine is fetched just for the pages that show one. Its id goes with it, so that an
        // answer for a machine the user has since left can be recognised.
        if (machine_page) {
          value["machine"] = get_ok(access, "slots/" + machine, "Could not load slots.");
          value["machine_id"] = machine;
        }
        return value;
      },
      true);
}

// First applies the waiting results and redraws, then advances the slots, then starts a recovery
// or a read if one is due, and last updates the countdown. Returns whether a current result was
// applied.
bool OnlineCasinoApp::poll() {
  bool changed = false;
  while (std::optional<CasinoResult> result = events_->try_pop()) {
    // A result from an earlier generation is dropped before the flags are touched, because busy_
    // and reading_ now describe the requests of the present one.
    if (result->generation != generation_ || closed_) continue;
    // The flag is cleared before the serial is checked: an outdated request has ended too, and
    // skipping it first would leave the app busy or reading for good.
    if (result->background) {
      reading_ = false;
    } else {
      busy_ = false;
    }
    if (result->serial != serial_) continue;
    const double now = clock_->monotonic_seconds();
    if (!result->error.empty()) {
      slots_->stop_auto();
      apply_failure(result->error);
    }
    changed = true;
    // A background read that succeeds does not wipe error_, so the message of a refused action is
    // not lost to the next read a second later. The apply methods clear it when a reconnection
    // ends.
    if (!result->error.empty() || !result->background) error_ = result->error;
    // A failed request without a value also lands here, after apply_failure() has set the recovery
    // time.
    const bool empty = !result->value || result->value->is_null() ||
                       (result->value->is_object() && result->value->empty());
    if (empty) {
      // The kind of result is told by its keys: roulette, then table, and whatever has neither is
      // the reply to something sent.
      next_poll_ = now + EMPTY_SPACING;
    } else if (result->value->contains("roulette")) {
      apply_roulette_read(*result->value, now);
    } else if (result->value->contains("table")) {
      apply_account_read(*result->value, now);
    } else {
      apply_send_result(*result->value, now);
    }
  }
  // One redraw covers every result taken from the queue in this call.
  if (changed) redraw();
  // Without a spin, autospin or board the machine's tick reads only the clock.
  if (slots_->active || slots_->auto_on || slots_->board) slots_->tick();
  // Off screen there is neither a read to start nor a roulette table to update.
  if (visible_) {
    roulette_->update();
    const double now = clock_->monotonic_seconds();
    // Recovery comes before reading, so while saved actions are being recovered no ordinary read
    // is started here. A read also waits for a running spin, since its answer would replace the
    // balance and reload the machine underneath it.
    if (available() && recovering()) {
      recover_next();
    } else if (!busy_ && !reading_ && !slots_->active && available() && damaged_.empty() &&
               now >= next_poll_) {
      refresh();
    }
  }
  if (table_widgets_ && table_widgets_->timer.exists()) {
    // The table's countdown, on the server's clock.
    const core::Json& deadline = member(table_, "deadline");
    std::string text;
    if (core::json_truthy(deadline) && deadline.is_number()) {
      // Server time is the local clock plus offset_. With a deadline of 1000, a clock at 990 and
      // an offset of 3.2, 6.8 seconds remain and "7s" is shown. A past deadline shows "0s", and
      // the clamp keeps the value within range for the conversion.
      const double left = deadline.get<double>() - clock_->wall_seconds() - offset_;
      text = std::to_string(static_cast<std::int64_t>(std::clamp(std::ceil(left), 0.0, 1e9))) + "s";
    }
    table_widgets_->timer.configure({"-text", text});
  }
  return changed;
}

// Marks the connection as lost and sets the time of the next recovery. poll() puts the text into
// error_ itself.
void OnlineCasinoApp::apply_failure(const std::string& /*text*/) {
  reconnecting_ = true;
  if (const auto rows = read_saved()) saved_ = *rows;  // a damaged journal ends the reconnection
  ++recovery_attempt_;
  // The wait doubles with each failure in a row: 2, 4, 8 and 16 seconds, then 30, since the fifth
  // power, 32, is over the limit.
  const int exponent = std::min(recovery_attempt_, 5);
  recovery_due_ = clock_->monotonic_seconds() + std::min(30.0, std::pow(2.0, exponent));
}

void OnlineCasinoApp::apply_roulette_read(const core::Json& value, double now) {
  const core::Json& read_route = member(value, "roulette_route");
  const std::string route =
      read_route.is_string() ? read_route.get<std::string>() : roulette_->route();
  if (route != roulette_->route()) {
    // A table the user has left: read the shown one at once.
    next_poll_ = 0;
    return;
  }
  // The error is cleared just when it belonged to an outage that this read has ended; any other
  // error stays on the page.
  if (reconnecting_) {
    error_.clear();
    recovered_until_ = now + RECOVERED_WINDOW;
  }
  reconnecting_ = false;
  recovery_attempt_ = 0;
  if (const auto rows = read_saved()) saved_ = *rows;
  const core::Json& data = member(value, "roulette");
  const core::Json& id = member(data, "table_id");
  // Compared before table_id is overwritten on the next line, or a change of table would go
  // unnoticed.
  const bool switched = id.is_string() && id.get<std::string>() != roulette_->table_id;
  if (id.is_string()) roulette_->table_id = id.get<std::string>();
  roulette_->state = data.is_object() ? data : core::Json::object();
  const core::Json& tables = member(value, "roulette_tables");
  roulette_->tables =
      tables.is_array() ? tables.get<std::vector<core::Json>>() : std::vector<core::Json>{};
  next_poll_ = now + READ_SPACING;
  if (switched) {
    const core::Json rules = roulette_->rules();
    const core::Json& minimum = member(rules, "min_total");
    // The amount typed for the previous table may be below this one's minimum, so it restarts at
    // the new minimum, or at 10 if the rules give none.
    roulette_->amount().set(minimum.is_number_integer() ? minimum.dump() : "10");
    // show() merely updates a roulette page that is already mounted, so a change of table has to
    // ask for the rebuild itself.
    roulette_->remount();
  }
}

void OnlineCasinoApp::apply_account_read(const core::Json& value, double now) {
  if (reconnecting_) {
    error_.clear();
    recovered_until_ = now + RECOVERED_WINDOW;
  }
  reconnecting_ = false;
  recovery_attempt_ = 0;
  const core::Json& account = member(value, "account");
  account_ = account.is_object() ? account : core::Json::object();
  load_blackjack_table(member(value, "table"));
  saved_ = rows_of(member(value, "saved"));
  // A value without a table list keeps the list already held.
  if (value.contains("tables")) tables_ = listed(value);
  if (const core::Json& machine = member(value, "machine"); !machine.is_null()) {
    const core::Json& id = member(value, "machine_id");
    // An answer for a machine the user has left is ignored; one without an id is taken to be for
    // the current machine.
    if ((id.is_string() ? id.get<std::string>() : slot_machine_) == slot_machine_) {
      slots_->load(machine);
    }
  }
  const double wall = clock_->wall_seconds();
  // The offset is the server's clock minus the local one: 1003.2 against 1000 gives 3.2. A missing
  // or non-finite time gives 0, which trusts the local clock.
  const core::Json& server_time = member(table_, "server_time");
  const bool usable = (server_time.is_number_integer() || server_time.is_number_unsigned() ||
                       server_time.is_number_float()) &&
                      std::isfinite(server_time.get<double>());
  offset_ = (usable ? server_time.get<double>() : wall) - wall;
  // A seat pulls the player from the lobby, table list or beta page to the table, while the
  // account and machine pages are left alone. Losing the seat leads from the table back to the
  // list.
  if (seated() && (page_ == "lobby" || page_ == "tables" || page_ == "beta")) page_ = "table";
  if (!seated() && page_ == "table") page_ = "tables";
  next_poll_ = now + READ_SPACING;
}

void OnlineCasinoApp::apply_send_result(const core::Json& value, double now) {
  const core::Json& reply = member(value, "reply");
  const core::Json& status_value = member(value, "status");
  const std::int64_t status = status_value.is_number_integer() ? status_value.get<std::int64_t>() : 0;
  const core::Json& route_value = member(value, "route");
  const std::string route = route_value.is_string() ? route_value.get<std::string>() : "";
  // Taken before saved_ and reconnecting_ change below, so it tells how things stood when this
  // reply arrived.
  const bool was_recovering = recovering();
  const auto rows = read_saved();
  if (rows) saved_ = *rows;
  recovery_due_ = now + retry_delay(reply);
  // These statuses leave the request open to another attempt: a server error, a refused sign-in or
  // too many requests.
  reconnecting_ = was_recovering || status >= 500 || status == 401 || status == 429;
  if (!recovering()) recovery_attempt_ = 0;
  const core::Json& transfer_status = member(member(reply, "transfer"), "status");
  // A reply with status 200 can still be a failure, through its error field or a transfer marked
  // rejected or failed.
  const bool failed = status >= 400 || core::json_truthy(member(reply, "error")) ||
                      transfer_status == core::Json("rejected") ||
                      transfer_status == core::Json("failed");
  error_ = failed ? reply_message(reply, "The casino request could not be completed.") : "";
  // A saved journal that cannot be read outranks the reply's own outcome, so this comes after
  // error_ has been set from the reply.
  if (!rows) error_ = damaged_.empty() ? std::string(UNAVAILABLE_TEXT) : damaged_;
  // With nothing saved there is nothing to recover: a 429 and an empty list end as a plain error,
  // while a 503 keeps reconnecting.
  if (failed && saved_.empty() && status < 500) reconnecting_ = false;
  notice_ = failed ? "" : reply_message(reply, "");
  if (route.starts_with("roulette/")) {
    if (!failed) {
      const core::Json& id = member(reply, "table_id");
      if (id.is_string()) roulette_->table_id = id.get<std::string>();
      roulette_->state = reply.is_object() ? reply : core::Json::object();
      // The draft is dropped once the bets are accepted; after a refusal the chips stay laid out
      // for another try.
      if (route.ends_with("/bets")) roulette_->draft.clear();
    }
    page_ = !failed && route.ends_with("/leave") ? "lobby" : "roulette";
  } else if (route.starts_with("account/")) {
    page_ = "account";
  } else if (slot_catalog::is_spin_route(route)) {
    receive_spin(route, status, reply);
  } else {
    // A reply that names a table is loaded as the table's new state before seated() is asked which
    // page to show.
    if (core::json_truthy(member(reply, "table_id"))) load_blackjack_table(reply);
    page_ = seated() ? "table" : "tables";
  }
  confirmation_.reset();
  // Any time is past 0, so the next read starts as soon as nothing else holds it back.
  next_poll_ = 0;
}

}  // namespace wendral::casino
