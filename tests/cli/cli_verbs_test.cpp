// Each verb of tavrin-cli, for both master families, end to end: the real
// program against the simulated masters and finder.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "cli/cli_world.h"
#include "sim/discovery_documents.h"
#include "sim/iodd_archive.h"

namespace cli_testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testing_support::read_file;
using testing_support::write_file;

// The flag chooses the simulator and the expected data, so it must agree with the name. PrintTo
// makes a failing test show the name instead of raw bytes.
struct Family {
  const char* name;  // as typed after --family
  bool orvel20;
  friend void PrintTo(const Family& f, std::ostream* os) { *os << f.name; }
};

// Lets one test body run against either family: the helpers pick the simulator, its address, its
// devices and the form in which it receives a file.
class EachFamily : public CliWorld, public ::testing::WithParamInterface<Family> {
 protected:
  bool orvel20() const { return GetParam().orvel20; }
  const std::string& address() const { return orvel20() ? orvel20_address() : orvel45_address(); }
  const std::vector<std::string>& devices() const { return orvel20() ? kOrvel20Devices : kOrvel45Devices; }
  // Puts the master's options right after the verb: {"install", "switch.zip"} becomes install
  // --family F --address A switch.zip. The list must hold at least the verb.
  std::vector<std::string> on(std::vector<std::string> args) const {
    args.insert(args.begin() + 1, {"--family", GetParam().name, "--address", address()});
    return args;
  }
  // Counts requests for the page the device list is read from, which shows whether a run asked the
  // master for its devices.
  std::size_t listing_requests() const {
    return orvel20() ? world_->orvel20()->requests_to(sim::kOrvel20InfoPath).size()
                     : world_->orvel45()->requests_to(sim::kOrvel45StatusPath).size();
  }

  // What the master installed: the archive's bytes (ORVEL4/5 takes the
  // archive) or its XML (ORVEL20 takes the description), per upload.
  std::vector<std::string> installed_files() const {
    std::vector<std::string> files;
    if (orvel20()) {
      for (const auto& upload : world_->orvel20_uploads()->uploads()) files.push_back(upload.received);
    } else {
      for (const auto& upload : world_->orvel45_uploads()->uploads()) {
        // EXPECT and not ASSERT, because ASSERT cannot be used in a function that returns a value.
        EXPECT_TRUE(upload.problem.empty()) << upload.problem;
        // The file is the last part of the form. An upload without parts becomes an empty string,
        // so it still counts and fails the comparison, where back() on an empty vector would be
        // undefined.
        files.push_back(upload.parts.empty() ? "" : upload.parts.back().data);
      }
    }
    return files;
  }
  // The expected counterpart of one entry of installed_files.
  std::string installed_form_of(const std::string& product_name) const {
    return orvel20() ? sim::make_iodd_xml(product_name) : sim::make_iodd_zip(product_name);
  }
};

TEST_P(EachFamily, DevicesPrintsTheListedNamesAloneOnStandardOutput) {
  const CliResult r = run_cli(cli(on({"devices"})));
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // The whole of standard output is compared, so that a script can read it line by line; the
  // messages for people must go to standard error.
  EXPECT_EQ(lines_of(r.out), devices());
  EXPECT_THAT(r.err, HasSubstr("Connecting to device at " + address() + "\n"));
  EXPECT_THAT(r.err, HasSubstr("Devices retrieved successfully.\n"));
  EXPECT_EQ(world_->finder()->server().request_count(), 0u);
}

TEST_P(EachFamily, ProvisionFetchesAndInstallsEveryListedDevice) {
  const CliResult r = run_cli(cli(on({"provision", "--dir", "archives"})));
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;

  // A vector for the installs, since they must arrive in listing order; a set for the files, since
  // a directory is iterated in no particular order.
  std::vector<std::string> expected_installed;
  std::set<std::string> expected_files;
  for (const auto& device : devices()) {
    EXPECT_THAT(r.out, HasSubstr("IODD file downloaded successfully for " + device + ".\n"));
    EXPECT_EQ(read_file(work() / "archives" / archive_name(device)), sim::make_iodd_zip(device)) << device;
    expected_installed.push_back(installed_form_of(device));
    expected_files.insert(archive_name(device));
  }
  EXPECT_EQ(installed_files(), expected_installed);

  // The archives and their lock, nothing else: no download directory or
  // partial file left.
  expected_files.insert("tavrin.lock");
  std::set<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(work() / "archives")) {
    files.insert(entry.path().filename().string());
  }
  EXPECT_EQ(files, expected_files);
}

