/*
 * Lifts the process's soft descriptor limit, and sizes the worker pool by it. The limit is read
 * afresh for the sizing, so the raise has to come first to count.
 */
#include "cli/open_file_limit.h"

#include <sys/resource.h>

#include <algorithm>
#include <string>

namespace cli {

void raise_open_file_limit() noexcept {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);  // on failure the old limit stays, and the workers fit it below
}

int workers_within_open_file_limit(int wanted, std::FILE* warnings) {
  rlimit limit{};
  if (wanted <= 1 || ::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return wanted;
  const std::uint64_t open_files = limit.rlim_cur;
  // The subtraction is unsigned: without the test, a limit below the reserve would wrap to a huge
  // room.
  const std::uint64_t room = open_files > kDescriptorReserve ? open_files - kDescriptorReserve : 0;
  // A limit of 256 leaves 224, so up to 28 workers; a limit of 20 leaves none, and the clamp still
  // grants one.
  const int carried =
      static_cast<int>(std::clamp<std::uint64_t>(room / kDescriptorsPerWorker, 1, static_cast<std::uint64_t>(wanted)));
  if (carried < wanted) {
    const std::string warning = "tavrin-cli: running " + std::to_string(carried) + " masters at once, not " +
                                std::to_string(wanted) + ": the limit of " + std::to_string(open_files) +
                                " open files (ulimit -n) allows no more\n";
    std::fputs(warning.c_str(), warnings);
    std::fflush(warnings);
  }
  return carried;
}

}  // namespace cli
