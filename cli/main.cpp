// tavrin-cli: the window's work without the window, for one master or a
// whole line of them. See usage_text() or tavrin-cli(1).

#include <curl/curl.h>

#include <cstdio>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "cli/input_error.h"
#include "cli/run.h"
#include "cli/signals.h"

#ifndef TAVRIN_VERSION
#define TAVRIN_VERSION "unknown"
#endif

int main(int argc, char** argv) {
  // Before any thread exists, so that every thread inherits the mask.
  cli::take_signals_on_main_thread();

  const std::vector<std::string> args(argv + 1, argv + argc);
  cli::ParsedCommandLine parsed;
  try {
    parsed = cli::parse_command_line(args);
  } catch (const cli::InputError& e) {
    std::fprintf(stderr, "tavrin-cli: %s\nTry 'tavrin-cli --help'.\n", e.what());
    return 2;
  }
  if (parsed.request == cli::Request::Help) {
    std::fputs(cli::usage_text(), stdout);
    return 0;
  }
  if (parsed.request == cli::Request::Version) {
    std::printf("tavrin-cli %s\n", TAVRIN_VERSION);
    return 0;
  }

  if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
    std::fputs("tavrin-cli: cannot initialise libcurl\n", stderr);
    return 1;
  }
  try {
    return cli::run(parsed.command);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tavrin-cli: %s\n", e.what());
  } catch (...) {
    std::fputs("tavrin-cli: unknown failure\n", stderr);
  }
  return 1;
}
