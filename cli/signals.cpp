/*
 * Keeps SIGINT and SIGTERM blocked and pending until wait_for_signal collects one.
 */
#include "cli/signals.h"

#include <pthread.h>
#include <signal.h>

#include <cerrno>
#include <ctime>

namespace cli {
namespace {

sigset_t interrupt_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

}  // namespace

void take_signals_on_main_thread() {
  const sigset_t set = interrupt_signals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  signal(SIGPIPE, SIG_IGN);
}

int wait_for_signal(std::chrono::milliseconds timeout) {
  const sigset_t set = interrupt_signals();
  timespec wait{};
  wait.tv_sec = static_cast<time_t>(timeout.count() / 1000);
  // The remainder stays below one second, as timespec requires: 2050 ms becomes 2 s and 50000000
  // ns.
  wait.tv_nsec = static_cast<long>((timeout.count() % 1000) * 1000000);
  const int signal_number = sigtimedwait(&set, nullptr, &wait);
  // A timeout or an interrupted wait gives -1, returned as 0.
  return signal_number > 0 ? signal_number : 0;
}

}  // namespace cli
