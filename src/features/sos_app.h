// Opt-in assistance requests with API-authoritative reward settlement. The SOS phone app: the
// request list with the alert switch, posting a request with a reserved reward, the details of a
// request with the actions its viewer may take, alerts for new requests, and the helper
// registration while alerts are on. Every request and state lives on the server; the app reads
// them, and journals and sends the actions its screens confirm. Tk thread only.
#pragma once

#include <array>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "features/feature_panels.h"
#include "features/sos_preferences.h"
#include "phone/toggle_switch.h"

namespace wendral::features {

struct SosAction {
  std::string_view action;
  std::string_view label;
  std::string_view confirmation;
};

// The actions in the order of their buttons, with their labels and confirmation texts.
inline constexpr std::array<SosAction, 8> ACTIONS = {{
    {"accept", "Accept request",
     "Accept responsibility for this request. The reward remains reserved."},
    {"complete", "Mark help complete",
     "Tell the requester that help is complete. This does not release the reward."},
    {"confirm", "Confirm help & pay reward",
     "Confirm the help was completed and release the reserved reward to the recorded helper."},
    {"cancel", "Request cancellation",
     "An unclaimed request is refunded. After acceptance the other participant must agree."},
    {"cancel_confirm", "Agree to cancellation & refund",
     "Agree to cancellation and refund the reserved reward to the requester."},
    {"dispute", "Report a dispute", "Freeze reward settlement for staff review."},
    {"withdraw", "Withdraw from helping",
     "Ask the requester to release you from helping. The request reopens only after their approval "
     "and before its original expiry."},
    {"withdraw_confirm", "Approve withdrawal & reopen",
     "Approve the helper leaving and reopen this request if its original lifetime has not expired. "
     "No new charge or extended expiry."},
}};

inline constexpr double SOS_WATCH_SECONDS = 15.0;
inline constexpr double SOS_IDLE_SECONDS = 60.0;
inline constexpr std::size_t MAX_SEEN_REQUESTS = 2000;
inline constexpr double HELPER_RETRY_SECONDS = 60.0;

class SosApp : public FeaturePanel {
 public:
  // `preferences_path`: a fixed preference file (tests); none: the account's own.
  explicit SosApp(host::Host& host, PanelOptions options = {},
                  std::optional<std::filesystem::path> preferences_path = std::nullopt);
  ~SosApp() override;

  std::string title() const override { return "SOS"; }
  std::string accent() const override { return "#ff8b73"; }
  std::vector<std::string> reads() const override { return {"sos"}; }

  void set_identity(const std::optional<api::PlayerIdentity>& identity) override;
  // The request list of the last applied read.
  core::Json records() const;
  bool refresh(bool background = false) override;
  bool poll() override;
  // The alert switch's command: saves the choice the switch holds.
  bool toggle();

  // ---- Pages and actions ----
  void new_request();
  bool review_create();
  void open_request(const core::Json& record);
  bool review_action(std::string_view action);
  bool navigate();
  void view_current(const std::string& reference);

  // ---- State (Tk thread) ----
  const std::optional<core::Json>& selected() const noexcept { return selected_; }
  const std::set<std::string>& seen() const noexcept { return seen_; }
  double next_refresh() const noexcept { return next_refresh_; }
  bool alerts_enabled() const noexcept { return alerts_enabled_; }
  std::uint64_t alert_revision() const noexcept { return alert_revision_; }
  bool helper_sync_needed() const noexcept { return helper_sync_needed_; }
  double helper_sync_after() const noexcept { return helper_sync_after_; }
  // The Tcl variables of the inputs and of the alert switch.
  const std::string& message_variable() const noexcept { return message_; }
  const std::string& reward_variable() const noexcept { return reward_; }
  const std::string& reason_variable() const noexcept { return reason_; }
  const std::string& receive_variable() const noexcept { return receive_; }

 protected:
  core::Json visible_state(const core::Json& read) const override;
  void read_failed() override;
  void consume() override;
  bool consume_result(const std::string& kind, RequestResult& result) override;
  void receipt_actions(const tk::Widget& parent, const store::Row& row) override;
  void content() override;

 private:
  void compose();
  void details();
  std::string text_of(const std::string& variable) const;
  bool receiving() const;

  std::string message_;
  std::string reward_;
  std::string reason_;
  std::string receive_;
  std::optional<core::Json> selected_;
  std::set<std::string> seen_;
  double next_refresh_ = 0.0;
  SosPreferences preferences_;
  bool alerts_enabled_ = false;
  std::uint64_t alert_revision_ = 0;
  bool helper_sync_needed_ = false;
  double helper_sync_after_ = 0.0;
  std::unique_ptr<phone::ToggleSwitch> switch_;
};

}  // namespace wendral::features
