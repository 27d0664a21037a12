// The two batch jobs end to end against the simulated world: finder over
// real TLS, both master families over loopback, archives really written.

#include "jobs/batch_jobs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/startup_settings.h"
#include "sim/simulator.h"
#include "support/temp_dir.h"

namespace {

using nlohmann::json;
using testing_support::read_file;
using testing_support::write_file;

// Records every call as one line, in order.
class RecordingView : public jobs::BatchView {
 public:
  void log(const std::string& message, const std::string& kind) override { add(kind + ": " + message); }
  void show_warning_box(const std::string& text) override { add("warning box: " + text); }
  void show_progress() override { add("show progress"); }
  void reset_progress(int total) override { add("progress 0/" + std::to_string(total)); }
  void update_progress(int current, int total) override {
    add("progress " + std::to_string(current) + "/" + std::to_string(total));
  }
  void complete_progress() override { add("completed"); }

  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  // Only the progress and box events, which make the shape of a run.
  std::vector<std::string> frame() const {
    std::vector<std::string> out;
    for (const auto& l : lines()) {
      if (l.rfind("info: ", 0) != 0 && l.rfind("success: ", 0) != 0 && l.rfind("error: ", 0) != 0) out.push_back(l);
    }
    return out;
  }
  bool has(const std::string& line) const {
    for (const auto& l : lines()) {
      if (l == line) return true;
    }
    return false;
  }

 private:
  void add(std::string line) {
    std::lock_guard lock(mutex_);
    lines_.push_back(std::move(line));
  }
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

json ports(const std::vector<std::string>& names) {
  json list = json::array();
  for (const auto& n : names) list.push_back({{"product_name", n}});
  return {{"ports", list}};
}

class BatchJobs : public ::testing::Test {
 protected:
  void SetUp() override {
    json config;
    config["cert_dir"] = (dir_ / "certs").string();
    config["orvel45"] = ports({"PX-310 Pressure Sensor", "TL-40 Tower Light"});
    config["orvel45"]["octet"] = 91;
    config["orvel20"] = ports({"PX-310 Pressure Sensor"});
    config["orvel20"]["octet"] = 92;
    config["finder"] = {{"port", 0},
                        {"products",
                         {{{"product_name", "PX-310 Pressure Sensor"}, {"iodd_id", 1000}},
                          {{"product_name", "TL-40 Tower Light"}, {"iodd_id", 1001}},
                          {{"product_name", "AB 5/C"}, {"iodd_id", 1002}}}}};
    world_ = std::make_unique<sim::Simulator>(config);
    setenv("CURL_CA_BUNDLE", world_->ca_file().c_str(), 1);
    tavrin::override_startup_settings({"marbles", world_->finder()->base_url()});
  }
  void TearDown() override { unsetenv("CURL_CA_BUNDLE"); }

  jobs::BatchInputs inputs(std::vector<std::string> selected, const char* family) const {
    const sim::Server* master = std::string(family) == "2" ? world_->orvel45() : world_->orvel20();
    return {std::move(selected), master->host(), family};
  }

