#pragma once

#include <functional>

// Runs `job` on a new detached thread that nobody joins, tracks or cancels.
// Whatever the job throws ends it quietly there: an exception escaping a
// std::thread would terminate the program. Returns false when the system
// refuses a new thread.
bool start_worker(std::function<void()> job);
