#include "overlay/server_maintenance.h"

#include <unicode/gregocal.h>
#include <unicode/timezone.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <optional>

namespace wendral::overlay {

namespace {

constexpr double WARNING_SECONDS = 300;
constexpr double RESTART_SECONDS = 600;

// New York's calendar, made once per thread: loading the zone's rules is the costly part, and the
// poll asks every tick.
icu::GregorianCalendar* new_york_calendar() {
  thread_local std::unique_ptr<icu::GregorianCalendar> calendar = [] {
    UErrorCode status = U_ZERO_ERROR;
    auto made = std::make_unique<icu::GregorianCalendar>(
        icu::TimeZone::createTimeZone("America/New_York"), status);
    if (U_FAILURE(status)) made.reset();
    return made;
  }();
  return calendar.get();
}

// The restart instant (04:05:00.000 New York time) of the New York calendar day of `now_ms`, in
// Unix milliseconds. The zone's rules come from ICU's database, never from the process's TZ.
std::optional<double> restart_instant_ms(double now_ms) {
  // The day last asked about, as the instants it spans: most ticks fall inside it and need no
  // calendar arithmetic at all.
  struct Day {
    double start_ms;
    double end_ms;
    double restart_ms;
  };
  thread_local std::optional<Day> last;
  if (last && now_ms >= last->start_ms && now_ms < last->end_ms) return last->restart_ms;
  icu::GregorianCalendar* calendar = new_york_calendar();
  if (calendar == nullptr) return std::nullopt;
  UErrorCode status = U_ZERO_ERROR;
  calendar->setTime(now_ms, status);
  const int year = calendar->get(UCAL_YEAR, status);
  const int month = calendar->get(UCAL_MONTH, status);
  const int day = calendar->get(UCAL_DATE, status);
  if (U_FAILURE(status)) return std::nullopt;
  const auto instant = [&](int hour, int minute, int days_on) {
    calendar->clear();
    calendar->set(year, month, day, hour, minute, 0);
    calendar->set(UCAL_MILLISECOND, 0);
    if (days_on != 0) calendar->add(UCAL_DATE, days_on, status);
    return calendar->getTime(status);
  };
  const UDate restart = instant(4, 5, 0);
  const UDate start = instant(0, 0, 0);
  const UDate end = instant(0, 0, 1);
  if (U_FAILURE(status)) return std::nullopt;
  if (now_ms >= start && now_ms < end) {
    last = Day{start, end, restart};
  } else {
    last.reset();
  }
  return restart;
}

}  // namespace

RestartWindow restart_window(std::optional<double> now_unix) {
  const double now = now_unix.value_or(
      std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count());
  const std::optional<double> restart_ms = restart_instant_ms(now * 1000.0);
  if (!restart_ms) return {};
  const double seconds = (*restart_ms - now * 1000.0) / 1000.0;
  if (seconds > 0 && seconds <= WARNING_SECONDS) {
    const int minutes = static_cast<int>(std::ceil(seconds / 60));
    return {"warning", "Server restart in " + std::to_string(minutes) + " min \u00b7 4:05 AM ET"};
  }
  if (seconds >= -RESTART_SECONDS && seconds <= 0) {
    return {"restart", "Daily restart \u00b7 Services reconnect automatically."};
  }
  return {};
}

MaintenanceState MaintenanceMonitor::update(const MaintenanceInputs& inputs,
                                            std::optional<double> now_unix) {
  const RestartWindow window = restart_window(now_unix);
  if (!inputs.tracked_id || inputs.tracked_id->empty()) {
    waiting_ = false;
    return {false, window.text};
  }
  const bool connected = inputs.connection_status.starts_with("Connected");
  const std::optional<double>& age = inputs.position_age;
  const bool fresh = connected && (!age || (std::isfinite(*age) && *age >= 0 && *age < 10));
  if (window.phase == "restart" && !fresh) waiting_ = true;
  if (waiting_ && fresh) {
    waiting_ = false;
    return {false, "Player connection restored. Apps are reconnecting."};
  }
  if (waiting_) {
    return {true,
            "Servers are restarting or reconnecting. Waiting for your live connection. Saved "
            "requests are kept."};
  }
  return {false, window.text};
}

}  // namespace wendral::overlay
