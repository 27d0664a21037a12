#pragma once

#include <chrono>
#include <string>

#include "cli/event.h"

namespace cli {

// One line of --json output: an object with the members time, master,
// address, device, step, outcome, kind and message, always in that order
// (null where the event has no such value), and for Master events done and
// failed. Invalid UTF-8 from a peer is replaced, so every line parses.
std::string json_line(const Event& event, std::chrono::system_clock::time_point when);

// "2024-05-01T12:00:00.123Z"
std::string utc_timestamp(std::chrono::system_clock::time_point when);

}  // namespace cli
