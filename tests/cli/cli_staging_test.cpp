// A run killed outright (SIGKILL) cannot remove its hidden download
// directory. The next run in the same directory does; it leaves alone the
// directory of a run still going, and whatever else only looks like ours.

#include <signal.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "cli/cli_world.h"
#include "cli/trickling_finder.h"
#include "sim/server.h"

namespace cli_testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::write_file;

std::set<std::string> staging_dirs_in(const fs::path& dir) {
  std::set<std::string> found;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(".tavrin-cli-", 0) == 0 && entry.is_directory() && !entry.is_symlink()) found.insert(name);
  }
  return found;
}

class StagingLeftovers : public CliWorld {
 protected:
  CliOptions fetch_into_archives() const { return cli({"fetch", "--dir", "archives", kOrvel45Devices[1]}); }
};

TEST_F(StagingLeftovers, AKilledRunsAreRemovedByTheNextRunAndALiveRunsAreNot) {
  const fs::path archives = work() / "archives";
  fs::create_directories(archives);
  TricklingFinder slow;
  CliOptions options = cli({"fetch", "--dir", "archives", "Slow Sensor"});
  options.env["TAVRIN_IODD_FINDER_BASE_URL"] = slow.base_url();
  options.env["CURL_CA_BUNDLE"] = slow.ca_file();
  RunningCli killed(options);
  const auto give_up = std::chrono::steady_clock::now() + 20s;
  while (!download_begun(archives) && std::chrono::steady_clock::now() < give_up) std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(download_begun(archives)) << "the download never started";
  // Only looks like ours: a link to a directory of the user's, a file, a
  // directory with a directory inside, and a name of another pattern.
  const fs::path elsewhere = work() / "elsewhere";
  fs::create_directories(elsewhere);
  write_file(elsewhere / "keep.txt", "mine");
  fs::create_directory_symlink(elsewhere, archives / ".tavrin-cli-Linked");
  write_file(archives / ".tavrin-cli-AFile0", "mine");
  fs::create_directories(archives / ".tavrin-cli-Nested" / "sub");
  write_file(archives / ".tavrin-cli-Nested" / "notes.txt", "mine");
  fs::create_directories(archives / ".tavrin-cli-longer-name");

  const auto before = staging_dirs_in(archives);
  ASSERT_EQ(before.size(), 3u) << "the slow run's, the nested one and the one of another pattern";

  // While the slow run lives, its directory and partial download stay.
  const CliResult beside = run_cli(fetch_into_archives());
  EXPECT_EQ(beside.exit_code, 0) << beside.err;
  EXPECT_EQ(staging_dirs_in(archives), before);
  EXPECT_TRUE(download_begun(archives));

  killed.send_signal(SIGKILL);
  EXPECT_EQ(killed.finish(20s).exit_code, 128 + SIGKILL);
  EXPECT_EQ(staging_dirs_in(archives), before) << "SIGKILL leaves the directory behind";

  const CliResult next = run_cli(fetch_into_archives());
  EXPECT_EQ(next.exit_code, 0) << next.err;
  EXPECT_EQ(staging_dirs_in(archives), (std::set<std::string>{".tavrin-cli-Nested", ".tavrin-cli-longer-name"}));
  const auto left = files_below(archives);
  EXPECT_EQ(std::set<std::string>(left.begin(), left.end()),
            (std::set<std::string>{archive_name(kOrvel45Devices[1]), "tavrin.lock", ".tavrin-cli-Linked",
                                   ".tavrin-cli-AFile0", ".tavrin-cli-Nested", ".tavrin-cli-Nested/sub",
                                   ".tavrin-cli-Nested/notes.txt", ".tavrin-cli-longer-name"}));
  EXPECT_EQ(testing_support::read_file(elsewhere / "keep.txt"), "mine") << "a link is never followed";
}

// SIGKILL while an ORVEL20 master holds the upload: the run's private XML
// folder, nested in its staging directory, stays behind with the XML in it;
// the next run into the same directory removes both.
TEST_F(StagingLeftovers, AKilledUploadsPrivateXmlIsRemovedByTheNextRun) {
  const fs::path archives = work() / "archives";
  fs::create_directories(archives);
  // The announcement passes; the chunk is held.
  world_->orvel20()->script("POST", "/file_upload", {sim::held_for(0ms), sim::held_for(90s)});
  RunningCli killed(cli({"provision", "--family", "orvel20", "--address", orvel20_address(), "--dir", "archives",
                         "--device", kOrvel20Devices[0]}));
  // The chunk, the second POST: the announcement also shows no reply while
  // it is being answered.
  const auto held = [&] {
    std::vector<sim::RecordedRequest> posts;
    for (const auto& request : world_->orvel20()->requests_to("/file_upload")) {
      if (request.method == "POST") posts.push_back(request);
    }
    return posts.size() == 2 && posts[1].status == 0;
  };
  const auto give_up = std::chrono::steady_clock::now() + 20s;
  while (!held() && std::chrono::steady_clock::now() < give_up) std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(held()) << "the upload was never held";

  killed.send_signal(SIGKILL);
  EXPECT_EQ(killed.finish(20s).exit_code, 128 + SIGKILL);
  std::vector<std::string> private_xml;
  for (const auto& left : files_below(archives)) {
    if (left.find("/tavrin-xml-") != std::string::npos && left.ends_with(".xml")) private_xml.push_back(left);
  }
  ASSERT_EQ(private_xml.size(), 1u) << "the XML sent was not left behind: nothing to sweep";
  EXPECT_EQ(private_xml.front().rfind(".tavrin-cli-", 0), 0u) << private_xml.front();

  const CliResult next = run_cli(fetch_into_archives());
  EXPECT_EQ(next.exit_code, 0) << next.err;
  EXPECT_EQ(staging_dirs_in(archives), (std::set<std::string>{}));
  for (const auto& left : files_below(archives)) EXPECT_NE(left.front(), '.') << left;
}

}  // namespace
}  // namespace cli_testing
