// The download job fetches one device ahead: while a device uploads, the next
// device's archive is looked up and downloaded. Against the simulated world
// (finder over TLS, an ORVEL4/5 master on loopback, archives really written):
// each device's lines stay together and in order, the archive fetched ahead
// waits in a hidden file until its device's turn, a failure of that fetch is
// told at that turn, and each device is sent its own download's bytes.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "core/outcome.h"
#include "core/startup_settings.h"
#include "jobs/batch_jobs.h"
#include "sim/iodd_archive.h"
#include "sim/orvel45_upload.h"
#include "sim/simulator.h"
#include "support/identity_line.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using sim::ScriptedReply;
using testing_support::read_file;
using testing_support::write_file;

// Every event as one line, in order. The job reports on its own thread; the
// lines are read once it has returned.
class EventRecord : public jobs::EventSink {
 public:
  void report(const jobs::Event& event) override {
    std::visit([this](const auto& e) { lines.push_back(line(e)); }, event);
  }
  std::vector<std::string> lines;

 private:
  static std::string line(const jobs::RunStarted& e) { return "run started " + std::to_string(e.total); }
  static std::string line(const jobs::LogLine& e) {
    return "[" + std::to_string(e.device) + "] " + e.kind + ": " + e.message;
  }
  static std::string line(const jobs::Notice& e) { return "notice: " + e.text; }
  static std::string line(const jobs::DeviceListed& e) { return "listed: " + e.name; }
  static std::string line(const jobs::DeviceStarted& e) { return "started [" + std::to_string(e.device) + "]"; }
  static std::string line(const jobs::DeviceFinished& e) {
    return "finished [" + std::to_string(e.device) + "] " + tavrin::outcome_name(e.outcome);
  }
  static std::string line(const jobs::RunEnded& e) {
    return std::string("run ended ") + (e.end == jobs::RunEnd::Completed ? "completed " : "other ") +
           std::to_string(e.finished);
  }
};

std::vector<std::filesystem::path> hidden_downloads(const std::filesystem::path& directory) {
  std::vector<std::filesystem::path> found;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    if (entry.path().filename().string().rfind(".iodd_download-", 0) == 0) found.push_back(entry.path());
  }
  return found;
}

// The lines of a device whose archive is found, stored and installed.
std::vector<std::string> installed_lines(int index, const std::string& device) {
  const std::string tag = "[" + std::to_string(index) + "] ";
  return {"started " + tag.substr(0, tag.size() - 1),
          tag + "info: Fetching IODD file for device: " + device,
          tag + "success: IODD file downloaded successfully for " + device + ".",
          tag + "info: " + testing_support::sim_identity_line(device),
          tag + "info: Uploading IODD file for " + device + " to ORVEL4/5...",
          tag + "success: IODD file uploaded successfully for device " + device,
          "finished " + tag + "installed"};
}

