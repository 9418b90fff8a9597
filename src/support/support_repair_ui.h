// The support-repair controller: follows the signed-in account, checks for signed repair offers
// every 300 seconds on a worker, announces new ones with a banner over the phone screen, draws
// the repairs page and applies the player's decisions.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "api/account_identity.h"
#include "core/json_text.h"
#include "core/mailbox.h"
#include "settings/settings_seams.h"
#include "support/repair_client.h"

namespace wendral::support {

struct RepairOutcome {
  core::Json offer;   // the verified offer
  std::string state;  // "declined", "completed" or "run_ui"
  std::string message;
};

struct RepairWorkerResult {
  std::string owner;
  std::string kind;  // "check" or "action"
  std::optional<std::variant<std::vector<core::Json>, RepairOutcome>> result;
  std::string error;
};

inline constexpr std::string_view REPAIR_WORKER_FAILED =
    "Repair could not finish. Saved requests were kept. Contact support with your installation ID.";
inline constexpr std::string_view LOCAL_REPAIR_FAILED =
    "Repair could not finish. Contact support; no saved request was cleared.";

// One exchange with the service (see repair_client.h).
using RepairRequest =
    std::function<core::Json(const api::PlayerIdentity&, std::string_view installation,
                             std::optional<std::string_view> offer_id,
                             std::optional<std::string_view> decision, std::string_view result)>;

// What the controller reaches outside the Tk thread, replaceable in tests.
struct RepairServices {
  // The installation ID; none when it cannot be read or is malformed.
  std::function<std::optional<std::string>()> installation_id;
  std::optional<std::filesystem::path> journal_path;
  // Default: the real service, with the host's configuration and credentials as they are when
  // the run starts.
  RepairRequest request;
  std::function<std::string(const api::PlayerIdentity&, const core::Json& offer)> repair_spin;
  // The key and time verify uses; none: the built-in key and the clock.
  std::optional<std::string> public_key;
  std::function<std::optional<double>()> now = [] { return std::optional<double>(); };
  std::function<double()> monotonic;
};

class SupportRepairs final : public settings::RepairsPage {
 public:
  SupportRepairs(settings::SettingsSurface& settings, RepairServices services = {});
  ~SupportRepairs() override;

  // settings::RepairsPage
  void show(const tk::Widget& frame) override;
  void poll() override;
  void show_banner() override { announce(); }

  std::optional<api::PlayerIdentity> identity() const;
  bool start(std::string kind, std::function<std::variant<std::vector<core::Json>, RepairOutcome>(
                                   const api::PlayerIdentity&)>
                                   worker);
  bool check();
  void act(const core::Json& packet, bool accept);
  std::string local_action(std::string_view action);
  void draw();
  void copy_id();
  void dismiss_banner();
  // Shows the banner when the map is available; true when shown.
  bool announce();

  const std::string& status() const { return status_; }
  bool busy() const { return busy_; }
  const std::vector<core::Json>& offers() const { return offers_; }
  const std::optional<std::string>& installation() const { return installation_; }
  const std::optional<tk::Widget>& banner() const { return banner_; }
  const RepairJournal& journal() const { return journal_; }
  // True while the last run's thread has not ended.
  bool worker_alive() const { return worker_ && !worker_->load(); }

 private:
  void review();
  // The exchange a run is given: it carries its own copy of what it reads of the host, since
  // the host may go while the run waits for the service.
  RepairRequest requester() const;
  const core::Json& verified(const core::Json& packet, const std::string& owner) const;

  settings::SettingsSurface& settings_;
  host::Host& app_;
  RepairServices services_;
  std::optional<std::string> installation_;
  RepairJournal journal_;
  std::shared_ptr<core::UnboundedQueue<RepairWorkerResult>> results_ =
      std::make_shared<core::UnboundedQueue<RepairWorkerResult>>();
  std::vector<core::Json> offers_;
  bool busy_ = false;
  std::shared_ptr<std::atomic<bool>> worker_;  // set by the thread when it has ended
  double next_check_ = 0;
  std::optional<std::string> identity_key_;
  std::optional<tk::Widget> parent_;
  std::optional<tk::Widget> banner_;
  std::set<std::string> seen_;
  std::string status_ = "Check for support repairs sent to this installation.";
};

// What the host passes to the settings model: builds the controller with the model itself.
settings::RepairsFactory repairs_factory();
// The host's early step of every tick: an error of the controller's poll is recorded as the fault
// "support.poll_failed" and the tick goes on.
void poll_repairs(settings::RepairsPage& repairs);

// The amount as the repairs page writes it: grouped digits, "—" for anything but an integer.
std::string receipt_amount(const core::Json& value);

}  // namespace wendral::support
