#pragma once

// tavrin-cli import: IODD archives downloaded by hand become the archives of
// their products in --dir, pinned in its tavrin.lock as imported
// (repository/archive_import.h), one file after another, reported as fetch
// reports its products: status lines (or --json events) naming each file,
// a summary on a terminal. Asks no finder and no master.

#include "cli/command_line.h"

namespace cli {

// 0 when every file was imported, 1 when one was refused or could not be
// stored, 2 (nothing done) when --dir cannot be made or its lock is refused.
// A SIGINT or SIGTERM (N) is taken between two files: the program then
// leaves at once with 128 + N, every file before it imported whole.
int run_import(const CommandLine& command);

}  // namespace cli
