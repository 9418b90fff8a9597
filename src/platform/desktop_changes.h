// Whether the desktop that the display probe reads has changed: the monitors, the work area, the
// top-level windows (mapped, unmapped, gone, moved or resized) and the window manager's active
// window and window list, as the X server reports them on a connection of its own. Nothing is
// asked of the server after the start: its reports wait on the connection until the owner's
// event loop reads them (`event_descriptor`), so an unchanged desktop wakes nobody. A restack
// alone is no change. On Windows nothing is watched, and the probe's owner goes by its clock.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#if !defined(_WIN32)
#include <unordered_map>
#include <unordered_set>

#include "platform/rect.h"
#include "platform/x11_connection.h"

union _XEvent;
#endif

namespace wendral::platform {

class DesktopChanges {
 public:
  // display_name: none means $DISPLAY. Without a display nothing is watched (`watching` false).
  explicit DesktopChanges(std::optional<std::string> display_name = std::nullopt);
  DesktopChanges(const DesktopChanges&) = delete;
  DesktopChanges& operator=(const DesktopChanges&) = delete;

#if !defined(_WIN32)
  bool watching() const { return display_ != nullptr && !lost_; }
#else
  bool watching() const { return false; }
#endif
  // Readable while reports wait; -1 when nothing is watched.
  int event_descriptor() const;
  // Reads the waiting reports without waiting; each one that may change what the probe reads
  // counts. The owner's thread only.
  void handle_events();
  // As handle_events, after asking the server for every report it has made so far (one round
  // trip): for a caller that must know the count is current.
  void read_all();
  // Counts the changes read so far; the owner compares it with the count a probe started at.
  std::uint64_t generation() const { return generation_; }

 private:
  std::uint64_t generation_ = 0;
#if !defined(_WIN32)
  bool changes(const _XEvent& event);

  DisplayHandle display_;
  std::atomic<bool> lost_{false};
  unsigned long root_ = 0;
  int randr_event_base_ = -1;
  std::unordered_set<unsigned long> watched_atoms_;
  std::unordered_map<unsigned long, Rect> shapes_;  // each top-level's last reported rectangle
#endif
};

}  // namespace wendral::platform
