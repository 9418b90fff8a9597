/*
 * Turns raw measurements of a soak run into figures and a list of missed targets. Memory samples
 * and durations are reduced by pure functions, while FaultLog keeps state between calls: a byte
 * offset into the log, an unfinished line and the running counts. Each read_new passes fresh bytes
 * through read_lines, which cuts them into lines for take_line to parse and count. missed_targets
 * then compares the finished figures with their limits.
 */
#include "soak_figures.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "core/json_text.h"

namespace wendral::soak {

std::optional<double> resident_mib() {
  // The first two fields of statm are total and resident size, both in pages, hence the page size
  // factor.
  std::ifstream statm("/proc/self/statm");
  long long size = 0;
  long long resident = 0;
  if (!(statm >> size >> resident)) return std::nullopt;
  return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) /
         (1024.0 * 1024.0);
}

double percentile(std::vector<double> values, double q) {
  if (values.empty()) return 0;
  const double clamped = std::clamp(q, 0.0, 1.0);
  // Nearest rank: the smallest value with at least q of the values at or below it.
  const auto rank = static_cast<std::size_t>(
      std::max(1.0, std::ceil(clamped * static_cast<double>(values.size()))));
  // The rank counts from 1, so {40, 10, 30, 20} at q 0.5 gives rank 2, index 1 and the value 20.
  // The minimum rank of 1 keeps q 0 from pointing before the first element.
  const auto nth = values.begin() + static_cast<std::ptrdiff_t>(rank - 1);
  std::nth_element(values.begin(), nth, values.end());
  return *nth;
}

MemoryFigures memory_figures(const std::vector<MemorySample>& samples, double warmup_seconds) {
  MemoryFigures figures;
  for (const MemorySample& sample : samples) {
    if (sample.at_seconds < warmup_seconds) continue;
    if (!figures.baseline_mib) figures.baseline_mib = sample.resident_mib;
    figures.peak_mib = std::max(figures.peak_mib, sample.resident_mib);
    // Overwritten by each later sample, so the last one decides; samples must come in time order.
    // Growth is negative when memory shrank.
    figures.growth_mib = sample.resident_mib - *figures.baseline_mib;
  }
  return figures;
}

void FaultLog::read_new() {
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(path_, error);
  if (error) return;
  // A file shorter than what was already read can't be the same one grown longer.
  if (size < offset_) {
    // Rotated: the rest of the old file is now the first backup, which ends with a whole line.
    std::filesystem::path backup = path_;
    backup += ".1";
    read_lines(backup, offset_);
    partial_.clear();
    offset_ = 0;
  }
  offset_ += read_lines(path_, offset_);
}

std::uintmax_t FaultLog::read_lines(const std::filesystem::path& path, std::uintmax_t from) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return 0;
  in.seekg(static_cast<std::streamoff>(from));
  const std::string chunk((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  partial_ += chunk;
  std::size_t start = 0;
  for (std::size_t end; (end = partial_.find('\n', start)) != std::string::npos; start = end + 1) {
    take_line(partial_.substr(start, end - start));
  }
  // Keeps an unfinished last line for the next call. Its bytes count in the returned size, so they
  // are not read twice.
  partial_.erase(0, start);
  return chunk.size();
}

void FaultLog::take_line(const std::string& line) {
  if (line.empty()) return;
  core::Json record;
  try {
    record = core::Json::parse(line);
  } catch (const std::exception&) {
    ++unreadable_;
    return;
  }
  if (!record.is_object()) {
    ++unreadable_;
    return;
  }
  const auto name = record.find("event");
  const std::string event = name != record.end() && name->is_string() ? name->get<std::string>()
                                                                       : std::string("?");
  ++events_[event];
  if (record.contains("exception")) {
    ++faults_[event];
    // Only the first 20 are kept, which bounds the report; the counts go on.
    if (first_faults_.size() < 20) first_faults_.push_back(line);
  }
}

long FaultLog::fault_count() const {
  long total = 0;
  for (const auto& [name, count] : faults_) total += count;
  return total;
}

std::vector<std::string> missed_targets(const Figures& figures, const Targets& targets) {
  std::vector<std::string> missed = figures.failures;
  char line[160];
  if (!figures.memory.baseline_mib) {
    missed.emplace_back("no memory sample after the warm-up");
  } else if (figures.memory.growth_mib >= targets.memory_growth_mib) {
    std::snprintf(line, sizeof line, "memory grew %.1f MiB after the warm-up (limit %.1f)",
                  figures.memory.growth_mib, targets.memory_growth_mib);
    missed.emplace_back(line);
  }
  if (figures.ticks == 0) {
    missed.emplace_back("no poll tick measured");
  } else if (figures.tick_p99_ms >= targets.tick_p99_ms) {
    std::snprintf(line, sizeof line, "poll tick p99 %.2f ms (limit %.2f)", figures.tick_p99_ms,
                  targets.tick_p99_ms);
    missed.emplace_back(line);
  }
  if (figures.faults > 0) {
    std::snprintf(line, sizeof line, "%ld fault records", figures.faults);
    missed.emplace_back(line);
  }
  return missed;
}

}  // namespace wendral::soak
