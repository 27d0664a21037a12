/*
 * Runs each accepted connection as one job on a pool of threads and gives the running thread an id
 * that handlers read through current_connection_id(). enqueue() and work() share the job list and
 * the idle count under mutex_.
 */
#include "sim/connection_queue.h"

namespace sim {
namespace {
thread_local std::uint64_t this_connection = 0;
}  // namespace

std::uint64_t current_connection_id() {
  return this_connection;
}

ConnectionQueue::ConnectionQueue(std::atomic<std::uint64_t>& counter, std::size_t max_threads)
    : counter_(counter), max_threads_(max_threads) {}

ConnectionQueue::~ConnectionQueue() {
  shutdown();
}

void ConnectionQueue::enqueue(std::function<void()> job) {
  std::lock_guard lock(mutex_);
  jobs_.push_back(std::move(job));
  // The new job is already counted: with one idle thread and two queued jobs, 1 < 2 starts another
  // thread.
  if (idle_ < jobs_.size() && threads_.size() < max_threads_) threads_.emplace_back([this] { work(); });
  wake_.notify_one();
}

void ConnectionQueue::shutdown() {
  {
    std::lock_guard lock(mutex_);
    shutting_down_ = true;
  }
  wake_.notify_all();
  for (auto& thread : threads_) {
    // Threads joined by an earlier call are passed over, so the destructor can follow an explicit
    // shutdown().
    if (thread.joinable()) thread.join();
  }
}

void ConnectionQueue::work() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(mutex_);
      ++idle_;
      wake_.wait(lock, [this] { return shutting_down_ || !jobs_.empty(); });
      --idle_;
      // Accepted connections are still served after shutdown starts, so none
      // is left open without an answer.
      if (jobs_.empty()) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    this_connection = ++counter_;
    job();
    this_connection = 0;
  }
}

}  // namespace sim
