/*
 * Checks in which order the DPI awareness calls are tried and when the chain stops. Each case's
 * scripted answers go through run(), which wires them into callbacks, runs enable_dpi_awareness on
 * these and returns its result with the names of the calls made. Both are compared, since a right
 * result could still come from one call too many. A last test expects no calls from the system on
 * X11.
 */
#include "platform/dpi_awareness.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace wendral::platform {
namespace {

using Context = DpiAwarenessCalls::ContextResult;

// Scripted answers of the three calls (none: the library or entry point is missing), and the
// order in which the chain made them.
struct Script {
  std::optional<Context> context;
  // 0 is success and a negative status a refusal; an empty optional moves the chain on to the
  // system call, while a refusal ends it.
  std::optional<long> process_status;
  std::optional<bool> dpi_aware;
};

struct ChainRun {
  bool result;
  std::vector<std::string> calls;
};

ChainRun run(const Script& script) {
  ChainRun run{false, {}};
  DpiAwarenessCalls calls;
  // The callbacks hold references to the local record and the script, so the chain must run before
  // this function returns.
  calls.set_awareness_context = [&] {
    run.calls.emplace_back("context");
    return script.context;
  };
  calls.set_process_awareness = [&] {
    run.calls.emplace_back("shcore");
    return script.process_status;
  };
  calls.set_dpi_aware = [&] {
    run.calls.emplace_back("system");
    return script.dpi_aware;
  };
  run.result = enable_dpi_awareness(calls);
  return run;
}

using Calls = std::vector<std::string>;
// Written as a negative number because long may have 64 bits, where 0x80070005 would be the
// positive 2147942405.
constexpr long E_ACCESSDENIED_STATUS = -2147024891;  // 0x80070005

TEST(DpiAwarenessTest, TheChainGoesOnOnlyWhereTheFirstCallLeavesItOpen) {
  // Error 5 from the context call ends the chain with false even though the later answers would
  // succeed; error 87 lets shcore decide.
  const struct {
    const char* name;
    Script script;
    bool result;
    Calls calls;
  } cases[] = {
      {"context set", {Context{true, 0}, 0, true}, true, {"context"}},
      {"already fixed", {Context{false, 5}, 0, true}, false, {"context"}},
      {"other error, shcore sets it", {Context{false, 87}, 0, true}, true, {"context", "shcore"}},
      {"other error, shcore refuses",
       {Context{false, 87}, E_ACCESSDENIED_STATUS, true},
       false,
       {"context", "shcore"}},
      {"no context entry", {std::nullopt, 0, false}, true, {"context", "shcore"}},
      {"no context, no shcore",
       {std::nullopt, std::nullopt, true},
       true,
       {"context", "shcore", "system"}},
      {"other error, no shcore, system call fails",
       {Context{false, 87}, std::nullopt, false},
       false,
       {"context", "shcore", "system"}},
      {"nothing there",
       {std::nullopt, std::nullopt, std::nullopt},
       false,
       {"context", "shcore", "system"}},
  };
  for (const auto& c : cases) {
    const ChainRun result = run(c.script);
    EXPECT_EQ(result.result, c.result) << c.name;
    EXPECT_EQ(result.calls, c.calls) << c.name;
  }
  // Calls a system does not have at all count as missing.
  EXPECT_FALSE(enable_dpi_awareness(DpiAwarenessCalls{}));
}

TEST(DpiAwarenessTest, X11HasNothingToSwitch) {
  const DpiAwarenessCalls calls = system_dpi_awareness_calls();
  EXPECT_FALSE(calls.set_awareness_context || calls.set_process_awareness || calls.set_dpi_aware);
  EXPECT_FALSE(enable_dpi_awareness());
}

}  // namespace
}  // namespace wendral::platform
