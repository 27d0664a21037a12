#include "app/worker.h"

#include <system_error>
#include <thread>

bool start_worker(std::function<void()> job) {
  try {
    std::thread([job = std::move(job)]() noexcept {
      try {
        job();
      } catch (...) {
        // A failure the job does not handle ends it without a message; what
        // it already posted stays.
      }
    }).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}
