// Live locations shared with chosen contacts: the topic per (recipient, sender), the point record
// and its strict decoder. Ephemeral contact locations; stale retained points never become live
// markers. Pure functions; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/json_text.h"

namespace wendral::messaging {

inline constexpr std::string_view LIVE_ROOT = "gvl/phone/v1/location";
inline constexpr double LIVE_TTL = 30.0;        // seconds
inline constexpr std::size_t LIVE_MAX = 4096;  // bytes of a live payload

// `yaw` in [0, 360): the remainder with the divisor's sign, never 360.0 and never -0.0.
double heading(double yaw);

struct LiveLocation {
  std::string sender;
  std::string recipient;
  double x = 0.0;
  double y = 0.0;
  double yaw = 0.0;
  double timestamp = 0.0;  // wall-clock seconds of the observation

  // LIVE_ROOT/recipient/sender.
  std::string topic() const;
  std::string encode() const;
  // The six fields by name, for the view.
  core::Json to_json() const;
  bool operator==(const LiveLocation&) const = default;
};

// The sender's number from a live topic of `recipient`: "Invalid location topic.", "Invalid
// location sender." or a refusal of normalize_number.
std::string live_sender(std::string_view topic, std::string_view recipient);

// "Invalid live location." for every fault; the sender always comes from the topic.
LiveLocation decode_live(std::string_view topic, std::string_view payload,
                         std::string_view recipient, double now);

}  // namespace wendral::messaging
