// tavrin-cli: the window's work without the window, for one master or a
// whole line of them. See usage_text() or tavrin-cli(1).

#include <curl/curl.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "cli/diagnostic_stream.h"
#include "cli/input_error.h"
#include "cli/master_tally.h"
#include "cli/open_file_limit.h"
#include "cli/run.h"
#include "cli/signals.h"

#ifndef TAVRIN_VERSION
#define TAVRIN_VERSION "unknown"
#endif

namespace {

// --help and --version are all the output there is: a full disk or a closed
// pipe must not pass for success.
int print_to_stdout(const std::string& text) {
  if (std::fputs(text.c_str(), stdout) == EOF || std::fflush(stdout) != 0) {
    std::fprintf(stderr, "tavrin-cli: cannot write to standard output: %s\n", std::strerror(errno));
    return cli::kExitDeviceFailed;
  }
  return cli::kExitDone;
}

}  // namespace

int main(int argc, char** argv) {
  // Before any thread exists, so that every thread inherits the mask.
  cli::take_signals_on_main_thread();
  cli::raise_open_file_limit();
  cli::route_diagnostics_off_standard_output();

  const std::vector<std::string> args(argv + 1, argv + argc);
  cli::ParsedCommandLine parsed;
  try {
    parsed = cli::parse_command_line(args);
  } catch (const cli::InputError& e) {
    std::fprintf(stderr, "tavrin-cli: %s\nTry 'tavrin-cli --help'.\n", e.what());
    return cli::kExitInputError;
  }
  if (parsed.request == cli::Request::Help) return print_to_stdout(cli::usage_text());
  if (parsed.request == cli::Request::Version) {
    return print_to_stdout(std::string("tavrin-cli ") + TAVRIN_VERSION + "\n");
  }

  if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
    std::fputs("tavrin-cli: cannot initialise libcurl\n", stderr);
    return 1;
  }
  try {
    return cli::run(parsed.command);
  } catch (const cli::Interrupted& interrupted) {
    // Before any worker started: nothing was sent, there is nothing to sum up.
    std::fputs("tavrin-cli: interrupted\n", stderr);
    return 128 + interrupted.signal_number;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tavrin-cli: %s\n", e.what());
  } catch (...) {
    std::fputs("tavrin-cli: unknown failure\n", stderr);
  }
  return 1;
}
