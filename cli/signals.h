#pragma once

// Ctrl-C (SIGINT) and SIGTERM are received by the main thread only: they
// are blocked before the first worker starts (threads inherit the mask) and
// the main thread collects them with sigtimedwait while it waits for the
// workers, or between reads while an inventory trickles in. Nothing runs in
// a signal handler. The first signal stops the run's workers through their
// stop token (core/stop.h) and waits briefly for them; a second one, or
// workers that do not end in time, make the program leave at once.

#include <chrono>

namespace cli {

// Blocks SIGINT and SIGTERM in the calling thread and in every thread it
// starts afterwards; ignores SIGPIPE (a closed output pipe is a write error,
// not the end of the program).
void take_signals_on_main_thread();

// The number of a pending SIGINT or SIGTERM, waiting up to `timeout`; 0 when
// none arrived.
int wait_for_signal(std::chrono::milliseconds timeout);

// Thrown by a wait the main thread makes before any worker runs (reading an
// inventory from a pipe) when SIGINT or SIGTERM arrives: nothing has been
// sent yet, so the program ends with 128 + signal_number at once. Not a
// std::exception, so that no handler of failures takes it for one.
struct Interrupted {
  int signal_number;
};

}  // namespace cli
