// Display tracking: a short-lived "phone-display" worker probes the monitors and the game window
// at most every 2 seconds, where the window system reports changes only after one, and the Tk
// thread fits both phone rectangles to a changed layout once the phone is at rest.
#include "app/app_config.h"
#include "app/zorazar.h"
#include "core/worker.h"
#include "phone/phone_geometry.h"

namespace wendral::app {

namespace {
constexpr double PROBE_INTERVAL_SECONDS = 2.0;
}

void Zorazar::poll_displays() {
  // While the user drags the phone nothing is taken, applied or started: the drag owns the
  // window's rectangle until it commits.
  if (!display_tracking_ || (phone_drag_ && phone_drag_->active())) return;
  if (std::optional<std::optional<Displays>> event = display_events_->slot.take()) {
    display_loading_ = false;
    if (*event) pending_displays_ = std::move(*event);
  }
  const bool at_rest = !placement_kind_ && !map_animating_ && !map_opening_;
  if (pending_displays_ && at_rest) {
    Displays snapshot = std::move(*pending_displays_);
    pending_displays_.reset();
    if (!(snapshot == displays_)) {
      displays_ = std::move(snapshot);
      const core::Json layout = default_layout(config_);
      const core::Json reference = layout_reference_.value_or(core::Json());
      const auto refit = [&](const char* key, bool automatic, const std::optional<Rect>& present,
                             bool expanded) -> std::optional<Rect> {
        if (automatic) {
          return overlay::scaled_default(layout.value(key, core::Json()), reference,
                                         displays_.target, expanded);
        }
        if (!present) return std::nullopt;
        return overlay::saved_rectangle(phone::rect_to_json(*present), displays_.monitors,
                                        expanded);
      };
      if (auto rect = refit("minimap", layout_auto_.minimap, mini_rectangle_, false)) {
        mini_rectangle_ = *rect;
      }
      if (auto rect = refit("full_map", layout_auto_.full_map, full_map_rectangle_, true)) {
        full_map_rectangle_ = *rect;
      }
      const std::optional<Rect> present = full_mode_ ? full_map_rectangle_ : mini_rectangle_;
      if (present && *present != current_rectangle()) {
        place_window(*present);
        if (full_mode_) full_camera_needs_fit_ = true;
        schedule_render();
      }
    }
  }
  const double now = clock_.monotonic_seconds();
  if (display_loading_ || now < display_check_at_) return;
  // An unchanged desktop gives the snapshot it gave: nothing is asked of the window system.
  const std::optional<std::uint64_t> changes = desktop_changes(!options_.display_probe);
  if (changes && *changes == probed_changes_) return;
  probed_changes_ = changes.value_or(0);
  display_loading_ = true;
  display_check_at_ = now + PROBE_INTERVAL_SECONDS;
  post_display_probe();
}

void Zorazar::watch_desktop() {
  // Once, before the first snapshot and the first reading, so that no change after them goes
  // unseen; only for a host of the live services, which alone tracks and warns.
  if (desktop_watch_ || !options_.auto_connect || options_.desktop_changes) return;
  desktop_watch_ = std::make_shared<platform::DesktopChanges>();
  if (desktop_watch_->watching()) {
    desktop_events_.emplace(interp_, desktop_watch_->event_descriptor(),
                            [watch = desktop_watch_] { watch->handle_events(); });
  }
}

std::optional<std::uint64_t> Zorazar::desktop_changes(bool system_reader) {
  if (options_.desktop_changes) return options_.desktop_changes();
  watch_desktop();
  if (system_reader && desktop_watch_ && desktop_watch_->watching()) {
    return desktop_watch_->generation();
  }
  return std::nullopt;
}

void Zorazar::post_display_probe() {
  DisplayProbe probe = options_.display_probe;
  if (!probe) {
    probe = [desktop = desktop_probe_](platform::WindowHandle previous) {
      return desktop->detect(previous);
    };
  }
  // The probe owns its inputs and the queue; it never touches the host, and a result that
  // arrives after shutdown is never read. A probe that dies still answers (none), so tracking
  // goes on with the next probe.
  core::run_worker(
      "phone-display",
      [probe = std::move(probe), previous = displays_.game_hwnd] { return probe(previous); },
      [](const std::exception_ptr&) { return std::optional<Displays>(); },
      [events = display_events_](std::optional<Displays> result) {
        events->slot.put(std::move(result));
      });
}

}  // namespace wendral::app
