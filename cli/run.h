#pragma once

#include "cli/command_line.h"

namespace cli {

// Checks every input, then runs the command and returns the exit status
// (master_tally.h). Input errors are reported on standard error before
// anything is sent (status 2). An interrupt (SIGINT, SIGTERM) ends the
// process from here with status 128 + the signal's number, after the
// summary and without leaving a partial archive.
//
// take_signals_on_main_thread() must have run, and curl_global_init.
int run(const CommandLine& command);

}  // namespace cli
