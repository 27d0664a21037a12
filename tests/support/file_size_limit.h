#pragma once

#include <sys/resource.h>

#include <csignal>
#include <cstddef>

namespace testing_support {

// Makes every write that would grow a file past `bytes` fail with EFBIG, as
// a full disk would, for the object's lifetime. SIGXFSZ is ignored meanwhile
// so the failing write returns an error instead of ending the process.
// Applies to the whole process: use it only around single-threaded writes or
// writes whose failure is the point.
class ScopedFileSizeLimit {
 public:
  explicit ScopedFileSizeLimit(std::size_t bytes) {
    previous_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &previous_);
    rlimit limited = previous_;
    limited.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limited);
  }
  ~ScopedFileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &previous_);
    std::signal(SIGXFSZ, previous_handler_);
  }
  ScopedFileSizeLimit(const ScopedFileSizeLimit&) = delete;
  ScopedFileSizeLimit& operator=(const ScopedFileSizeLimit&) = delete;

 private:
  rlimit previous_{};
  void (*previous_handler_)(int) = SIG_DFL;
};

}  // namespace testing_support
