/*
 * Throws from one Tk timer while a second is pending, then checks that the observer got exactly
 * one record and the second timer still ran.
 */
#include "app/host_diagnostics.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "support/tk_environment.h"

namespace wendral::app {
namespace {

class CallbackErrors : public testing::TkTest {};

TEST_F(CallbackErrors, AFailingTimerIsRecordedOnceAndTheLoopGoesOn) {
  std::vector<std::string> records;
  DiagnosticsObserver observer([&](const std::string& name, const std::string& message) {
    records.push_back(name + ": " + message);
  });
  install_callback_error_hook(interp);
  bool next_ran = false;
  interp.after(0, [] { throw std::runtime_error("timer failed"); });
  interp.after(5, [&] { next_ran = true; });
  // Timers fire only inside update(); the 0 ms one is due first, so next_ran also means the
  // throwing callback has had its turn.
  for (int i = 0; i < 20 && !next_ran; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    interp.update();
  }
  EXPECT_TRUE(next_ran);
  EXPECT_EQ(records, std::vector<std::string>{"error.tk_callback: timer failed"});
}

}  // namespace
}  // namespace wendral::app