TEST_P(EachFamily, ProvisionOfNamedDevicesSkipsTheListingAndAFailureCostsOneDevice) {
  // The unknown device comes first, so a run that stopped at the first failure would never install
  // the second. The slash in "AB 5/C" also has to become an underscore in the file name.
  const CliResult r = run_cli(cli(on({"provision", "--device", "Unknown Gadget", "--device", "AB 5/C"})));
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("IODD ID not found for Unknown Gadget.\n"));
  EXPECT_EQ(listing_requests(), 0u);
  // Exactly one upload: nothing may reach the master for the device that failed.
  EXPECT_EQ(installed_files(), std::vector<std::string>{installed_form_of("AB 5/C")});
  EXPECT_TRUE(std::filesystem::exists(work() / "iodd_file_AB 5_C.zip")) << "the working directory by default";
}

TEST_P(EachFamily, InstallSendsArchivesFromDiskWithoutTheFinder) {
  // A directory and a file name with spaces, and names unlike the products', show that install
  // goes by the paths as given.
  std::filesystem::create_directories(work() / "site kit");
  write_file(work() / "site kit" / "tower light.zip", sim::make_iodd_zip("TL-40 Tower Light"));
  write_file(work() / "switch.zip", sim::make_iodd_zip("NX-12 Proximity Switch"));

  const CliResult r = run_cli(cli(on({"install", "site kit/tower light.zip", "switch.zip"})));
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("Uploading local file: site kit/tower light.zip\n"));
  EXPECT_THAT(r.out, HasSubstr("Local IODD upload process completed.\n"));
  // The uploads must follow the order of the arguments.
  EXPECT_EQ(installed_files(), (std::vector<std::string>{installed_form_of("TL-40 Tower Light"),
                                                         installed_form_of("NX-12 Proximity Switch")}));
  EXPECT_EQ(world_->finder()->server().request_count(), 0u);
}

// The families are typed in different case on purpose of coverage: --family has to accept both
// spellings. The test names come from the flag, as gtest allows only letters, digits and
// underscores there.
INSTANTIATE_TEST_SUITE_P(Cli, EachFamily, ::testing::Values(Family{"orvel45", false}, Family{"ORVEL20", true}),
                         [](const auto& info) { return info.param.orvel20 ? "Orvel20" : "Orvel45"; });

using Fetch = CliWorld;

TEST_F(Fetch, StoresEachNamedArchiveOnceAndTouchesNoMaster) {
  // "AB 5/C" is named twice, yet the finder must see a single download of it.
  const CliResult r = run_cli(cli({"fetch", "--dir", "offline", "AB 5/C", "TL-40 Tower Light", "AB 5/C"}));
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(read_file(work() / "offline" / "iodd_file_AB 5_C.zip"), sim::make_iodd_zip("AB 5/C"));
  EXPECT_EQ(read_file(work() / "offline" / archive_name("TL-40 Tower Light")), sim::make_iodd_zip("TL-40 Tower Light"));
  EXPECT_EQ(world_->finder()->downloads("AB 5/C").size(), 1u);
  // The counts are unsigned, so a sum of zero means that neither master was contacted.
  EXPECT_EQ(world_->orvel45()->request_count() + world_->orvel20()->request_count(), 0u);
}

TEST_F(Fetch, AProductTheFinderLacksFailsTheRunButNotTheOthers) {
  // The missing product is named first, so the archive stored for the second shows that the run
  // went on after the failure.
  const CliResult r = run_cli(cli({"fetch", "Unknown Gadget", "TL-40 Tower Light"}));
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_THAT(r.out, HasSubstr("IODD ID not found for Unknown Gadget.\n"));
  EXPECT_TRUE(std::filesystem::exists(work() / archive_name("TL-40 Tower Light")));
  // A failed lookup must not leave an empty or partial archive under the product's name.
  EXPECT_FALSE(std::filesystem::exists(work() / archive_name("Unknown Gadget")));
}

TEST_F(Fetch, AnUnreachableFinderIsReportedPerProduct) {
  // Stopped before the program starts, so the request itself fails, which is reported differently
  // from a product the finder does not know.
  world_->finder()->stop();
  const CliResult r = run_cli(cli({"fetch", "TL-40 Tower Light"}));
  EXPECT_EQ(r.exit_code, 1);
  // The text after the colon is left open, as it depends on how the connection failed.
  EXPECT_THAT(r.out, HasSubstr("Error fetching IODD file for TL-40 Tower Light: "));
  EXPECT_THAT(r.out, Not(HasSubstr("downloaded successfully")));
}

}  // namespace
}  // namespace cli_testing
