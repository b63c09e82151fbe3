#pragma once
// The process's peak resident memory (VmHWM in /proc/self/status), which a
// test resets to what the process holds now before the step it measures.

#include <fstream>
#include <optional>
#include <string>

namespace lumora::testing {

// Starts a new peak from the current use; false where the system refuses.
inline bool reset_peak_resident_memory() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  clear.flush();
  return static_cast<bool>(clear);
}

// The peak since the last reset, in KiB; nothing when it cannot be read.
inline std::optional<long> peak_resident_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return std::nullopt;
}

}  // namespace lumora::testing
