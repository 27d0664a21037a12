#pragma once

// A simulated plant for tavrin-cli runs: an ORVEL4/5 master, an ORVEL20
// master and an IODD finder over real TLS, in the test process; the CLI runs
// as a child process pointed at them.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/cli_process.h"
#include "sim/simulator.h"
#include "support/temp_dir.h"

namespace cli_testing {

// Devices on the two masters; PX-310 is on both, so a run over both needs
// its archive twice.
inline const std::vector<std::string> kOrvel45Devices = {"PX-310 Pressure Sensor", "TL-40 Tower Light"};
inline const std::vector<std::string> kOrvel20Devices = {"PX-310 Pressure Sensor", "NX-12 Proximity Switch"};

class CliWorld : public ::testing::Test {
 protected:
  // The default world; tests that need another call start_world() first.
  void SetUp() override;

  // `tweak` edits the simulator configuration before it starts.
  void start_world(const std::function<void(nlohmann::json&)>& tweak);

  // Options that run `args` in the work directory against this world.
  CliOptions cli(std::vector<std::string> args) const;

  const std::string& orvel45_address() const { return world_->orvel45()->host(); }
  const std::string& orvel20_address() const { return world_->orvel20()->host(); }
  // Every request any simulated peer received.
  std::size_t requests_received() const;
  const std::filesystem::path& work() const { return work_; }

  testing_support::TempDir dir_;
  std::filesystem::path work_;
  std::unique_ptr<sim::Simulator> world_;
};

// Each line of --json output, parsed; a line that is not JSON fails the test.
std::vector<nlohmann::json> json_lines(const std::string& out);

// The archive a run stores for a product name.
std::string archive_name(const std::string& product_name);

// An archive whose one XML member is damaged: its bytes no longer match its
// CRC, so extracting it fails half-way.
void write_archive_with_broken_xml(const std::filesystem::path& path);

// Lines of a text, without the empty last one.
std::vector<std::string> lines_of(const std::string& text);

}  // namespace cli_testing
