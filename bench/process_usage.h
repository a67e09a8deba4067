// What this process holds, read from /proc, for the benchmarks that watch
// memory and descriptors over a long session.
#ifndef QUENBY_BENCH_PROCESS_USAGE_H
#define QUENBY_BENCH_PROCESS_USAGE_H

#include <filesystem>
#include <fstream>
#include <string>

namespace bench {

// Resident memory (VmRSS), in MB; 0 where /proc does not say.
inline double resident_megabytes() {
  std::ifstream status("/proc/self/status");
  for (std::string key; status >> key;) {
    if (key == "VmRSS:") {
      double kilobytes = 0;
      status >> kilobytes;
      return kilobytes / 1024.0;
    }
  }
  return 0;
}

// Open file descriptors, less the one the count itself opens.
inline int open_descriptors() {
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    (void)entry;
    ++count;
  }
  return count - 1;
}

}  // namespace bench

#endif  // QUENBY_BENCH_PROCESS_USAGE_H
