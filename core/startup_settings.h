#pragma once

#include <string>

namespace tavrin {

// The two start-up settings. They are read from the environment once, the
// first time they are asked for, and never change afterwards:
//   TAVRIN_DEFAULT_PASSWORD      default "marbles"
//   TAVRIN_IODD_FINDER_BASE_URL  default "https://ioddfinder.io-link.com"
struct StartupSettings {
  std::string default_password;
  std::string iodd_finder_base_url;  // scheme and host, no trailing slash
};

const StartupSettings& startup_settings();

// For tests and benchmarks: replaces the settings. Call before any worker
// that reads them starts.
void override_startup_settings(StartupSettings settings);

}  // namespace tavrin
