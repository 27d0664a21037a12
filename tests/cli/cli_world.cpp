/*
 * Starts the simulated plant a CLI test runs against and turns the CLI's output back into values
 * the test can check. SetUp makes the work directory and starts the default world; start_world
 * replaces that world with one whose configuration the test has edited. cli() reads the finder's
 * address and the CA file from the current world, so options must be built after the last
 * start_world. Printed text is split by lines_of, and json_lines parses what that returns.
 */
#include "cli/cli_world.h"

#include <sstream>
#include <stdexcept>

#include "repository/iodd_finder.h"
#include "sim/iodd_archive.h"
#include "support/zip_builder.h"

namespace cli_testing {
namespace {

using nlohmann::json;

json ports(const std::vector<std::string>& names) {
  json list = json::array();
  for (const auto& n : names) list.push_back({{"product_name", n}});
  return list;
}

}  // namespace

void CliWorld::SetUp() {
  work_ = dir_ / "work";
  std::filesystem::create_directories(work_);
  start_world([](json&) {});
}

void CliWorld::start_world(const std::function<void(json&)>& tweak) {
  // The old simulator goes before the new one is built, since both are configured with the same
  // octets and certificate directory.
  world_.reset();
  json config;
  config["cert_dir"] = (dir_ / "certs").string();
  config["orvel45"] = {{"octet", 61}, {"ports", ports(kOrvel45Devices)}};
  config["orvel20"] = {{"octet", 62}, {"ports", ports(kOrvel20Devices)}};
  config["finder"] = {{"port", 0},
                      {"products",
                       {{{"product_name", "PX-310 Pressure Sensor"}, {"iodd_id", 1000}},
                        {{"product_name", "TL-40 Tower Light"}, {"iodd_id", 1001}},
                        {{"product_name", "NX-12 Proximity Switch"}, {"iodd_id", 1002}},
                        {{"product_name", "AB 5/C"}, {"iodd_id", 1003}}}}};
  // Runs after all defaults are set, so a test can change or drop any of them.
  tweak(config);
  world_ = std::make_unique<sim::Simulator>(config);
}

CliOptions CliWorld::cli(std::vector<std::string> args) const {
  CliOptions options;
  options.args = std::move(args);
  options.cwd = work_;
  options.env = {
      {"TAVRIN_IODD_FINDER_BASE_URL", world_->finder() ? world_->finder()->base_url() : "https://127.0.0.1:9"},
      {"CURL_CA_BUNDLE", world_->ca_file()},
      {"SSL_CERT_FILE", std::nullopt},
      {"TAVRIN_ADMIN_PASSWORD", std::nullopt},
      {"TAVRIN_DEFAULT_PASSWORD", std::nullopt},
      {"NO_COLOR", std::nullopt},
      // Loopback traffic must never be sent to a proxy of the machine.
      {"http_proxy", std::nullopt},
      {"https_proxy", std::nullopt},
      {"HTTP_PROXY", std::nullopt},
      {"HTTPS_PROXY", std::nullopt},
      {"ALL_PROXY", std::nullopt},
      {"all_proxy", std::nullopt},
  };
  return options;
}

std::size_t CliWorld::requests_received() const {
  std::size_t count = 0;
  // A peer missing from this world is null and adds nothing.
  if (world_->orvel45()) count += world_->orvel45()->request_count();
  if (world_->orvel20()) count += world_->orvel20()->request_count();
  if (world_->finder()) count += world_->finder()->server().request_count();
  return count;
}

std::vector<json> json_lines(const std::string& out) {
  std::vector<json> events;
  for (const auto& line : lines_of(out)) {
    // A blank line fails to parse too. The failure is not fatal: that line is left out and the
    // later ones are still returned.
    try {
      events.push_back(json::parse(line));
    } catch (const json::exception& e) {
      ADD_FAILURE() << "not a JSON line: " << line << " (" << e.what() << ")";
    }
  }
  return events;
}

std::string archive_name(const std::string& product_name) {
  return repository::archive_file_name(product_name);
}

void write_archive_with_broken_xml(const std::filesystem::path& path) {
  const std::string xml = sim::make_iodd_xml("Broken Sensor");
  // Stored, not deflated, so the XML lies in the archive byte for byte and find() can locate it.
  testing_support::write_zip(path, {{"Broken-Sensor-IODD1.1.xml", xml, /*stored=*/true}});
  std::string bytes = testing_support::read_file(path);
  const std::size_t at = bytes.find(xml);
  if (at == std::string::npos) throw std::runtime_error("the stored member is not in the archive");
  // Flipping one bit keeps every size and offset valid; only the content disagrees with the CRC.
  bytes[at + xml.size() / 2] ^= 0x20;
  testing_support::write_file(path, bytes);
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace cli_testing
