#pragma once

// Peak resident memory (VmHWM) of a process, for the benchmarks' figures.
// getrusage's ru_maxrss will not do for a spawned child: a child made by
// posix_spawn (vfork) inherits the parent's high-water mark, and wait4's
// figure includes it. So each process's own /proc status is read instead.

#include <sys/types.h>

#include <fstream>
#include <string>

namespace bench {

// -1 when the process is gone or the figure is missing.
inline long peak_rss_kib_of(const std::string& status_file) {
  std::ifstream status(status_file);
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

// This process's peak RSS in KiB.
inline long peak_rss_kib() {
  return peak_rss_kib_of("/proc/self/status");
}

// Another (running) process's peak RSS in KiB.
inline long peak_rss_kib(pid_t pid) {
  return peak_rss_kib_of("/proc/" + std::to_string(pid) + "/status");
}

}  // namespace bench
