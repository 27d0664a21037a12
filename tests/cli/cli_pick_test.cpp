// --pick names a product as the finder's hits do (ASCII letter case and
// blanks aside); a pick that names no product of the run is a mistake the
// user hears of, before anything is sent when the products are known from
// the arguments.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cli/cli_world.h"

namespace cli_testing {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::Not;

// The finder lists this exact name twice, and it is also the key the tests look up in the lock
// file, whichever spelling the pick used.
const std::string kLight = "TL-40 Tower Light";

class Pick : public CliWorld {
 protected:
  void SetUp() override {
    CliWorld::SetUp();
    start_world([](json& config) {
      // Two hits share one name, 1001 ahead of 7001. The order matters: a run without a pick takes
      // 1001, so a pin of 7001 shows that the pick decided.
      config["finder"]["products"] = json::array({
          {{"product_name", "PX-310 Pressure Sensor"}, {"iodd_id", 1000}},
          {{"product_name", "TL-40 Tower Light"}, {"iodd_id", 1001}},
          {{"product_name", "TL-40 Tower Light"}, {"iodd_id", 7001}},
      });
    });
  }
  // Reads the lock file in "bundle", so the run before it must pass --dir bundle. A missing
  // product or a value that is not a string throws and fails the test.
  std::string pinned_iodd_id(const std::string& product) const {
    return json::parse(testing_support::read_file(work() / "bundle" / "tavrin.lock"))
        .at("products")
        .at(product)
        .at("ioddId");
  }
};

TEST_F(Pick, ANameDifferingInLetterCaseOrBlanksPicksTheProduct) {
  for (const std::string spelling : {"tl-40 tower light", "  TL-40   Tower LIGHT "}) {
    // Without a pick, the first usable hit.
    ASSERT_EQ(run_cli(cli({"fetch", "--dir", "bundle", kLight})).exit_code, 0);
    // In the second pass the bundle still holds 7001 from the first; this check proves the pin is
    // back at 1001 before the pick is tried.
    ASSERT_EQ(pinned_iodd_id(kLight), "1001");
    const CliResult fetched = run_cli(cli({"fetch", "--dir", "bundle", "--pick", spelling + "=7001", kLight}));
    EXPECT_EQ(fetched.exit_code, 0) << spelling << fetched.out << fetched.err;
    EXPECT_EQ(pinned_iodd_id(kLight), "7001") << spelling;

    // Products known only from the master's list are picked the same way.
    ASSERT_EQ(run_cli(cli({"fetch", "--dir", "bundle", kLight})).exit_code, 0);
    // No --device here, and the plain fetch above has reset the pin, so 7001 must come from this
    // run.
    const CliResult listed = run_cli(cli({"provision", "--family", "orvel45", "--address", orvel45_address(), "--dir",
                                          "bundle", "--pick", spelling + "=7001"}));
    EXPECT_EQ(listed.exit_code, 0) << spelling << listed.out << listed.err;
    EXPECT_EQ(pinned_iodd_id(kLight), "7001") << spelling;
    EXPECT_THAT(listed.err, Not(HasSubstr("--pick")));
  }
}

TEST_F(Pick, APickNamingNoProductKnownFromTheArgumentsIsRefusedBeforeAnythingIsSent) {
  // The pick has a capital letter O where the product has a zero, a difference that ignoring case
  // and blanks does not remove.
  const std::vector<std::vector<std::string>> runs = {
      {"fetch", "--dir", "bundle", "--pick", "TL-4O Tower Light=7001", kLight},
      {"provision", "--family", "orvel45", "--address", orvel45_address(), "--device", kLight, "--pick",
       "TL-4O Tower Light=7001"},
      {"plan", "--family", "orvel45", "--address", orvel45_address(), "--device", kLight, "--pick",
       "TL-4O Tower Light=7001"},
  };
  for (const auto& args : runs) {
    const CliResult r = run_cli(cli(args));
    EXPECT_EQ(r.exit_code, 2) << args.front() << r.out << r.err;
    EXPECT_THAT(r.err, HasSubstr("--pick: \"TL-4O Tower Light\" names no product of this run")) << args.front();
    // Still zero after the third run, so none of the three sent anything.
    EXPECT_EQ(requests_received(), 0u) << args.front();
  }
}

TEST_F(Pick, APickNamingNoListedDeviceIsToldAndFailsTheRun) {
  // Without --device the mismatch shows only once the master's list is read, hence status 1 after
  // the work instead of 2 before it.
  const CliResult r = run_cli(cli({"provision", "--family", "orvel45", "--address", orvel45_address(), "--dir",
                                   "bundle", "--pick", "TL-4O Tower Light=7001"}));
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  EXPECT_THAT(r.err, HasSubstr("--pick: \"TL-4O Tower Light\" names no product of this run"));
  EXPECT_EQ(world_->orvel45_uploads()->uploads().size(), kOrvel45Devices.size()) << "the devices were provisioned";
  EXPECT_EQ(pinned_iodd_id(kLight), "1001") << "the first usable hit";
}

}  // namespace
}  // namespace cli_testing
