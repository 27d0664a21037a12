// tavrin-cli takes from the finder only an IODD that proves itself, says
// which IODD it installs, and pins what the IODD said of itself.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cli/cli_world.h"
#include "sim/iodd_archive.h"
#include "support/identity_line.h"

namespace cli_testing {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;

// Runs fetch and provision against the simulated finder and checks three places for each outcome:
// the lines printed, the bundle with its tavrin.lock, and what the simulators received. The first
// test covers an archive that is accepted and pinned, the second one whose IODD contradicts the
// finder's search result, the third a product turned down for its name before any lookup. Expected
// ids come from the same sim functions that describe the products, so the tests hold no second
// copy of them.
TEST_F(CliWorld, AFetchSaysWhichIoddItStoredAndPinsItsIdentity) {
  const std::string& product = kOrvel45Devices[1];
  const CliResult r = run_cli(cli({"fetch", "--dir", "bundle", product}));
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("IODD file downloaded successfully for " + product + ".\n" +
                               testing_support::sim_identity_line(product) + "\n"));
  const json pin =
      json::parse(testing_support::read_file(work() / "bundle" / "tavrin.lock")).at("products").at(product);
  EXPECT_EQ(pin.at("source"), "finder");
  const json& iodd = pin.at("iodd");
  EXPECT_EQ(iodd.at("vendorId"), "310");
  EXPECT_EQ(iodd.at("deviceId"), std::to_string(sim::iodd_device_id(product)));
  EXPECT_EQ(iodd.at("stamp"), "verified");
}

TEST_F(CliWorld, AnIoddForAnotherDeviceIsNotInstalled) {
  const std::string& product = kOrvel45Devices[1];
  sim::IoddFacts facts = sim::iodd_facts_for(product);
  // Everything else stays as the simulator describes the product, so the archive is well formed
  // and differs from what the finder named in the device id alone: 99 against
  // iodd_device_id(product).
  facts.device_id = "99";
  world_->finder()->script_download(
      product,
      {sim::ScriptedReply{200, sim::make_iodd_zip(facts, sim::iodd_member_name(product)), "application/zip", {}}});
  const CliResult r = run_cli(cli(
      {"provision", "--family", "orvel45", "--address", orvel45_address(), "--dir", "bundle", "--device", product}));
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("The IODD finder sent no usable archive for " + product +
                               ": its IODD is for device id 99, not the device id " +
                               std::to_string(sim::iodd_device_id(product)) + " the finder named"));
  // The refusal has to come before both the upload and the store, so neither the master nor the
  // bundle sees the archive.
  EXPECT_TRUE(world_->orvel45_uploads()->uploads().empty());
  EXPECT_FALSE(std::filesystem::exists(work() / "bundle" / archive_name(product)));
}

// A product whose file name tavrin.lock would refuse on reading fails
// before anything is asked or written.
TEST_F(CliWorld, AProductWhoseFileNameTheLockWouldRefuseFailsBeforeAnythingIsWritten) {
  // The bad name goes first, so the second product also shows that the run carries on after a
  // failure; the exit status is 1 all the same.
  const CliResult r = run_cli(cli({"fetch", "--dir", "bundle", "Tab\tName", kOrvel45Devices[1]}));
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  // The tab, byte 0x09, is expected as the four visible characters \x09, so that a control
  // character in a name never reaches the terminal raw.
  EXPECT_THAT(r.out,
              HasSubstr("Cannot store the IODD file for Tab\\x09Name: its file name holds a control character."));
  EXPECT_TRUE(world_->finder()->searches().size() == 1) << "only the other product was looked up";
  const json products = json::parse(testing_support::read_file(work() / "bundle" / "tavrin.lock")).at("products");
  EXPECT_FALSE(products.contains("Tab\tName"));
  EXPECT_TRUE(products.contains(kOrvel45Devices[1]));
}

}  // namespace
}  // namespace cli_testing
