#pragma once

// Runs a list of tasks on at most N threads, in list order. Each thread owns
// one finder connection for the whole run, so the finder sees one TLS
// handshake per worker, not one per device. Every thread runs under the
// run's stop token (core/stop.h): once it is stopped, the transfer or wait
// in flight ends within about a second and no further task starts.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

#include "repository/iodd_finder.h"

namespace cli {

class WorkerPool {
 public:
  using Task = std::function<void(repository::FinderConnection&)>;

  // Starts min(workers, tasks) threads at once.
  WorkerPool(std::vector<Task> tasks, int workers, std::stop_token stop = {});
  // Waits for the threads (stop_starting() first to make that quick).
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // True once every started task has returned and no task is left to start,
  // or `timeout` has passed (false then).
  bool wait_for(std::chrono::milliseconds timeout);
  // Tasks not yet started are never started.
  void stop_starting();

 private:
  void work();

  std::vector<Task> tasks_;
  std::stop_token stop_;
  std::atomic<std::size_t> next_{0};
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::condition_variable all_done_;
  int running_ = 0;
  std::vector<std::thread> threads_;
};

}  // namespace cli
