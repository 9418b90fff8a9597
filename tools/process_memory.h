// The benchmarks' and tools' reading of this process's memory (Linux /proc).
#pragma once

#include <fstream>
#include <string>

namespace wendral::tools {

// Memory of the process in MiB under a /proc/self/status key: "VmHWM:" (the peak since the last
// reset) or "VmRSS:" (now); 0 when the key is missing.
inline double memory_mib(const std::string& key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(key, 0) == 0) return std::stod(line.substr(key.size())) / 1024.0;
  return 0;
}

}  // namespace wendral::tools
