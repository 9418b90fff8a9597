/*
 * Runs the support-repair page and its banner on top of a single background worker. start()
 * launches a check or an action on a thread and marks the controller busy; the thread works on
 * copies and leaves one result in a shared queue. poll() has to be called repeatedly: it collects
 * that result, updates the offers and status, runs the repairs that need the app itself, shows the
 * banner and starts timed checks. The journal records how far each repair got, which decides
 * whether an offer is shown again and what is still to be reported.
 */
#include "support/support_repair_ui.h"

#include <chrono>

#include "core/app_info.h"
#include "core/errors.h"
#include "core/installation_identity.h"
#include "core/json_values.h"
#include "core/numbers.h"
#include "core/wendral_diagnostics.h"
#include "core/worker.h"
#include "host/host.h"
#include "platform/web_view.h"
#include "support/repair_actions.h"
#include "support/repair_protocol.h"
#include "tk/widgets.h"

namespace wendral::support {
namespace {

using core::Json;

// Time between automatic checks, measured on the monotonic clock so that changes to the system
// time do not shift it.
constexpr double CHECK_SECONDS = 300;
constexpr std::string_view BANNER_BACKGROUND = "#172638";
// The typeof test makes the script do nothing on a page that has not defined the function.
constexpr std::string_view RADIO_REFRESH =
    "if(typeof discoverStations==='function'){discoverStations();updateStationStatuses();}";

// Operating system and value errors become "no ID", so the page can still be built and explain the
// problem; other exceptions pass through.
std::optional<std::string> read_installation_id() {
  try {
    return core::installation_identity::installation_id();
  } catch (const core::OsError&) {
  } catch (const core::ValueError&) {
  }
  return std::nullopt;
}

double steady_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The counter never restarts, so rebuilt widgets get new paths. Under ".a" the name "line" may
// give ".a.line7"; under the root "." it gives ".line7", because keeping the dot would produce
// "..line7".
std::string next_path(const tk::Widget& parent, std::string_view name) {
  static unsigned counter = 0;
  const std::string base = parent.path() == "." ? "" : parent.path();
  return base + "." + std::string(name) + std::to_string(++counter);
}

tk::Obj font(bool bold) { return tk::make_list({"Segoe UI", 10, bold ? "bold" : "normal"}); }

// Meant for packets that passed verify, which guarantees both members and the string type. The
// reference lives only as long as the packet.
const std::string& offer_id(const Json& packet) {
  return packet.at("offer").at("id").get_ref<const std::string&>();
}

}  // namespace

// A dash stands for anything that is not an integer, including a missing amount passed as null.
std::string receipt_amount(const Json& value) {
  if (!value.is_number_integer()) return "—";
  return core::group_digits(value.get<std::int64_t>());
}

// `services` is moved from first, so the later members read services_ instead. Members are
// initialised in declaration order, so services_ has to be declared before installation_ and
// journal_.
SupportRepairs::SupportRepairs(settings::SettingsSurface& settings, RepairServices services)
    : settings_(settings),
      app_(settings.app()),
      services_(std::move(services)),
      installation_(services_.installation_id ? services_.installation_id()
                                              : read_installation_id()),
      journal_(services_.journal_path) {
  // Filling in the defaults once lets the rest of the class call these without testing for an
  // empty function.
  if (!services_.repair_spin) {
    services_.repair_spin = [](const api::PlayerIdentity& identity, const Json& offer) {
      return support::repair_spin(identity, offer);
    };
  }
  if (!services_.monotonic) services_.monotonic = steady_seconds;
  core::diagnostics::event(
      "support.installation",
      {{"installation_id", installation_ ? Json(*installation_) : Json(nullptr)}});
}

// The banner's buttons hold `this`, so the banner must not outlive the object. A running worker is
// not waited for, since it holds only copies and shared pointers.
SupportRepairs::~SupportRepairs() { dismiss_banner(); }

std::optional<api::PlayerIdentity> SupportRepairs::identity() const {
  return app_.messaging_identity();
}

// The callable is built on the caller's side and carries its own access data, so the worker can
// use it without touching app_ or this object.
RepairRequest SupportRepairs::requester() const {
  if (services_.request) return services_.request;
  return [access = bank::BankAccess{core::json_object_member(app_.config(), "live_feed"),
                                    app_.credential_reader()}](
             const api::PlayerIdentity& identity, std::string_view installation,
             std::optional<std::string_view> offer_id, std::optional<std::string_view> decision,
             std::string_view result) {
    return request(access, identity, installation, offer_id, decision, result);
  };
}

// A missing installation ID is passed as empty text, which verify refuses. The result points into
// `packet`, not into the temporaries made here.
const Json& SupportRepairs::verified(const Json& packet, const std::string& owner) const {
  return verify(
      packet, owner, core::app_info::APP_VERSION, installation_.value_or(""),
      services_.public_key ? std::optional<std::string_view>(*services_.public_key) : std::nullopt,
      services_.now());
}

// Launches `worker` for the current account and returns whether it was started. Without an account
// or while another run is active it does nothing; without an installation ID it shows a message
// instead.
bool SupportRepairs::start(
    std::string kind,
    std::function<std::variant<std::vector<Json>, RepairOutcome>(const api::PlayerIdentity&)>
        worker) {
  const auto account = identity();
  if (!account || busy_) return false;
  if (!installation_) {
    status_ =
        "The support installation ID is unavailable. Contact support; the rest of Wendral can "
        "still be used.";
    draw();
    return false;
  }
  // Set before draw() so that the buttons come up disabled, and cleared only by poll() when it
  // takes the result.
  busy_ = true;
  status_ = kind == "check" ? "Checking support repairs…" : "Working on your repair…";
  draw();
  // Each run gets its own flag, so an earlier thread cannot mark this run as finished.
  worker_ = std::make_shared<std::atomic<bool>>(false);
  core::start_thread(
      "wendral-support-" + kind,
      [kind, worker = std::move(worker), account = *account, results = results_, done = worker_] {
        // The result carries the account that started the run, so poll() can drop it if the player
        // has changed since.
        RepairWorkerResult item{account.steam_id, kind, std::nullopt, ""};
        try {
          item.result = worker(account);
        } catch (const RepairError& error) {
          item.error = error.what();
        } catch (const std::exception& error) {
          core::diagnostics::fault("support.repair_failed", error);
          item.error = std::string(REPAIR_WORKER_FAILED);
        }
        // The result is queued before the flag is set, so whoever sees the flag also finds the
        // result.
        results->push(std::move(item));
        done->store(true);
      });
  return true;
}

// The worker first reports earlier outcomes the service has not received, then asks for the
// current offers and keeps those that verify and are still open.
bool SupportRepairs::check() {
  return start(
      "check",
      [request = requester(), journal = journal_, installation = installation_.value_or(""),
       this_key = services_.public_key, now = services_.now](
          const api::PlayerIdentity& account) -> std::variant<std::vector<Json>, RepairOutcome> {
        for (const UnreportedEntry& entry : journal.unreported(account.steam_id)) {
          try {
            // The journal stores "declined" where the request expects "decline"; other states are
            // sent as stored.
            request(account, installation, entry.id,
                    entry.state == "declined" ? "decline" : entry.state, entry.result);
            // Reached only if the request did not throw, so a failed report is kept for the next
            // check.
            journal.reported(account.steam_id, entry.id);
          } catch (const std::exception&) {
            // Stays unreported; the next check sends it again.
          }
        }
        const Json reply = request(account, installation, std::nullopt, std::nullopt, "");
        const auto offers = reply.find("offers");
        // An empty list is a valid reply, but more than 30 entries reject the whole reply.
        if (offers == reply.end() || !offers->is_array() || offers->size() > 30) {
          throw RepairError("Invalid support reply.");
        }
        std::vector<Json> kept;
        for (const Json& packet : *offers) {
          // The try sits inside the loop, so one refused packet does not cost the player the
          // others.
          try {
            const Json& offer =
                verify(packet, account.steam_id, core::app_info::APP_VERSION, installation,
                       this_key ? std::optional<std::string_view>(*this_key) : std::nullopt, now());
            const auto entry = journal.state(account.steam_id, offer.at("id").get<std::string>());
            // "running" means that no outcome was recorded, for example because the app closed
            // midway, so the offer is shown again. Completed, failed and declined offers are left
            // out.
            if (!entry || entry->state == "running") kept.push_back(packet);
          } catch (const RepairError&) {
            core::diagnostics::event("support.offer_rejected");
          }
        }
        return kept;
      });
}

// `packet` may belong to a button that draw() destroys, so nothing here reads it after a redraw;
// the worker gets its own copy.
void SupportRepairs::act(const Json& packet, bool accept) {
  const auto account = identity();
  if (!account || busy_) return;
  Json offer;
  try {
    offer = verified(packet, account->steam_id);
  } catch (const RepairError& error) {
    status_ = error.what();
    draw();
    return;
  }
  // Only accepting has to wait for other pages. Declining changes nothing in them and is allowed
  // at any time. A page without activity data counts as idle.
  if (accept) {
    for (const std::string_view page : {"casino", "bank", "brumzo", "taxis", "premium_taxi"}) {
      const auto activity = app_.app_activity(page);
      if (activity && activity->busy) {
        status_ = "Wait for the current app request to finish before repairing.";
        draw();
        return;
      }
    }
  }
  start("action",
        [packet, offer, accept, request = requester(), journal = journal_,
         installation = installation_.value_or(""), spin = services_.repair_spin,
         key = services_.public_key, now = services_.now](
            const api::PlayerIdentity& player) -> std::variant<std::vector<Json>, RepairOutcome> {
          const std::string id = offer.at("id").get<std::string>();
          const Json reply = request(player, installation, id, accept ? "accept" : "decline", "");
          // A reply without a state compares as null and so counts as not confirmed.
          if (reply.value("state", Json()) != Json(accept ? "accepted" : "declined")) {
            throw RepairError("Repair consent was not confirmed. Nothing was run.");
          }
          if (!accept) {
            journal.save(player.steam_id, id, "declined", "Declined by player.");
            return RepairOutcome{offer, "declined", "Repair declined."};
          }
          // Verified a second time because the offer may have expired during the request; now() is
          // read afresh. Nothing has been run or journalled yet at this point.
          verify(packet, player.steam_id, core::app_info::APP_VERSION, installation,
                 key ? std::optional<std::string_view>(*key) : std::nullopt, now());
          // Only completed and declined entries block the repair; a "running" entry left by an
          // interrupted attempt does not.
          const auto entry = journal.state(player.steam_id, id);
          if (entry && (entry->state == "completed" || entry->state == "declined")) {
            throw RepairError("This repair has already been handled.");
          }
          // Written before the work begins, so an interruption leaves a trace that check()
          // recognises.
          journal.save(player.steam_id, id, "running", "");
          if (offer.at("action") == "casino_receipt") {
            std::string message;
            try {
              message = spin(player, offer);
            } catch (...) {
              // The failure is recorded first, then rethrown with its type intact so that start()
              // can choose the message.
              journal.save(player.steam_id, id, "failed", "Repair failed; contact support.");
              throw;
            }
            // Outside the try block, so an error while saving this entry does not mark a finished
            // repair as failed.
            journal.save(player.steam_id, id, "completed", message);
            return RepairOutcome{offer, "completed", message};
          }
          // The remaining actions work on app objects, so they are handed to poll(), which runs
          // local_action. The journal says "running" until then.
          return RepairOutcome{offer, "run_ui", ""};
        });
}

// Called from poll(), not from the worker thread. Returns the text for the player, or throws,
// which poll() records as a failed repair.
std::string SupportRepairs::local_action(std::string_view action) {
  if (action == "connections") {
    // Messaging goes first: if it refuses, neither of the feeds below is restarted.
    if (!app_.messaging_command("support_reconnect")) throw RepairError("Messaging refused.");
    app_.restart_snapshot_client();
    app_.restart_vehicle_tracking(identity());
    return "Connection recovery requested. Signal and messaging status will update as the services "
           "reconnect.";
  }
  if (action == "catalogs") {
    for (const std::string_view page : {"brumzo", "taxis", "premium_taxi"})
      app_.reset_catalog(page);
    app_.refresh_zones();
    // The radio page may not exist or may still be loading; it is then skipped without failing the
    // refresh. The empty callbacks ignore the script's outcome.
    if (platform::WebPage* radio = app_.radio_web_page(); radio && radio->ready()) {
      radio->evaluate(
          RADIO_REFRESH, [](const std::string&) {}, [](const std::string&) {});
    }
    return "Catalog refresh requested. Open the apps to see updated listings; saved orders and "
           "playback were kept.";
  }
  throw RepairError("Unknown repair action.");
}

// The order matters: an account change is handled even while a worker runs, but results, the
// banner and the timer wait until it has ended.
void SupportRepairs::poll() {
  const auto account = identity();
  const std::string* owner = account ? &account->steam_id : nullptr;
  // True when the account differs from the remembered one: none to "A", "A" to "B" or "A" to none.
  // The old offers go, and a next_check_ of 0 makes a check due at once.
  if (owner ? identity_key_ != *owner : identity_key_.has_value()) {
    identity_key_ = owner ? std::optional<std::string>(*owner) : std::nullopt;
    offers_.clear();
    next_check_ = 0;
    dismiss_banner();
  }
  bool changed = false;
  if (worker_alive()) return;
  // A run's one result is queued only while it keeps the controller busy.
  while (auto item = busy_ ? results_->try_pop() : std::nullopt) {
    busy_ = false;
    changed = true;
    // The result belongs to an account that is no longer current. busy_ is already cleared, so the
    // new account can start its own check.
    if (!owner || item->owner != *owner) continue;
    if (!item->error.empty()) {
      status_ = item->error;
      continue;
    }
    if (item->kind == "check") {
      offers_ = std::get<std::vector<Json>>(*item->result);
      status_ = offers_.empty() ? "No support repairs are waiting for this installation."
                                : "Choose a repair below to review its changes.";
      std::vector<std::string> fresh;
      for (const Json& packet : offers_) {
        if (!seen_.contains(offer_id(packet))) fresh.push_back(offer_id(packet));
      }
      // An ID counts as seen only once a banner was really shown. If the map is not available, the
      // offer stays unseen and is tried again further down on later polls.
      if (!fresh.empty() && announce()) seen_.insert(fresh.begin(), fresh.end());
      continue;
    }
    RepairOutcome outcome = std::get<RepairOutcome>(*item->result);
    const std::string id = outcome.offer.at("id").get<std::string>();
    if (outcome.state == "run_ui") {
      try {
        outcome.message = local_action(outcome.offer.at("action").get<std::string>());
        outcome.state = "completed";
      } catch (...) {
        outcome.message = std::string(LOCAL_REPAIR_FAILED);
        outcome.state = "failed";
      }
      journal_.save(*owner, id, outcome.state, outcome.message);
    }
    // The offer leaves the list whatever its outcome, and a full interval passes before the next
    // automatic check.
    std::erase_if(offers_, [&](const Json& packet) { return offer_id(packet) == id; });
    status_ = outcome.message;
    core::diagnostics::event(
        "support.repair_result",
        {{"repair_id", id}, {"action", outcome.offer.at("action")}, {"state", outcome.state}});
    next_check_ = services_.monotonic() + CHECK_SECONDS;
  }
  std::vector<std::string> waiting;
  for (const Json& packet : offers_) {
    if (!seen_.contains(offer_id(packet))) waiting.push_back(offer_id(packet));
  }
  if (!waiting.empty() && announce()) seen_.insert(waiting.begin(), waiting.end());
  const double now = services_.monotonic();
  if (owner && !owner->empty() && !busy_ && !app_.closed() && now >= next_check_) {
    // Set before check(), so a check that cannot start, such as one without an installation ID, is
    // not retried on every poll. At time 1000 the next is due at 1300.
    next_check_ = now + CHECK_SECONDS;
    check();
  }
  if (changed) draw();
}

void SupportRepairs::show(const tk::Widget& frame) {
  parent_ = frame;
  draw();
  // Makes the next poll() start a check, so opening the page brings fresh offers.
  next_check_ = 0;
}

// Rebuilds the page from status_, offers_ and busy_, so a change to any of these needs another
// call to become visible. Does nothing while the page is not open.
void SupportRepairs::draw() {
  if (!parent_ || !parent_->exists()) return;
  tk::Interp& interp = parent_->interp();
  const tk::Widget parent = *parent_;
  for (const std::string& child : tk::winfo(interp, "children", parent.path()).to_string_list()) {
    tk::destroy(interp, child);
  }
  const auto label = [&](std::string text, bool bold = false) {
    const tk::Widget widget = tk::create_widget(
        interp, tk::WidgetKind::label, next_path(parent, "line"),
        {"-text", text, "-bg", settings::COLORS.background, "-fg", settings::COLORS.text,
         "-justify", "left", "-anchor", "w", "-font", font(bold)});
    tk::pack(widget, {"-fill", "x", "-pady", 5});
    widget.bind("<Configure>", [widget](const tk::Event& event) {
      // The text wraps at the label's current width but never below 100: a width of 60 gives 100,
      // and 400 gives 400.
      widget.configure({"-wraplength", std::max(100, event.width)});
    });
  };
  const auto button = [&](std::string_view text, std::function<void()> command, bool enabled,
                          const tk::Args& packing) {
    const tk::Widget widget = settings_.button(parent, text, std::move(command), false);
    widget.configure({"-state", enabled ? "normal" : "disabled"});
    tk::pack(widget, packing);
  };
  label("Support repairs", true);
  label("Installation ID: " +
        (installation_ && !installation_->empty() ? *installation_ : "Unavailable"));
  button("Copy installation ID", [this] { copy_id(); }, true, {"-fill", "x"});
  label(status_);
  button("Check for repairs", [this] { check(); }, !busy_, {"-fill", "x", "-pady", 5});
  for (const Json& packet : offers_) {
    const Json& offer = packet.at("offer");
    const RepairAction* action = find_action(offer.at("action").get<std::string>());
    if (!action) continue;
    label(std::string(action->title), true);
    label(std::string(action->description));
    if (action->name == "casino_receipt") {
      const Json& parameters = offer.at("parameters");
      const Json& receipt = parameters.at("receipt");
      // verify only guarantees that the receipt is an object. Each level is tested because value()
      // throws on anything else; missing amounts end up as dashes.
      const Json spin = receipt.is_object() ? receipt.value("spin", Json()) : Json();
      const Json charged = spin.is_object() ? spin.value("charged", Json()) : Json();
      const Json payout = spin.is_object() ? spin.value("payout", Json()) : Json();
      label("Confirmed result: wager " + receipt_amount(charged) + ", payout " +
            receipt_amount(payout) +
            ".\nRequest: " + parameters.at("request_id").get<std::string>());
    }
    // The command keeps its own copy of the packet, because poll() may replace or erase offers_
    // while the button exists.
    button("Accept and repair", [this, packet] { act(packet, true); }, !busy_,
           {"-fill", "x", "-pady", 3});
    button("Decline", [this, packet] { act(packet, false); }, !busy_, {"-fill", "x", "-pady", 3});
  }
}

void SupportRepairs::copy_id() {
  if (!installation_ || installation_->empty()) return;
  tk::clipboard_set(app_.interp(), *installation_);
}

// Can be called with no banner present. The handle is cleared even if destroying the widget
// throws.
void SupportRepairs::dismiss_banner() {
  if (!banner_) return;
  try {
    if (banner_->exists()) banner_->destroy();
  } catch (const std::exception&) {
    // The canvas may already be gone with its children.
  }
  banner_.reset();
}

// Returns whether a banner was shown, which callers use to decide if the offers count as seen. A
// previous banner is removed first, so there is at most one.
bool SupportRepairs::announce() {
  if (!app_.map_available()) return false;
  dismiss_banner();
  tk::Interp& interp = app_.interp();
  const tk::Canvas canvas = app_.canvas();
  const tk::Widget frame =
      tk::create_widget(interp, tk::WidgetKind::frame, next_path(canvas, "support_banner"),
                        {"-bg", BANNER_BACKGROUND, "-padx", 8, "-pady", 8});
  tk::place(frame, {"-relx", 0.5, "-y", 38, "-anchor", "n", "-relwidth", 0.92});
  // Stored before the contents are built, so a failure further down still leaves a handle that
  // dismiss_banner() can remove.
  banner_ = frame;
  const tk::Widget title =
      tk::create_widget(interp, tk::WidgetKind::label, next_path(frame, "title"),
                        {"-text", "Support repair available", "-bg", BANNER_BACKGROUND, "-fg",
                         "#edf4fa", "-font", tk::make_list({"Segoe UI", 10, "bold"})});
  tk::pack(title);
  const tk::Widget review_button = settings_.button(
      frame, "Review repair", [this] { review(); }, false);
  tk::pack(review_button, {"-side", "left", "-expand", 1, "-fill", "x"});
  // This only hides the banner; the offers stay on the repair page.
  const tk::Widget later = settings_.button(
      frame, "Not now", [this] { dismiss_banner(); }, false);
  tk::pack(later, {"-side", "left", "-expand", 1, "-fill", "x"});
  return true;
}

// Opening the settings app comes before asking for its body, since the report page is built inside
// it. Without a body the method stops there.
void SupportRepairs::review() {
  dismiss_banner();
  app_.open_phone_app("settings");
  const auto body = settings_.inline_body();
  if (!body) return;
  settings_.open_report_page(*body, true);
}

settings::RepairsFactory repairs_factory() {
  return [](settings::SettingsSurface& settings) -> std::unique_ptr<settings::RepairsPage> {
    return std::make_unique<SupportRepairs>(settings);
  };
}

// Errors are logged here and not passed on, so one failed poll does not keep the caller from
// polling again.
void poll_repairs(settings::RepairsPage& repairs) {
  try {
    repairs.poll();
  } catch (const std::exception& error) {
    core::diagnostics::fault("support.poll_failed", error);
  }
}

}  // namespace wendral::support
