// The soak run's figures and its verdict: resident memory over time, poll-tick durations and the
// fault records the program wrote to its diagnostics log.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace wendral::soak {

// The process's resident memory in MiB, from /proc/self/statm; none when unreadable.
std::optional<double> resident_mib();

// The value at fraction `q` (0..1) of `values` by nearest rank; 0 for no values.
double percentile(std::vector<double> values, double q);

struct MemorySample {
  double at_seconds = 0;
  double resident_mib = 0;
};

// Resident memory after warm-up: the first sample at or after the warm-up's end is the baseline,
// growth is the last sample's rise over it and peak the highest sample after it.
struct MemoryFigures {
  std::optional<double> baseline_mib;
  double growth_mib = 0;
  double peak_mib = 0;
};
MemoryFigures memory_figures(const std::vector<MemorySample>& samples, double warmup_seconds);

// Follows the diagnostics log of the session as it grows and through its rotations, counting the
// fault records (those carrying an "exception") by name and every record by name.
class FaultLog {
 public:
  explicit FaultLog(std::filesystem::path path) : path_(std::move(path)) {}
  // Reads what was added since the last call.
  void read_new();
  const std::map<std::string, long>& faults() const { return faults_; }
  const std::map<std::string, long>& events() const { return events_; }
  long fault_count() const;
  long unreadable_lines() const { return unreadable_; }
  // The first fault records as written, for the report.
  const std::vector<std::string>& first_faults() const { return first_faults_; }

 private:
  // Takes the whole lines of `path` from byte `from` on; returns the bytes read.
  std::uintmax_t read_lines(const std::filesystem::path& path, std::uintmax_t from);
  void take_line(const std::string& line);

  std::filesystem::path path_;
  std::uintmax_t offset_ = 0;
  std::string partial_;
  std::map<std::string, long> faults_;
  std::map<std::string, long> events_;
  long unreadable_ = 0;
  std::vector<std::string> first_faults_;
};

struct Targets {
  double memory_growth_mib = 5;
  double tick_p99_ms = 5;
};

struct Figures {
  MemoryFigures memory;
  double tick_median_ms = 0;
  double tick_p99_ms = 0;
  double tick_max_ms = 0;
  std::size_t ticks = 0;
  long faults = 0;
  // Everything else that failed the run: no ticks, no baseline, routes that never came.
  std::vector<std::string> failures;
};

// The targets this run missed, one line each; empty when it met them all.
std::vector<std::string> missed_targets(const Figures& figures, const Targets& targets);

}  // namespace wendral::soak
