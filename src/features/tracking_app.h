// Vehicle subscriptions and renewals inside the phone: the player's registered vehicles and those
// shared with the player, tracking activation, automatic renewal, removal of live shares and
// "Show on map" from the vehicle tracker's newest frame. Tk thread only; reads and requests run
// on the feature panel's worker.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/json_text.h"
#include "features/feature_panels.h"
#include "features/vehicle_tracking.h"

namespace wendral::features {

class TrackingApp : public FeaturePanel {
 public:
  // `tracker`: the host's vehicle tracker, read for live positions.
  TrackingApp(host::Host& host, const VehicleTracking& tracker, PanelOptions options = {});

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

 protected:
  void consume() override;
  void content() override;

 private:
  const core::Json& catalog() const;
  void vehicle_list();
  void details();

  const VehicleTracking& tracker_;
  std::optional<core::Json> selected_;
};

}  // namespace wendral::features
