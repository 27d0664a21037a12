#pragma once

// The task queue the HTTP server hands each accepted connection to. cpp-httplib
// runs one job per TCP connection, serving all its keep-alive requests; wrapping
// the job lets handlers learn which connection they are on without guessing from
// client ports (which the kernel reuses).

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include <httplib.h>

namespace sim {

// The id of the connection the calling server thread is serving (0 outside one).
std::uint64_t current_connection_id();

class ConnectionQueue : public httplib::TaskQueue {
 public:
  // Ids are drawn from `counter`, shared by every queue of one server, so they
  // stay unique across restarts. Threads grow on demand up to `max_threads`,
  // so idle keep-alive connections never starve a new one below that.
  ConnectionQueue(std::atomic<std::uint64_t>& counter, std::size_t max_threads);
  ~ConnectionQueue() override;

  void enqueue(std::function<void()> job) override;
  void shutdown() override;

 private:
  void work();

  std::atomic<std::uint64_t>& counter_;
  std::size_t max_threads_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  std::vector<std::thread> threads_;
  std::size_t idle_ = 0;
  bool shutting_down_ = false;
};

}  // namespace sim
