// The per-thread stop token: whose stop a thread sees, and that a wait ends
// when the stop comes rather than when it runs out.

#include "core/stop.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <stop_token>
#include <thread>

namespace {

using namespace std::chrono_literals;

TEST(Stop, WithoutAScopeNothingIsEverStopped) {
  EXPECT_FALSE(tavrin::stop_requested());
  // A default-constructed std::stop_token gives this answer too: with no stop state behind it, no
  // request can ever arrive.
  EXPECT_FALSE(tavrin::current_stop_token().stop_possible());
  EXPECT_NO_THROW(tavrin::throw_if_stopped());
  // True means the full time passed; false means a stop cut the wait short.
  EXPECT_TRUE(tavrin::sleep_unless_stopped(1ms)) << "a plain wait runs out";
}

TEST(Stop, AStopFromAnotherThreadWakesTheSleeperAtOnce) {
  std::stop_source source;
  std::promise<void> asleep;
  auto sleeper = std::async(std::launch::async, [&] {
    // The scope must be opened inside the worker, since a scope on the test's thread would not
    // reach this one.
    const tavrin::StopScope scope(source.get_token());
    // Signalled once the scope is in place but before the wait starts.
    asleep.set_value();
    const auto start = std::chrono::steady_clock::now();
    const bool slept_out = tavrin::sleep_unless_stopped(10min);
    return std::pair{slept_out, std::chrono::steady_clock::now() - start};
  });
  asleep.get_future().wait();
  // Gives the sleeper time to get from the promise into its wait. If it is slower than 50ms the
  // results still hold, because the token remembers the request.
  std::this_thread::sleep_for(50ms);
  source.request_stop();
  // Ten minutes if the wake-up were missed; the test's own time-out catches that.
  const auto [slept_out, slept] = sleeper.get();
  EXPECT_FALSE(slept_out);
  EXPECT_LT(slept, 10min);
}

TEST(Stop, AStopAlreadyRequestedEndsTheSleepBeforeItBegins) {
  std::stop_source source;
  source.request_stop();
  const tavrin::StopScope scope(source.get_token());
  EXPECT_FALSE(tavrin::sleep_unless_stopped(10min));
  EXPECT_THROW(tavrin::throw_if_stopped(), tavrin::Cancelled);
}

TEST(Stop, ScopesNestAndRestoreTheOuterToken) {
  std::stop_source outer;
  std::stop_source inner;
  // Only the outer source is stopped, so the two tokens give opposite answers and each check shows
  // which scope is in force.
  outer.request_stop();
  {
    const tavrin::StopScope outer_scope(outer.get_token());
    EXPECT_TRUE(tavrin::stop_requested());
    {
      const tavrin::StopScope inner_scope(inner.get_token());
      EXPECT_FALSE(tavrin::stop_requested()) << "the inner scope is in force";
    }
    EXPECT_TRUE(tavrin::stop_requested()) << "the outer token is back";
  }
  EXPECT_FALSE(tavrin::stop_requested()) << "no scope, no stop";
}

TEST(Stop, AnotherThreadDoesNotSeeThisThreadsStop) {
  std::stop_source source;
  source.request_stop();
  const tavrin::StopScope scope(source.get_token());
  // Without a stop visible here, the false expected from the other thread would prove nothing.
  ASSERT_TRUE(tavrin::stop_requested());
  // std::launch::async is needed: a deferred task would run inside get() on this thread, where the
  // scope applies.
  EXPECT_FALSE(std::async(std::launch::async, [] { return tavrin::stop_requested(); }).get());
}

}  // namespace