  testing_support::TempDir dir_;
  testing_support::ScopedWorkingDirectory cwd_{dir_.path()};
  std::unique_ptr<sim::Simulator> world_;
};

TEST_F(BatchJobs, EmptySelectionsOnlyWarn) {
  RecordingView download;
  jobs::download_and_upload(inputs({}, "2"), download);
  EXPECT_EQ(download.lines(), std::vector<std::string>{"warning box: Please select at least one device from the list."});
  RecordingView local;
  jobs::upload_selected_local(inputs({}, "1"), local);
  EXPECT_EQ(local.lines(), std::vector<std::string>{"warning box: Please select at least one file."});
}

TEST_F(BatchJobs, Orvel45BatchWithTheSecondDeviceNotFound) {
  RecordingView view;
  jobs::download_and_upload(inputs({"PX-310 Pressure Sensor", "Unknown Gadget", "AB 5/C"}, "2"), view);

  const std::vector<std::string> expected = {
      "show progress",
      "progress 0/3",
      "info: Fetching IODD file for device: PX-310 Pressure Sensor",
      "success: IODD file downloaded successfully for PX-310 Pressure Sensor.",
      "info: Uploading IODD file for PX-310 Pressure Sensor to ORVEL4/5...",
      "success: IODD file uploaded successfully for device PX-310 Pressure Sensor",
      "progress 1/3",
      "info: Fetching IODD file for device: Unknown Gadget",
      "error: IODD ID not found for Unknown Gadget.",
      "progress 2/3",
      "info: Fetching IODD file for device: AB 5/C",
      "success: IODD file downloaded successfully for AB 5/C.",
      "info: Uploading IODD file for AB 5/C to ORVEL4/5...",
      // The upload names the device by the sanitised name it was handed.
      "success: IODD file uploaded successfully for device AB 5_C",
      "progress 3/3",
      "completed",
  };
  EXPECT_EQ(view.lines(), expected);

  const auto uploads = world_->orvel45_uploads()->uploads();
  ASSERT_EQ(uploads.size(), 2u);
  EXPECT_EQ(read_file("iodd_file_AB 5_C.zip"), world_->finder()->product("AB 5/C").archive);
}

TEST_F(BatchJobs, Orvel20BatchInstallsTheXmlAndCountsHandledFailures) {
  world_->finder()->script_download("TL-40 Tower Light", {sim::ScriptedReply{404, "gone", "text/plain", {}}});
  RecordingView view;
  jobs::download_and_upload(inputs({"PX-310 Pressure Sensor", "TL-40 Tower Light", "Nothing Here"}, "1"), view);

  EXPECT_EQ(view.frame(), (std::vector<std::string>{"show progress", "progress 0/3", "progress 1/3", "progress 2/3",
                                                    "progress 3/3", "completed"}));
  EXPECT_TRUE(view.has("info: Uploading IODD file for PX-310 Pressure Sensor to ORVEL20..."));
  EXPECT_TRUE(view.has("error: Failed to download IODD file for TL-40 Tower Light after retries. Status code: 404"));
  EXPECT_TRUE(view.has("error: IODD ID not found for Nothing Here."));
  const auto uploads = world_->orvel20_uploads()->uploads();
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_TRUE(uploads[0].complete);
  EXPECT_TRUE(view.has("success: Upload completed successfully for " + uploads[0].name));
}

TEST_F(BatchJobs, SearchReplyWithoutContentEndsTheDownloadJobQuietly) {
  world_->finder()->script_search("TL-40 Tower Light",
                                  {sim::ScriptedReply{200, R"({"totalElements":0})", "application/json", {}}});
  RecordingView view;
  EXPECT_ANY_THROW(
      jobs::download_and_upload(inputs({"PX-310 Pressure Sensor", "TL-40 Tower Light", "AB 5/C"}, "2"), view));
  EXPECT_EQ(view.frame(), (std::vector<std::string>{"show progress", "progress 0/3", "progress 1/3"}));
  EXPECT_FALSE(view.has("info: Fetching IODD file for device: AB 5/C"));
}

TEST_F(BatchJobs, DroppedAnnouncementCostsOneDeviceInTheDownloadJobButEndsTheLocalJob) {
  sim::ScriptedReply drop;
  drop.fault = sim::ScriptedReply::Fault::DropMidBody;
  world_->orvel20()->script("POST", "/file_upload", {drop});

  RecordingView download;
  jobs::download_and_upload(inputs({"PX-310 Pressure Sensor", "AB 5/C"}, "1"), download);
  const auto lines = download.lines();
  const auto error = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
    return l.rfind("error: Error fetching IODD file for PX-310 Pressure Sensor: ", 0) == 0;
  });
  ASSERT_NE(error, lines.end());
  EXPECT_TRUE(download.has("progress 2/2"));
  EXPECT_TRUE(download.has("completed"));

  world_->orvel20()->script("POST", "/file_upload", {drop});
  RecordingView local;
  EXPECT_ANY_THROW(jobs::upload_selected_local(inputs({"iodd_file_AB 5_C.zip", "iodd_file_AB 5_C.zip"}, "1"), local));
  EXPECT_EQ(local.frame(), (std::vector<std::string>{"show progress", "progress 0/2"}));
  EXPECT_FALSE(local.has("success: Local IODD upload process completed."));
}

TEST_F(BatchJobs, LocalUploadOfABareNameAndAFullPath) {
  const std::string archive = world_->finder()->product("TL-40 Tower Light").archive;
  write_file("iodd_file_TL-40.zip", archive);
  write_file(dir_ / "picked" / "Tower Light.v2.zip", archive);
  const std::string full_path = (dir_ / "picked" / "Tower Light.v2.zip").string();

  RecordingView view;
  jobs::upload_selected_local(inputs({"iodd_file_TL-40.zip", full_path}, "2"), view);
  const std::vector<std::string> expected = {
      "show progress",
      "progress 0/2",
      "info: Starting local IODD upload...",
      "info: Uploading local file: iodd_file_TL-40.zip",
      "info: Uploading iodd_file_TL-40.zip to ORVEL4/5...",
      "success: IODD file uploaded successfully for device iodd_file_TL-40",
      "progress 1/2",
      "info: Uploading local file: " + full_path,
      "info: Uploading " + full_path + " to ORVEL4/5...",
      "success: IODD file uploaded successfully for device Tower Light.v2",
      "progress 2/2",
      "success: Local IODD upload process completed.",
      "completed",
  };
  EXPECT_EQ(view.lines(), expected);
  const auto uploads = world_->orvel45_uploads()->uploads();
  ASSERT_EQ(uploads.size(), 2u);
}

TEST_F(BatchJobs, TheSameProductTwiceIsFetchedAndUploadedTwice) {
  RecordingView view;
  jobs::download_and_upload(inputs({"PX-310 Pressure Sensor", "PX-310 Pressure Sensor"}, "2"), view);
  EXPECT_EQ(world_->finder()->downloads("PX-310 Pressure Sensor").size(), 2u);
  EXPECT_EQ(world_->orvel45_uploads()->uploads().size(), 2u);
  EXPECT_TRUE(view.has("error: IODD file already exists on the Io-link master for PX-310 Pressure Sensor"));
}

}  // namespace
