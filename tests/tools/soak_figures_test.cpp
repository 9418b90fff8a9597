// The soak run's figures decide its exit status: a wrong rank, baseline or missed fault record
// would let a leak, a slow tick or a crash pass.
#include "soak_figures.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace wendral::soak {
namespace {

TEST(SoakFigures, PercentileTakesTheNearestRank) {
  std::vector<double> hundred;
  for (int i = 100; i >= 1; --i) hundred.push_back(i);  // unsorted on purpose
  struct Case {
    std::vector<double> values;
    double q;
    double expected;
  };
  // Nearest rank returns one of the samples and never a value between two: for four values at q
  // 0.99 the rank is 3.96 rounded up to 4, hence 40. At q 0 the smallest value comes back, and an
  // empty list gives 0.
  const std::vector<Case> cases = {
      {hundred, 0.5, 50},   {hundred, 0.99, 99},  {hundred, 1.0, 100}, {hundred, 0.0, 1},
      {{7}, 0.99, 7},       {{}, 0.99, 0},        {{3, 1, 2}, 0.5, 2}, {{1, 2, 3, 40}, 0.99, 40},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(percentile(c.values, c.q), c.expected) << c.values.size() << " values, q " << c.q;
  }
}

TEST(SoakFigures, MemoryGrowthCountsFromTheFirstSampleAfterTheWarmUp) {
  const std::vector<MemorySample> samples = {
      {0, 100}, {10, 300}, {20, 310}, {30, 318}, {40, 314}};
  // With a warm-up of 15 the sample at 20 is the first to count, so growth is 314 - 310 = 4.
  const MemoryFigures figures = memory_figures(samples, 15);
  ASSERT_TRUE(figures.baseline_mib);
  EXPECT_EQ(*figures.baseline_mib, 310);  // the start-up's climb is not growth
  EXPECT_EQ(figures.growth_mib, 4);       // the last sample, not the peak
  EXPECT_EQ(figures.peak_mib, 318);
  // The last sample is at 40, so a warm-up of 50 leaves none to start from, and the baseline stays
  // empty instead of reading as zero.
  EXPECT_FALSE(memory_figures(samples, 50).baseline_mib);
}

TEST(SoakFigures, FaultLogFollowsAppendsPartialLinesAndRotation) {
  test_support::TempDir dir("soak-figures");
  const auto path = dir.path() / "wendral-session.jsonl";
  // The temporary stream closes at the end of the statement, so the text is in the file before the
  // next read.
  const auto append = [&](const std::filesystem::path& file, const std::string& text) {
    std::ofstream(file, std::ios::app) << text;
  };
  FaultLog log(path);
  log.read_new();  // no file yet
  // The third record stops inside a key, with no newline: it must wait for its rest, counted
  // neither as a fault nor as unreadable.
  append(path, R"({"event": "app.started"})" "\n" R"({"event": "error.thread", "exception": "x"})"
               "\n" R"({"event": "error.tk_callback", "exc)");
  log.read_new();
  EXPECT_EQ(log.fault_count(), 1);
  append(path, R"(eption": "RuntimeError"})" "\n");
  log.read_new();
  EXPECT_EQ(log.fault_count(), 2);
  // The writer adds a record, then rotates before the next read.
  append(path, R"({"event": "error.shutdown", "exception": "x"})" "\n");
  // The shutdown record now exists only under the rotated name, so the next read has to finish the
  // old file before it starts on the new one.
  std::filesystem::rename(path, dir.path() / "wendral-session.jsonl.1");
  append(path, R"({"event": "http.failed"})" "\n" R"({"event": "error.thread", "exception": "y"})"
               "\n" "not json\n");
  log.read_new();
  log.read_new();  // nothing new: nothing counted twice
  // Two thread faults, one callback fault and one shutdown fault; http.failed is tallied as an
  // event but is no fault.
  EXPECT_EQ(log.fault_count(), 4);
  EXPECT_EQ(log.faults().at("error.thread"), 2);
  EXPECT_EQ(log.faults().at("error.shutdown"), 1);
  EXPECT_EQ(log.events().at("http.failed"), 1);
  EXPECT_EQ(log.unreadable_lines(), 1);
}

TEST(SoakFigures, EachTargetIsMissedAtItsLimit) {
  // Passes with both measured values just under their limits, so each case below fails through its
  // single change.
  Figures good;
  good.memory.baseline_mib = 300;
  good.memory.growth_mib = 4.9;
  good.ticks = 1000;
  good.tick_p99_ms = 4.9;
  EXPECT_TRUE(missed_targets(good, Targets{}).empty());

  struct Case {
    const char* what;
    void (*change)(Figures&);
  };
  const Case cases[] = {
      {"growth at the limit", [](Figures& f) { f.memory.growth_mib = 5; }},
      {"no baseline", [](Figures& f) { f.memory.baseline_mib.reset(); }},
      {"p99 at the limit", [](Figures& f) { f.tick_p99_ms = 5; }},
      {"no ticks", [](Figures& f) { f.ticks = 0; }},
      {"one fault", [](Figures& f) { f.faults = 1; }},
      {"a route never came", [](Figures& f) { f.failures.push_back("water route"); }},
  };
  for (const Case& c : cases) {
    Figures figures = good;
    c.change(figures);
    // Exactly one: a missing baseline, for example, must not be reported as a growth miss too.
    EXPECT_EQ(missed_targets(figures, Targets{}).size(), 1u) << c.what;
  }
}

}  // namespace
}  // namespace wendral::soak
