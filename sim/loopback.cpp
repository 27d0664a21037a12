#include <random>
#include <stdexcept>
#include <string>

#include "sim/server.h"

namespace sim {
namespace {
// Each address is one of 254 * 254 per octet, so a few dozen random tries
// find a free one even with many test processes running side by side.
constexpr int LOOPBACK_ATTEMPTS = 64;
}  // namespace

std::unique_ptr<Server> start_on_free_loopback(int octet, const std::function<void(Server&)>& configure,
                                               Server::Options options) {
  if (octet < 0 || octet > 255) throw std::invalid_argument("loopback octet out of range");
  std::random_device seed;
  std::mt19937 random(seed());
  std::uniform_int_distribution<int> part(1, 254);
  std::string last_error;
  for (int attempt = 0; attempt < LOOPBACK_ATTEMPTS; ++attempt) {
    options.host =
        "127." + std::to_string(octet) + "." + std::to_string(part(random)) + "." + std::to_string(part(random));
    options.port = 80;
    auto server = std::make_unique<Server>(options);
    if (configure) configure(*server);
    try {
      server->start();
      return server;
    } catch (const std::runtime_error& error) {
      last_error = error.what();
    }
  }
  throw std::runtime_error("no free loopback address in 127." + std::to_string(octet) + ".0.0/16: " + last_error);
}

}  // namespace sim
