// Vehicle subscriptions and renewals inside the phone: the player's registered vehicles and those
// shared with the player, tracking activation, automatic renewal, removal of live shares and
// "Show on map" from the vehicle tracker's newest frame. Tk thread only; reads and requests run
// on the feature panel's worker.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/json_text.h"
#include "features/feature_panels.h"
#include "features/vehicle_tracking.h"
#include "phone/toggle_switch.h"

namespace wendral::features {

// The messaging service's newest view ({"contacts": [...], "blocked": [...]}) or none.
using ContactsView = std::function<core::Json()>;

class TrackingApp : public FeaturePanel {
 public:
  // `tracker`: the host's vehicle tracker, read for live positions; `contacts`: the messaging
  // view the share form offers contacts from.
  TrackingApp(host::Host& host, const VehicleTracking& tracker, PanelOptions options = {},
              ContactsView contacts = {});
  ~TrackingApp() override;

  std::string title() const override { return "Vehicle tracking"; }
  std::string accent() const override { return "#64c7ff"; }
  std::vector<std::string> reads() const override { return {"tracking", "shares"}; }

  void set_identity(const std::optional<api::PlayerIdentity>& identity) override;
  // Opens the details of a copy of `record`.
  void vehicle(const core::Json& record);
  const std::optional<core::Json>& selected() const { return selected_; }
  std::optional<std::string> subscription_id() const;
  bool free_quote() const;
  // Each opens its confirmation; false (nothing changes) when not allowed.
  bool activate();
  bool renewal();
  bool revoke(const core::Json& grant);
  // The selected vehicle's record in the tracker's newest frame, when fresh and on this server.
  std::optional<Vehicle> location() const;
  // Shows the selected vehicle as the GPS destination; true once the GPS holds it.
  bool navigate();

  // ---- Sharing with contacts ----
  bool can_share() const;
  bool open_share();
  // The saved, unblocked contacts, in the view's order.
  core::Json contacts() const;
  // Turns the contact's switch on or off (what a click does).
  void choose(const std::string& number, bool on);
  // "Share selected": checks the choice and asks for confirmation.
  bool share();
  // "Confirm": runs a share batch, hands every other confirmation to the panel.
  bool submit() override;
  void close() override;
  const std::optional<core::Json>& share_result() const { return share_result_; }

 protected:
  void consume() override;
  void content() override;
  bool consume_result(const std::string& kind, RequestResult& result) override;

 private:
  const core::Json& catalog() const;
  void vehicle_list();
  void details();
  void share_form();
  void show_share_result();
  std::string recipient_variable(const std::string& number);
  void clear_recipients();

  const VehicleTracking& tracker_;
  ContactsView contacts_view_;
  std::optional<core::Json> selected_;
  // Contact number -> its switch's Tcl variable, in the order first shown.
  std::vector<std::pair<std::string, std::string>> recipients_;
  std::vector<std::unique_ptr<phone::ToggleSwitch>> switches_;
  std::optional<core::Json> share_result_;
  // Raised with every account change and on close: a running batch stops before its next
  // contact. Shared with the worker, which reads nothing else of the panel.
  std::shared_ptr<std::atomic<std::uint64_t>> share_epoch_ =
      std::make_shared<std::atomic<std::uint64_t>>(0);
};

}  // namespace wendral::features
