// What the phone's busy cover needs to know of an app's foreground work, read once per page key
// through Host::app_activity. Each app fills in the fields it has; an app that is not part of the
// program reports none, and a field an app lacks keeps its default (idle, empty, 0).
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace wendral::host {

struct AppActivity {
  // Identifies the app object whose state this is (a request key names it).
  const void* actor = nullptr;
  // A request in flight: `busy` set, with its kind when the app names kinds ("transfer", "book").
  bool busy = false;
  std::string busy_kind;
  std::string error;
  long long generation = 0;
  long long serial = 0;
  // Feature panels: a background refresh, and "read" or "operation".
  bool request_background = false;
  std::string request_kind = "read";

  // The online casino's recovery and first load (the practice casino has none of these).
  bool recovering = false;
  bool reconnecting = false;
  std::optional<std::string> first_saved_route;  // route of the oldest saved action
  bool reading = false;
  bool account_loaded = true;
  bool slots_active = false;
  std::string page;  // the casino's screen, or the phone supplies' page
  bool seated = false;
  double recovered_until = 0;  // monotonic seconds
  std::function<void()> stop_autospin;

  // The phone supplies purchase.
  bool active = false;

  // The settings app's log upload or export.
  bool log_busy = false;
  std::string log_action;
  std::string log_status;

  // The ride app: the balance check, the route quote and a fare action, each as the text that
  // identifies it, none while idle.
  std::optional<std::string> balance_pending;
  std::optional<long long> pending_quote;  // the quote generation while a quote is calculated
  std::optional<std::string> payment_busy;
};

}  // namespace wendral::host
