// The phone's shared presentation of foreground requests: which request of the page on screen
// (or the phone supplies purchase, on any page) the user is waiting for, and what lies over the
// screen because of it: the restart cover, the busy cover, the attention cover after a failure,
// and the one-line maintenance banner. It only looks at the apps' state; it never cancels,
// retries or sends anything.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/clock.h"
#include "host/host.h"
#include "overlay/busy_cover.h"
#include "overlay/server_maintenance.h"

namespace wendral::overlay {

struct ForegroundRequest {
  // Where the request comes from first, "recovery" last for the casino's recovery.
  std::vector<std::string> key;
  std::string app_name;
  std::string title;
  const void* actor = nullptr;
  // The cover's detail line; empty for the cover's default.
  std::string detail = {};
  bool operator==(const ForegroundRequest&) const = default;
};

std::optional<ForegroundRequest> foreground_request(const host::Host& host);

class PhoneActivity {
 public:
  explicit PhoneActivity(host::Host& host, const core::Clock& clock = core::system_clock());
  ~PhoneActivity();
  PhoneActivity(const PhoneActivity&) = delete;
  PhoneActivity& operator=(const PhoneActivity&) = delete;

  // One decision step; the host runs it last on every tick and after every render.
  void sync();
  // Shows the banner with `text`, or hides it for an empty text.
  void maintenance_banner(std::string_view text);
  // The attention cover's button: clears the attention and hides the cover.
  void dismiss();
  void close();

  BusyCover& cover() { return cover_; }
  const std::string& banner_text() const { return banner_text_; }
  std::optional<std::string> banner_background() const;
  MaintenanceMonitor& maintenance() { return maintenance_; }

 private:
  struct Previous {
    std::string page;
    std::vector<std::string> key;
    std::string source;  // whose activity record holds the request's error
  };

  host::Host& host_;
  const core::Clock& clock_;
  BusyCover cover_;
  std::optional<Previous> previous_;
  std::optional<std::pair<std::string, std::string>> attention_;
  MaintenanceMonitor maintenance_;
  std::optional<std::string> banner_;
  std::string banner_text_;
  bool banner_placed_ = false;  // placed since it was last forgotten
  std::optional<std::pair<int, bool>> banner_style_;  // the wrap length and colours last set
};

}  // namespace wendral::overlay
