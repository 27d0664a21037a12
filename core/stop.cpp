#include "core/stop.h"

#include <condition_variable>
#include <mutex>
#include <utility>

namespace tavrin {
namespace {
thread_local std::stop_token current_token;
}  // namespace

StopScope::StopScope(std::stop_token token) : previous_(std::exchange(current_token, std::move(token))) {}

StopScope::~StopScope() {
  current_token = std::move(previous_);
}

std::stop_token current_stop_token() {
  return current_token;
}

bool stop_requested() {
  return current_token.stop_requested();
}

void throw_if_stopped() {
  if (stop_requested()) throw Cancelled();
}

bool sleep_unless_stopped(std::chrono::steady_clock::duration duration) {
  std::mutex mutex;
  std::condition_variable_any woken;
  std::unique_lock lock(mutex);
  // With a token that can never be stopped this is a plain timed wait. The
  // wait's own result is the predicate's, which tells nothing here.
  woken.wait_for(lock, current_token, duration, [] { return false; });
  return !current_token.stop_requested();
}

}  // namespace tavrin
