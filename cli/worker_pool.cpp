/*
 * Workers claim tasks through one shared counter, so no task runs twice, and the last worker to
 * leave wakes whoever waits.
 */
#include "cli/worker_pool.h"

#include <algorithm>

#include "core/stop.h"

namespace cli {

WorkerPool::WorkerPool(std::vector<Task> tasks, int workers, std::stop_token stop)
    : tasks_(std::move(tasks)), stop_(std::move(stop)) {
  // 8 workers for 3 tasks make 3 threads, 0 workers make 1; no tasks make none, and wait_for() is
  // then true at once.
  const auto count = std::min<std::size_t>(static_cast<std::size_t>(std::max(workers, 1)), tasks_.size());
  // Set before any thread starts, since each counts it down as it leaves.
  running_ = static_cast<int>(count);
  threads_.reserve(count);
  for (std::size_t i = 0; i < count; ++i) threads_.emplace_back([this] { work(); });
}

WorkerPool::~WorkerPool() {
  for (auto& thread : threads_) thread.join();
}

void WorkerPool::work() {
  try {
    const tavrin::StopScope scope(stop_);
    repository::FinderConnection finder;
    while (!stopping_ && !tavrin::stop_requested()) {
      const std::size_t index = next_.fetch_add(1);
      if (index >= tasks_.size()) break;
      tasks_[index](finder);
    }
  } catch (...) {
    // Tasks report their own failures; an escape here (no memory for the
    // connection) ends this worker, and the others take the rest.
  }
  // Under the mutex, so the last count cannot fall between a waiter's check and its sleep.
  std::lock_guard lock(mutex_);
  if (--running_ == 0) all_done_.notify_all();
}

bool WorkerPool::wait_for(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return all_done_.wait_for(lock, timeout, [this] { return running_ == 0; });
}

void WorkerPool::stop_starting() {
  stopping_ = true;
}

}  // namespace cli
