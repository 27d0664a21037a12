#include "core/startup_settings.h"

#include <cstdlib>
#include <deque>
#include <mutex>

namespace tavrin {
namespace {

std::string env_or(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return (value != nullptr && *value != '\0') ? std::string(value) : std::string(fallback);
}

StartupSettings from_environment() {
  StartupSettings s;
  s.default_password = env_or("TAVRIN_DEFAULT_PASSWORD", "marbles");
  s.iodd_finder_base_url = env_or("TAVRIN_IODD_FINDER_BASE_URL", "https://ioddfinder.io-link.com");
  // The request paths begin with "/", so a trailing slash would double it.
  while (!s.iodd_finder_base_url.empty() && s.iodd_finder_base_url.back() == '/') {
    s.iodd_finder_base_url.pop_back();
  }
  return s;
}

std::mutex settings_mutex;
// Every value ever set stays alive (deque growth keeps references valid), so
// a reference handed out before an override never dangles.
std::deque<StartupSettings>& history() {
  static std::deque<StartupSettings> values;
  return values;
}

}  // namespace

const StartupSettings& startup_settings() {
  std::lock_guard lock(settings_mutex);
  if (history().empty()) history().push_back(from_environment());
  return history().back();
}

void override_startup_settings(StartupSettings settings) {
  std::lock_guard lock(settings_mutex);
  history().push_back(std::move(settings));
}

}  // namespace tavrin
