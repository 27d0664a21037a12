#pragma once

// Stopping a running job. The thread that runs a job installs the job's
// stop token with a StopScope; every transfer (net::Session), wait and
// loop on that thread asks this header whether a stop was requested, so a
// stop reaches each of them without a token passed through every call.
// Threads a job starts do not inherit the token: they install their own.

#include <chrono>
#include <stdexcept>
#include <stop_token>

namespace tavrin {

// Thrown where work on this thread was ended because a stop was requested.
// Deliberately not a TransportError: the peer did nothing wrong.
class Cancelled : public std::runtime_error {
 public:
  Cancelled() : std::runtime_error("cancelled") {}
};

// Makes `token` the current thread's stop token until destroyed; scopes
// nest, the inner one in force.
class StopScope {
 public:
  explicit StopScope(std::stop_token token);
  ~StopScope();
  StopScope(const StopScope&) = delete;
  StopScope& operator=(const StopScope&) = delete;

 private:
  std::stop_token previous_;
};

// The current thread's token (one that is never stopped outside a scope).
std::stop_token current_stop_token();

// Whether a stop was requested for the current thread's job.
bool stop_requested();

// Throws Cancelled when a stop was requested.
void throw_if_stopped();

// Sleeps for `duration`, or less when a stop is requested meanwhile (woken
// at once, not at the next poll). Returns false when it ended early for a stop.
bool sleep_unless_stopped(std::chrono::steady_clock::duration duration);

}  // namespace tavrin
