/*
 * Checks the wording and the waiting state around the daily server restart. restart_window() is a
 * pure function of the wall time, while MaintenanceMonitor also remembers whether it has been
 * waiting, so its updates form one sequence whose order matters.
 */
#include "overlay/server_maintenance.h"

#include <gtest/gtest.h>

namespace wendral::overlay {
namespace {

// 04:05 New York time: 09:05 UTC in January, 08:05 UTC in July.
constexpr double WINTER_RESTART = 1768467900;
// Both seasons are tested because a fixed UTC offset would be right in only one of them.
constexpr double SUMMER_RESTART = 1784102700;

const std::string WAITING_TEXT =
    "Servers are restarting or reconnecting. Waiting for your live connection. Saved requests "
    "are kept.";

TEST(RestartWindowTest, PhasesInBothSeasons) {
  const RestartWindow restart{"restart", "Daily restart \u00b7 Services reconnect automatically."};
  const auto warning = [](int minutes) {
    return RestartWindow{"warning",
                         "Server restart in " + std::to_string(minutes) + " min \u00b7 4:05 AM ET"};
  };
  // The warning covers the last 300 seconds and the restart the following 600, both ends included.
  // Minutes are rounded up: 181 seconds left are 3.02 minutes and read as 4, and 0.1 seconds still
  // read as 1.
  for (const double at : {WINTER_RESTART, SUMMER_RESTART}) {
    EXPECT_EQ(restart_window(at - 300), warning(5));
    EXPECT_EQ(restart_window(at - 0.1), warning(1));
    EXPECT_EQ(restart_window(at - 181), warning(4));
    EXPECT_EQ(restart_window(at), restart);
    EXPECT_EQ(restart_window(at + 600), restart);
    EXPECT_EQ(restart_window(at + 600.001), RestartWindow{});
    EXPECT_EQ(restart_window(at - 300.001), RestartWindow{});
    // An hour off in the other season: nothing.
    EXPECT_EQ(restart_window(at + 3600), RestartWindow{});
  }
}

TEST(MaintenanceMonitorTest, WaitsOnlyForAStaleConnectionAndRestoresOnce) {
  MaintenanceMonitor monitor;
  const MaintenanceInputs fresh{"76561198000000001", "Connected to live player stream", 3.0};
  EXPECT_EQ(monitor.update(fresh, WINTER_RESTART + 10),
            (MaintenanceState{false, "Daily restart \u00b7 Services reconnect automatically."}));
  const MaintenanceInputs lost{"76561198000000001", "Connecting\u2026", std::nullopt};
  EXPECT_EQ(monitor.update(lost, WINTER_RESTART + 20), (MaintenanceState{true, WAITING_TEXT}));
  // Past the restart phase the wait goes on while the connection stays stale.
  EXPECT_EQ(monitor.update(lost, WINTER_RESTART + 900), (MaintenanceState{true, WAITING_TEXT}));
  MaintenanceInputs stale_age = fresh;
  // The connection text is the live one here, so the age alone keeps the wait going. A position
  // counts as stale from 10 seconds, and 9.9 is still fresh.
  stale_age.position_age = 10.0;
  EXPECT_TRUE(monitor.update(stale_age, WINTER_RESTART + 910).waiting);
  MaintenanceInputs back = fresh;
  back.position_age = 9.9;
  EXPECT_EQ(monitor.update(back, WINTER_RESTART + 920),
            (MaintenanceState{false, "Player connection restored. Apps are reconnecting."}));
  // The restored message was given by the update before and is not repeated. At 930 seconds the
  // restart phase is over too, so no text is left.
  EXPECT_EQ(monitor.update(back, WINTER_RESTART + 930), (MaintenanceState{false, ""}));
  // Nobody signed in: never waits, the wording still comes through.
  MaintenanceInputs nobody = lost;
  // The connection is lost and the time is within the restart phase, so only the empty id prevents
  // the wait.
  nobody.tracked_id = "";
  EXPECT_EQ(monitor.update(nobody, WINTER_RESTART + 5).waiting, false);
  EXPECT_FALSE(monitor.waiting());
}

}  // namespace
}  // namespace wendral::overlay
