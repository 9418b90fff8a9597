// The daily server restart at 04:05 New York time: its warning and restart wording, and whether
// the phone has to wait for the live connection to come back after a restart began. The time only
// words the notice; the connection's health decides the waiting.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace wendral::overlay {

struct RestartWindow {
  std::string phase;  // "warning", "restart" or ""
  std::string text;
  bool operator==(const RestartWindow&) const = default;
};

// Classifies a moment given in Unix seconds (the current time when none).
RestartWindow restart_window(std::optional<double> now_unix = std::nullopt);

// What the monitor reads of the host on each update.
// Views of the host's own values, read on every tick without a copy.
struct MaintenanceInputs {
  std::optional<std::string_view> tracked_id;
  std::string_view connection_status;
  std::optional<double> position_age;
};

struct MaintenanceState {
  bool waiting = false;
  std::string message;
  bool operator==(const MaintenanceState&) const = default;
};

class MaintenanceMonitor {
 public:
  MaintenanceState update(const MaintenanceInputs& inputs,
                          std::optional<double> now_unix = std::nullopt);
  bool waiting() const { return waiting_; }

 private:
  bool waiting_ = false;
};

}  // namespace wendral::overlay
