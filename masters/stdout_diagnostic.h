#pragma once

#include <cstdio>
#include <string_view>

namespace masters {

// Writes `line` and a line break to the diagnostic stream in one call, then
// flushes: two workers never interleave within a line, and a reader at the
// other end of a pipe sees the line at once.
void print_diagnostic(std::string_view line);

// Where print_diagnostic writes: standard output unless a program says
// otherwise. The command line sends the lines to standard error, so that its
// standard output carries only what it promises (JSON objects with --json).
// Set once at start-up, before any worker runs.
void set_diagnostic_stream(std::FILE* stream);

}  // namespace masters
