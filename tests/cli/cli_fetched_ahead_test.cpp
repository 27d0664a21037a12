// The archive fetched ahead, while the device before it uploads, waits in
// its hidden partial file in --dir until its device's turn: not yet under
// its name, not yet pinned. A run stopped before that turn leaves neither.

#include <signal.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "cli/cli_world.h"
#include "cli/trickling_finder.h"
#include "sim/iodd_archive.h"
#include "sim/orvel45_upload.h"

namespace cli_testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

// The hidden partial downloads in `dir` that hold `bytes` whole.
int whole_partial_files(const fs::path& dir, std::size_t bytes) {
  int found = 0;
  // The directory may not exist yet on the first polls. With an error_code the iterator is then
  // simply at its end and the count is 0, where the throwing form would end the test.
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(dir, error)) {
    const std::string name = entry.path().filename().string();
    // The length test comes before substr so that size() - 5 cannot wrap around. Comparing the
    // file size tells a finished download from one still growing.
    if (name.front() == '.' && name.size() > 5 && name.substr(name.size() - 5) == ".part" &&
        entry.is_regular_file(error) && entry.file_size(error) == bytes) {
      ++found;
    }
  }
  return found;
}

std::set<std::string> pinned_products(const fs::path& dir) {
  std::set<std::string> products;
  // Throws when the lock is missing or half a document, so call it once the first product is known
  // to be pinned.
  const json lock = json::parse(testing_support::read_file(dir / "tavrin.lock"));
  for (auto pin = lock.at("products").begin(); pin != lock.at("products").end(); ++pin) products.insert(pin.key());
  return products;
}

TEST_F(CliWorld, AnArchiveFetchedAheadWaitsHiddenAndGoesWhenItsTurnNeverComes) {
  const std::string& first = kOrvel45Devices[0];
  const std::string& second = kOrvel45Devices[1];
  // Longer than the 20 s of polling and the 30 s allowed for the exit together, so the upload
  // cannot finish by itself during the test.
  world_->orvel45()->script("POST", sim::kOrvel45UploadPath, {sim::held_for(90s)});
  const fs::path bundle = work() / "bundle";
  RunningCli program(cli({"provision", "--family", "orvel45", "--address", orvel45_address(), "--dir", "bundle"}));

  const std::size_t size = sim::make_iodd_zip(second).size();
  const auto upload_held = [&] {
    for (const auto& request : world_->orvel45()->requests_to(sim::kOrvel45UploadPath)) {
      // Status 0 marks a request that has arrived but has not been answered, which is the held
      // upload.
      if (request.status == 0) return true;
    }
    return false;
  };
  // On a timeout the loop just ends, and the two assertions after it show which of the conditions
  // was not met.
  const auto give_up = std::chrono::steady_clock::now() + 20s;
  while (!(upload_held() && whole_partial_files(bundle, size) == 1) && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_TRUE(upload_held());
  ASSERT_EQ(whole_partial_files(bundle, size), 1) << "the next archive was not fetched while the upload was held";
  EXPECT_TRUE(world_->orvel45_uploads()->uploads().empty()) << "the first upload is still held";
  EXPECT_TRUE(fs::exists(bundle / archive_name(first)));
  EXPECT_FALSE(fs::exists(bundle / archive_name(second))) << "stored before its turn";
  EXPECT_EQ(pinned_products(bundle), std::set<std::string>{first}) << "pinned before its turn";

  program.send_signal(SIGINT);
  const CliResult r = program.finish(30s);
  // 130 is 128 plus 2, the number of SIGINT, as a shell reports an interrupted program.
  EXPECT_EQ(r.exit_code, 130) << r.err;
  // The listing is compared in full, so a leftover partial file fails the test as surely as a
  // stored second archive.
  const auto left = files_below(bundle);
  EXPECT_EQ(std::set<std::string>(left.begin(), left.end()),
            (std::set<std::string>{archive_name(first), "tavrin.lock"}));
  EXPECT_EQ(pinned_products(bundle), std::set<std::string>{first});
}

}  // namespace
}  // namespace cli_testing
