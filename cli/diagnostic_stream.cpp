#include "cli/diagnostic_stream.h"

#include <stdio.h>
#include <sys/types.h>
#include <unistd.h>

#include "masters/stdout_diagnostic.h"

namespace cli {
namespace {

ssize_t discard(void*, const char*, size_t size) {
  return static_cast<ssize_t>(size);
}

}  // namespace

void route_diagnostics_off_standard_output() {
  // Each diagnostic repeats a failure that the job also reports as a status
  // line of kind "error" (shown red), with the same reason. On a terminal,
  // standard error holds the progress line, which the diagnostic would be
  // glued onto, and the user already sees the red line: it is dropped
  // there. Elsewhere (a log file, a pipe) nothing is drawn over, and the
  // line on standard error costs nothing.
  if (::isatty(STDERR_FILENO) != 1) {
    masters::set_diagnostic_stream(stderr);
    return;
  }
  static FILE* const nowhere = ::fopencookie(nullptr, "w", cookie_io_functions_t{nullptr, &discard, nullptr, nullptr});
  masters::set_diagnostic_stream(nowhere != nullptr ? nowhere : stderr);
}

}  // namespace cli