std::vector<std::string> joined(std::vector<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

const std::string kFirst = "PX-310";
const std::string kSecond = "TL-40";
const std::string kThird = "OD-100";
const std::string kEarlierBytes = "an archive stored by an earlier run";

class BatchPrefetch : public ::testing::Test {
 protected:
  void SetUp() override {
    json config;
    config["cert_dir"] = (dir_ / "certs").string();
    config["orvel45"] = {{"octet", 95}};
    config["orvel20"] = nullptr;
    config["finder"] = {{"port", 0},
                        {"products",
                         {{{"product_name", kFirst}, {"iodd_id", 1000}},
                          {{"product_name", kSecond}, {"iodd_id", 1001}},
                          {{"product_name", kThird}, {"iodd_id", 1002}}}}};
    world_ = std::make_unique<sim::Simulator>(config);
    setenv("CURL_CA_BUNDLE", world_->ca_file().c_str(), 1);
    tavrin::override_startup_settings({"marbles", world_->finder()->base_url()});
  }
  void TearDown() override { unsetenv("CURL_CA_BUNDLE"); }

  jobs::BatchInputs inputs(std::vector<std::string> selected) const {
    jobs::BatchInputs batch;
    batch.selected = std::move(selected);
    batch.ip_address = world_->orvel45()->host();
    batch.family = jobs::Family::Orvel45;
    return batch;
  }

  // Holds the master's answer to the first upload for `hold` (the form has
  // arrived by then), and lets later uploads through.
  void hold_first_upload(std::chrono::milliseconds hold) {
    world_->orvel45()->script("POST", sim::kOrvel45UploadPath, {sim::held_for(hold)});
  }

  // The master has not yet taken the first upload (it takes it once the
  // hold is over), so the first device's turn has not ended.
  bool first_upload_pending() const { return world_->orvel45_uploads()->uploads().empty(); }

  testing_support::TempDir dir_;
  testing_support::ScopedWorkingDirectory cwd_{dir_.path()};
  std::unique_ptr<sim::Simulator> world_;
};

// The first upload is held by the master while the second device's archive
// is fetched: that archive lies whole in a hidden file, the one stored under
// its name is still the earlier run's, and nothing of the second device has
// been reported. At its turn it replaces the earlier archive and its lines
// follow the first device's end, grouped as ever.
TEST_F(BatchPrefetch, TheNextArchiveWaitsHiddenUntilItsTurnAndItsLinesFollowThePreviousDevice) {
  const std::string second_archive = "iodd_file_" + kSecond + ".zip";
  const std::string second_bytes = sim::make_iodd_zip(kSecond);
  write_file(second_archive, kEarlierBytes);
  hold_first_upload(4s);

  EventRecord events;
  std::thread job([&] { jobs::download_and_upload(inputs({kFirst, kSecond, kThird}), events); });
  // Watched until the finder has served the second download and its bytes
  // are whole in a hidden file, or under the final name (wrongly); then
  // once more a while later, still within the hold.
  const auto whole_hidden = [&] {
    for (const auto& hidden : hidden_downloads(dir_.path())) {
      std::error_code ignored;
      if (std::filesystem::file_size(hidden, ignored) == second_bytes.size()) return true;
    }
    return false;
  };
  bool fetched_ahead = false;
  const auto give_up = std::chrono::steady_clock::now() + 3s;
  while (std::chrono::steady_clock::now() < give_up) {
    const auto downloads = world_->finder()->downloads(kSecond);
    fetched_ahead = !downloads.empty() && downloads.front().status == 200;
    if (fetched_ahead && (whole_hidden() || read_file(second_archive) != kEarlierBytes)) break;
    std::this_thread::sleep_for(5ms);
  }
  std::this_thread::sleep_for(300ms);
  const bool waiting_hidden = whole_hidden();
  const std::string stored_meanwhile = read_file(second_archive);
  // One device ahead, never two: nothing of the third device yet.
  const std::size_t searches_meanwhile = world_->finder()->searches().size();
  const bool third_fetched_meanwhile = !world_->finder()->downloads(kThird).empty();
  const bool still_held = first_upload_pending();
  job.join();

  ASSERT_TRUE(fetched_ahead) << "the second archive was not fetched while the first upload was held";
  ASSERT_TRUE(still_held) << "the check came too late to tell anything";
  EXPECT_TRUE(stored_meanwhile == kEarlierBytes) << "the archive fetched ahead replaced the stored one before its turn";
  EXPECT_TRUE(waiting_hidden) << "the archive fetched ahead does not wait whole in a hidden file";
  EXPECT_EQ(searches_meanwhile, 2u) << "only the first and the next device were looked up";
  EXPECT_FALSE(third_fetched_meanwhile) << "two devices ahead";
  EXPECT_EQ(events.lines, joined({{"run started 3"},
                                  installed_lines(1, kFirst),
                                  installed_lines(2, kSecond),
                                  installed_lines(3, kThird),
                                  {"run ended completed 3"}}));
  EXPECT_EQ(read_file(second_archive), second_bytes);
  EXPECT_TRUE(hidden_downloads(dir_.path()).empty());
  EXPECT_EQ(world_->finder()->downloads(kThird).size(), 1u);
}

// A fetch made ahead that fails is told at its device's turn, in the words
// of a fetch made then, and costs that device only; a download cut off
// midway leaves no hidden file.
TEST_F(BatchPrefetch, AFailedFetchAheadIsToldAtItsDevicesTurn) {
  ScriptedReply dropped;
  dropped.fault = ScriptedReply::Fault::DropMidBody;
  dropped.content_type = "application/zip";
  dropped.body = std::string(64 * 1024, 'z');
  struct Case {
    const char* name;
    std::function<void(sim::Finder&)> script;
    std::vector<std::string> second;  // the second device's log lines, after the first
    const char* outcome;
    bool error_text_varies;  // the last line is checked by its start only
  };
  const std::string fetching = "[2] info: Fetching IODD file for device: " + kSecond;
  const std::vector<Case> cases = {
      {"download 404",
       [](sim::Finder& finder) {
         finder.script_download(kSecond, {ScriptedReply{404, "gone", "text/plain", {}}});
       },
       {fetching, "[2] error: Failed to download IODD file for " + kSecond + " after retries. Status code: 404"},
       "download-failed",
       false},
      {"search 500",
       [](sim::Finder& finder) {
         finder.script_search(kSecond, {ScriptedReply{500, "down", "text/plain", {}}});
       },
       {fetching, "[2] error: Error fetching IODD file for " + kSecond + ": IODD finder search failed with status 500"},
       "download-failed",
       false},
      {"download dropped midway",
       [&](sim::Finder& finder) { finder.script_download(kSecond, {dropped}); },
       {fetching, "[2] error: Error fetching IODD file for " + kSecond + ": "},
       "download-failed",
       true},
      {"not an archive",
       [](sim::Finder& finder) {
         finder.script_download(kSecond, {ScriptedReply{200, "<html>busy</html>", "application/zip", {}}});
       },
       {fetching, "[2] error: The IODD finder sent no usable archive for " + kSecond + ": it is not a ZIP archive"},
       "archive-unusable",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.script(*world_->finder());
    // The first upload is slow enough for the second fetch to end within it.
    hold_first_upload(300ms);
    EventRecord events;
    jobs::download_and_upload(inputs({kFirst, kSecond, kThird}), events);

    std::vector<std::string> second = {"started [2]"};
    second.insert(second.end(), c.second.begin(), c.second.end());
    second.push_back("finished [2] " + std::string(c.outcome));
    std::vector<std::string> expected = joined(
        {{"run started 3"}, installed_lines(1, kFirst), second, installed_lines(3, kThird), {"run ended completed 3"}});
    ASSERT_EQ(events.lines.size(), expected.size()) << testing::PrintToString(events.lines);
    if (c.error_text_varies) {
      const std::size_t last_line = 1 + installed_lines(1, kFirst).size() + c.second.size();
      EXPECT_EQ(events.lines[last_line].rfind(expected[last_line], 0), 0u) << events.lines[last_line];
      EXPECT_GT(events.lines[last_line].size(), expected[last_line].size()) << "the cause is named";
      expected[last_line] = events.lines[last_line];
    }
    EXPECT_EQ(events.lines, expected);
    EXPECT_TRUE(hidden_downloads(dir_.path()).empty());
    EXPECT_FALSE(std::filesystem::exists("iodd_file_" + kSecond + ".zip"));
    world_->orvel45_uploads()->clear();
  }
}

// The same product twice in a row: the second download is made while the
// first uploads, and each device is sent the bytes of its own download.
TEST_F(BatchPrefetch, TheSameProductTwiceSendsEachDeviceItsOwnDownload) {
  const std::string first_bytes = sim::make_iodd_zip(kFirst);
  const std::string second_bytes = sim::make_iodd_zip(kFirst, "second-download.xml");
  ASSERT_NE(first_bytes, second_bytes);
  ScriptedReply first{200, first_bytes, "application/zip", {}};
  ScriptedReply second{200, second_bytes, "application/zip", {}};
  world_->finder()->script_download(kFirst, {first, second});
  hold_first_upload(300ms);

  EventRecord events;
  jobs::download_and_upload(inputs({kFirst, kFirst}), events);

  const auto uploads = world_->orvel45_uploads()->uploads();
  ASSERT_EQ(uploads.size(), 2u);
  EXPECT_TRUE(uploads[0].parts.back().data == first_bytes) << "the first device got another download's bytes";
  EXPECT_TRUE(uploads[1].parts.back().data == second_bytes) << "the second device got another download's bytes";
  EXPECT_TRUE(read_file("iodd_file_" + kFirst + ".zip") == second_bytes) << "the later download stays";
  EXPECT_TRUE(hidden_downloads(dir_.path()).empty());
  EXPECT_EQ(events.lines.back(), "run ended completed 2");
}

}  // namespace
