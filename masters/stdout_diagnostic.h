#pragma once

#include <string_view>

namespace masters {

// Writes `line` and a line break to standard output in one call, then
// flushes: two workers never interleave within a line, and a reader at the
// other end of a pipe sees the line at once.
void print_diagnostic(std::string_view line);

}  // namespace masters
