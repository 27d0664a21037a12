// The two batch jobs end to end against the simulated world: finder over
// real TLS, both master families over loopback, archives really written.

#include "jobs/batch_jobs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/outcome.h"
#include "core/startup_settings.h"
#include "net/transport_error.h"
#include "sim/iodd_archive.h"
#include "sim/orvel20_upload.h"
#include "sim/simulator.h"
#include "support/identity_line.h"
#include "support/small_disk.h"
#include "support/temp_dir.h"
#include "support/window_calls.h"
#include "support/zip_bomb.h"

namespace {

using nlohmann::json;
using testing_support::read_file;
using testing_support::write_file;

// Records every call as one line, in order.
class RecordingView : public testing_support::WindowCalls {
 public:
  // The kind goes in front of the text, so log("done", "info") is stored as "info: done". frame()
  // tells log lines from the other events by these prefixes, and the expected strings in the tests
  // are written in the same form.
  void log(const std::string& message, const std::string& kind) override { add(kind + ": " + message); }
  void show_warning_box(const std::string& text) override { add("warning box: " + text); }
  void show_progress() override { add("show progress"); }
  // Stored in the same form as update_progress, so a run over three entries reads as one series
  // from "progress 0/3" to "progress 3/3".
  void reset_progress(int total) override { add("progress 0/" + std::to_string(total)); }
  void update_progress(int current, int total) override {
    add("progress " + std::to_string(current) + "/" + std::to_string(total));
  }
  void complete_progress() override { add("completed"); }
  // Outcomes go into their own list and not among the lines. A test that compares lines() as a
  // whole therefore sees no outcome there and has to check outcomes() separately.
  void device_finished(int index, const std::string& entry, tavrin::Outcome outcome) override {
    std::lock_guard lock(mutex_);
    outcomes_.push_back(std::to_string(index) + " " + entry + ": " + tavrin::outcome_name(outcome));
  }

  // Returns a copy taken under the lock, so callers can walk it without holding the mutex.
  // frame(), has() and line_starting() read through here and must not lock first, because
  // std::mutex is not recursive. Two calls give two different vectors, so iterators from one must
  // not be compared with iterators from the other.
  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  // Only the progress and box events, which make the shape of a run.
  std::vector<std::string> frame() const {
    std::vector<std::string> out;
    for (const auto& l : lines()) {
      // rfind with position 0 can match only at the very start, so this is a prefix test: a
      // warning box whose text contains "error: " further in is still kept.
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
  // The one line that starts with `start`, or "" when there is none or more.
  std::string line_starting(const std::string& start) const {
    std::string found;
    int count = 0;
    for (const auto& l : lines()) {
      if (l.rfind(start, 0) == 0) {
        found = l;
        ++count;
      }
    }
    // An ambiguous match gives the same "" as no match. A test that expects a non-empty result, or
    // a word inside it, thus also proves that the line was logged exactly once.
    return count == 1 ? found : "";
  }
  // "{index} {entry}: {outcome}" for every finished entry, in order.
  std::vector<std::string> outcomes() const {
    std::lock_guard lock(mutex_);
    return outcomes_;
  }

 private:
  void add(std::string line) {
    std::lock_guard lock(mutex_);
    lines_.push_back(std::move(line));
  }
  // Mutable so that the const readers can lock it. It guards both vectors below.
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
  std::vector<std::string> outcomes_;
};

// The frame() of a run that reaches its end, whatever became of its devices. For a total of 2 it
// is "show progress", "progress 0/2", "progress 1/2", "progress 2/2", "completed": one more
// progress line than there are devices, because the count starts at 0.
std::vector<std::string> progress_to_completion(int total) {
  std::vector<std::string> frame{"show progress"};
  for (int i = 0; i <= total; ++i) frame.push_back("progress " + std::to_string(i) + "/" + std::to_string(total));
  frame.push_back("completed");
  return frame;
}

json ports(const std::vector<std::string>& names) {
  // Made an array explicitly, so that an empty list of names would give an empty array and not
  // null.
  json list = json::array();
  for (const auto& n : names) list.push_back({{"product_name", n}});
  return {{"ports", list}};
}

class BatchJobs : public ::testing::Test {
 protected:
  // The simulator has to be running before the last two steps, since the CA file and the finder's
  // address are read back from it. Both must be in place before a test starts a job, which takes
  // the finder's address from the startup settings and not from its inputs.
  void SetUp() override {
    json config;
    config["cert_dir"] = (dir_ / "certs").string();
    config["orvel45"] = ports({"PX-310 Pressure Sensor", "TL-40 Tower Light"});
    config["orvel45"]["octet"] = 91;
    config["orvel20"] = ports({"PX-310 Pressure Sensor"});
    config["orvel20"]["octet"] = 92;
    // The port is given as 0 and the tests ask the simulator for the address in use. "a/b" and
    // "a:b" differ in one character that does not survive in an archive name. Names the tests use
    // but that are missing here, such as "Unknown Gadget", are the ones reported as not found.
    config["finder"] = {{"port", 0},
                        {"products",
                         {{{"product_name", "PX-310 Pressure Sensor"}, {"iodd_id", 1000}},
                          {{"product_name", "TL-40 Tower Light"}, {"iodd_id", 1001}},
                          {{"product_name", "AB 5/C"}, {"iodd_id", 1002}},
                          {{"product_name", "OD-100"}, {"iodd_id", 1003}},
                          {{"product_name", "a/b"}, {"iodd_id", 1004}},
                          {{"product_name", "a:b"}, {"iodd_id", 1005}}}}};
    world_ = std::make_unique<sim::Simulator>(config);
    setenv("CURL_CA_BUNDLE", world_->ca_file().c_str(), 1);
    tavrin::override_startup_settings({"marbles", world_->finder()->base_url()});
  }
  // The environment belongs to the whole process, so without this a later test would inherit the
  // CA path of a simulator that is gone.
  void TearDown() override { unsetenv("CURL_CA_BUNDLE"); }

  // Picks the address from the family, so a batch cannot be sent to the master of the other family
  // by mistake. The order of `selected` matters: the indexes in outcomes() follow it, starting at
  // 1.
  jobs::BatchInputs inputs(std::vector<std::string> selected, jobs::Family family) const {
    const sim::Server* master = family == jobs::Family::Orvel45 ? world_->orvel45() : world_->orvel20();
    jobs::BatchInputs batch;
    batch.selected = std::move(selected);
    batch.ip_address = master->host();
    batch.family = family;
    return batch;
  }

  // The order of these members counts. cwd_ is built from dir_, so dir_ must come first, and
  // destruction runs backwards: the simulator goes first, then cwd_, then dir_. Relative names in
  // the tests, such as "iodd_file_AB 5_C.zip", resolve inside this directory.
  testing_support::TempDir dir_;
  testing_support::ScopedWorkingDirectory cwd_{dir_.path()};
  std::unique_ptr<sim::Simulator> world_;
};

// Comparing the complete list shows that the box is the sole event: no progress is shown and
// nothing is marked completed. The two jobs word the warning differently, one for devices and one
// for files.
TEST_F(BatchJobs, EmptySelectionsOnlyWarn) {
  RecordingView download;
  jobs::download_and_upload(inputs({}, jobs::Family::Orvel45), download);
  EXPECT_EQ(download.lines(),
            std::vector<std::string>{"warning box: Please select at least one device from the list."});
  RecordingView local;
  jobs::upload_selected_local(inputs({}, jobs::Family::Orvel20), local);
  EXPECT_EQ(local.lines(), std::vector<std::string>{"warning box: Please select at least one file."});
}

// The failing device sits in the middle, so the run has to prove two things: a device that is not
// found still moves the progress on, from 1/3 to 2/3, and the one after it is still handled.
TEST_F(BatchJobs, Orvel45BatchWithTheSecondDeviceNotFound) {
  RecordingView view;
  jobs::download_and_upload(inputs({"PX-310 Pressure Sensor", "Unknown Gadget", "AB 5/C"}, jobs::Family::Orvel45),
                            view);

  const std::vector<std::string> expected = {
      "show progress",
      "progress 0/3",
      "info: Fetching IODD file for device: PX-310 Pressure Sensor",
      "success: IODD file downloaded successfully for PX-310 Pressure Sensor.",
      "info: " + testing_support::sim_identity_line("PX-310 Pressure Sensor"),
      "info: Uploading IODD file for PX-310 Pressure Sensor to ORVEL4/5...",
      "success: IODD file uploaded successfully for device PX-310 Pressure Sensor",
      "progress 1/3",
      "info: Fetching IODD file for device: Unknown Gadget",
      "error: IODD ID not found for Unknown Gadget.",
      "progress 2/3",
      "info: Fetching IODD file for device: AB 5/C",
      "success: IODD file downloaded successfully for AB 5/C.",
      "info: " + testing_support::sim_identity_line("AB 5/C"),
      "info: Uploading IODD file for AB 5/C to ORVEL4/5...",
      // The upload names the device by the sanitised name it was handed.
      "success: IODD file uploaded successfully for device AB 5_C",
      "progress 3/3",
      "completed",
  };
  EXPECT_EQ(view.lines(), expected);
  EXPECT_EQ(view.outcomes(), (std::vector<std::string>{"1 PX-310 Pressure Sensor: installed",
                                                       "2 Unknown Gadget: not-found", "3 AB 5/C: installed"}));

  const auto uploads = world_->orvel45_uploads()->uploads();
  // Two uploads for three devices, as the unknown one never reaches the master.
  ASSERT_EQ(uploads.size(), 2u);
  // The slash in "AB 5/C" has become an underscore in the file name, while the content is still
  // that of the original product name. Comparing inside EXPECT_TRUE keeps the archive's raw bytes
  // out of a failure message.
  EXPECT_TRUE(read_file("iodd_file_AB 5_C.zip") == sim::make_iodd_zip("AB 5/C")) << "stored byte for byte";
}

TEST_F(BatchJobs, Orvel20BatchInstallsTheXmlAndCountsHandledFailures) {
  // Only the download is scripted. The search for this product still succeeds, which is why its
  // outcome is download-failed and not the not-found of "Nothing Here".
  world_->finder()->script_download("TL-40 Tower Light", {sim::ScriptedReply{404, "gone", "text/plain", {}}});
  RecordingView view;
  jobs::download_and_upload(
      inputs({"PX-310 Pressure Sensor", "TL-40 Tower Light", "Nothing Here"}, jobs::Family::Orvel20), view);

  EXPECT_EQ(view.frame(), (std::vector<std::string>{"show progress", "progress 0/3", "progress 1/3", "progress 2/3",
                                                    "progress 3/3", "completed"}));
  EXPECT_TRUE(view.has("info: Uploading IODD file for PX-310 Pressure Sensor to ORVEL20..."));
  EXPECT_TRUE(view.has("error: Failed to download IODD file for TL-40 Tower Light after retries. Status code: 404"));
  EXPECT_TRUE(view.has("error: IODD ID not found for Nothing Here."));
  const auto uploads = world_->orvel20_uploads()->uploads();
  // Must be an ASSERT, because the lines below index the first upload and would read past the end
  // of an empty vector.
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_TRUE(uploads[0].complete);
  // This family reports the name under which the master received the XML, not the device's name,
  // so the expected text is built from what the simulator recorded.
  EXPECT_TRUE(view.has("success: Upload completed successfully for " + uploads[0].name));
  EXPECT_EQ(view.outcomes(),
            (std::vector<std::string>{"1 PX-310 Pressure Sensor: installed", "2 TL-40 Tower Light: download-failed",
                                      "3 Nothing Here: not-found"}));
}

// a/b and a:b share the archive name iodd_file_a_b.zip: each device is still
// sent its own product's IODD, the user is told, and an ORVEL4/5 master that
// judges "already there" by the file name cannot pass one off as the other.
TEST_F(BatchJobs, NamesThatSanitiseAlikeGetTheirOwnIoddOrFailVisibly) {
  // "a:b" comes second in the selection, so its download is the one left in the shared file. The
  // same text is expected from both families, as the clash arises on disk before a master is
  // involved.
  const std::string shared =
      "info: a:b and a/b share the archive name iodd_file_a_b.zip: the file now holds a:b's "
      "archive, and each device is sent its own.";
  RecordingView orvel20;
  jobs::download_and_upload(inputs({"a/b", "a:b"}, jobs::Family::Orvel20), orvel20);
  EXPECT_TRUE(orvel20.has(shared));
  const auto xml = world_->orvel20_uploads()->uploads();
  ASSERT_EQ(xml.size(), 2u);
  // This family is sent the XML taken out of the archive, so the bytes are compared with
  // make_iodd_xml. The other family further down is sent the archive itself and is compared with
  // make_iodd_zip.
  EXPECT_EQ(xml[0].received, sim::make_iodd_xml("a/b"));
  EXPECT_EQ(xml[1].received, sim::make_iodd_xml("a:b"));
  EXPECT_EQ(orvel20.outcomes(), (std::vector<std::string>{"1 a/b: installed", "2 a:b: installed"}));

  RecordingView orvel45;
  // Runs in the same directory as the first job, so a file named iodd_file_a_b.zip is already
  // there when it starts. The note about the shared name must still appear, and the bytes sent
  // must come from this run's own downloads.
  jobs::download_and_upload(inputs({"a/b", "a:b"}, jobs::Family::Orvel45), orvel45);
  EXPECT_TRUE(orvel45.has(shared));
  EXPECT_TRUE(
      orvel45.has("error: The master already holds iodd_file_a_b.zip from a/b, so the IODD of a:b was "
                  "not installed."));
  const auto zips = world_->orvel45_uploads()->uploads();
  // The simulator records an upload even when it refuses it, so both count here although only the
  // first was installed. The archive is the last part of the form, hence parts.back() below.
  ASSERT_EQ(zips.size(), 2u);
  EXPECT_EQ(zips[0].parts.back().data, sim::make_iodd_zip("a/b"));
  EXPECT_EQ(zips[1].parts.back().data, sim::make_iodd_zip("a:b")) << "sent its own bytes, refused by name";
  EXPECT_EQ(orvel45.outcomes(), (std::vector<std::string>{"1 a/b: installed", "2 a:b: failed"}));
  EXPECT_EQ(read_file("iodd_file_a_b.zip"), sim::make_iodd_zip("a:b")) << "the later download stays on disk";
}

// A finder that keeps its downloads for signed-in users: after the status
// line, the user is told how the IODD can still be installed; the batch goes on.
TEST_F(BatchJobs, AFinderAskingForALoginSaysHowToInstallTheIoddByHand) {
  for (const long status : {401L, 403L}) {
    // Scripted anew in each round, because a scripted reply serves one request. The cast is needed
    // since a long variable may not be narrowed to int inside braces.
    world_->finder()->script_download("TL-40 Tower Light",
                                      {sim::ScriptedReply{static_cast<int>(status), "sign in", "text/html", {}}});
    RecordingView view;
    jobs::download_and_upload(inputs({"TL-40 Tower Light", "PX-310 Pressure Sensor"}, jobs::Family::Orvel20), view);
    // Kept in a local because lines() returns a fresh copy at each call; the iterator found below
    // and lines.end() have to belong to the same vector.
    const std::vector<std::string> lines = view.lines();
    const std::string failed =
        "error: Failed to download IODD file for TL-40 Tower Light after retries. Status code: " +
        std::to_string(status);
    const auto at = std::find(lines.begin(), lines.end(), failed);
    ASSERT_NE(at, lines.end()) << status;
    // Checked before the next line is dereferenced, as the failure could have been the last line
    // recorded. Looking at the neighbour, and not just anywhere in the list, pins the advice
    // directly behind the status line.
    ASSERT_NE(at + 1, lines.end()) << status;
    EXPECT_EQ(*(at + 1),
              "error: The IODD finder asks for a login to download the IODD of TL-40 Tower Light: download it in a "
              "browser, then install it from disk (Browse and Load Files, or tavrin-cli import).")
        << status;
    EXPECT_EQ(view.outcomes(),
              (std::vector<std::string>{"1 TL-40 Tower Light: download-failed", "2 PX-310 Pressure Sensor: installed"}))
        << status;
  }
  // Any other refusal is only the status line.
  world_->finder()->script_download("TL-40 Tower Light", {sim::ScriptedReply{404, "gone", "text/plain", {}}});
  RecordingView view;
  jobs::download_and_upload(inputs({"TL-40 Tower Light"}, jobs::Family::Orvel20), view);
  // Searches all lines for the phrase, so the advice would be caught wherever it appeared. With
  // 404 there is nothing a login would help with.
  for (const auto& line : view.lines()) EXPECT_EQ(line.find("asks for a login"), std::string::npos) << line;
}

TEST_F(BatchJobs, SearchReplyWithoutContentCostsThatDeviceOnly) {
  // The reply is status 200 and well-formed JSON but has no "content" member, so the fault shows
  // up when the reply is read and not in the transfer.
  world_->finder()->script_search("TL-40 Tower Light",
                                  {sim::ScriptedReply{200, R"({"totalElements":0})", "application/json", {}}});
  RecordingView view;
  EXPECT_NO_THROW(jobs::download_and_upload(
      inputs({"PX-310 Pressure Sensor", "TL-40 Tower Light", "AB 5/C"}, jobs::Family::Orvel45), view));

  EXPECT_EQ(view.frame(), progress_to_completion(3));
  const std::string error = view.line_starting("error: Error processing IODD file for TL-40 Tower Light: ");
  // line_starting() gives "" unless exactly one line matches, and "" does not contain "content",
  // so this one check covers a missing line, a repeated line and a line that does not name the
  // cause.
  EXPECT_NE(error.find("content"), std::string::npos) << "the cause is named: " << error;
  EXPECT_TRUE(view.has("success: IODD file uploaded successfully for device AB 5_C"));
  EXPECT_EQ(view.outcomes(), (std::vector<std::string>{"1 PX-310 Pressure Sensor: installed",
                                                       "2 TL-40 Tower Light: download-failed", "3 AB 5/C: installed"}));
}

TEST_F(BatchJobs, DroppedAnnouncementCostsOneDeviceInBothJobs) {
  sim::ScriptedReply drop;
  drop.fault = sim::ScriptedReply::Fault::DropMidBody;
  // One scripted reply, so the first device's announcement is cut off and the second device meets
  // a master that answers normally.
  world_->orvel20()->script("POST", "/file_upload", {drop});

  RecordingView download;
  jobs::download_and_upload(inputs({"PX-310 Pressure Sensor", "AB 5/C"}, jobs::Family::Orvel20), download);
  // The job words a broken connection to the master with the same "Error fetching" prefix as a
  // failed fetch. The outcome below, master-unreachable, is what tells the two apart.
  EXPECT_NE(download.line_starting("error: Error fetching IODD file for PX-310 Pressure Sensor: "), "");
  EXPECT_EQ(download.frame(), progress_to_completion(2));
  EXPECT_EQ(download.outcomes(),
            (std::vector<std::string>{"1 PX-310 Pressure Sensor: master-unreachable", "2 AB 5/C: installed"}));

  // The first job has used up the earlier script, so the fault is set again for the local one.
  world_->orvel20()->script("POST", "/file_upload", {drop});
  RecordingView local;
  // The file comes from the job above, which stored the archive of "AB 5/C" under this name.
  // Selecting it twice lets the first try meet the dropped reply and the second succeed with the
  // same file.
  EXPECT_NO_THROW(jobs::upload_selected_local(
      inputs({"iodd_file_AB 5_C.zip", "iodd_file_AB 5_C.zip"}, jobs::Family::Orvel20), local));
  const std::string error = local.line_starting("error: Error uploading iodd_file_AB 5_C.zip: ");
  // Longer than the bare prefix means that a cause follows it. The cause's wording is left open,
  // and an empty result from line_starting() fails here too.
  EXPECT_GT(error.size(), std::string("error: Error uploading iodd_file_AB 5_C.zip: ").size()) << error;
  EXPECT_EQ(local.frame(), progress_to_completion(2));
  EXPECT_TRUE(local.has("success: Local IODD upload process completed."));
  EXPECT_EQ(local.outcomes(), (std::vector<std::string>{"1 iodd_file_AB 5_C.zip: master-unreachable",
                                                        "2 iodd_file_AB 5_C.zip: installed"}));
  const auto uploads = world_->orvel20_uploads()->uploads();
  ASSERT_EQ(uploads.size(), 2u) << "one from each job";
  EXPECT_TRUE(uploads[0].complete);
  EXPECT_TRUE(uploads[1].complete);
}

// Each failure that belongs to one device is logged in red, naming the
// device and the cause, and the batch goes on with the next.
TEST_F(BatchJobs, FailuresOfOneDeviceCostThatDeviceOnly) {
  // The archive name adds "iodd_file_" (10 bytes) and ".zip" (4 bytes) to the 300 bytes of the
  // device name, which gives the 314 bytes in the expected message, over the limit of 255.
  const std::string long_name(300, 'L');
  std::filesystem::create_directory("iodd_file_TL-40 Tower Light.zip");  // the archive cannot be stored
  // The replies are used in order, by uploads and not by devices. The first two devices fail
  // before they upload, so the refusal goes to PX-310 and the array to AB 5/C. OD-100 finds the
  // script used up and is installed.
  world_->orvel45()->script("POST", sim::kOrvel45UploadPath,
                            {sim::orvel45_replies::refused("Invalid IODD"), sim::orvel45_replies::not_an_object()});

  RecordingView view;
  jobs::download_and_upload(
      inputs({long_name, "TL-40 Tower Light", "PX-310 Pressure Sensor", "AB 5/C", "OD-100"}, jobs::Family::Orvel45),
      view);

  const std::vector<std::string> expected = {
      "show progress",
      "progress 0/5",
      "info: Fetching IODD file for device: " + long_name,
      "error: Cannot store the IODD file for " + long_name + ": File name too long (314 bytes, at most 255)",
      "progress 1/5",
      "info: Fetching IODD file for device: TL-40 Tower Light",
      "error: Cannot store the IODD file for TL-40 Tower Light: cannot store iodd_file_TL-40 Tower Light.zip: "
      "Is a directory",
      "progress 2/5",
      "info: Fetching IODD file for device: PX-310 Pressure Sensor",
      "success: IODD file downloaded successfully for PX-310 Pressure Sensor.",
      "info: " + testing_support::sim_identity_line("PX-310 Pressure Sensor"),
      "info: Uploading IODD file for PX-310 Pressure Sensor to ORVEL4/5...",
      "error: An error occurred during upload for PX-310 Pressure Sensor",
      "error: Error: Invalid IODD",
      "progress 3/5",
      "info: Fetching IODD file for device: AB 5/C",
      "success: IODD file downloaded successfully for AB 5/C.",
      "info: " + testing_support::sim_identity_line("AB 5/C"),
      "info: Uploading IODD file for AB 5/C to ORVEL4/5...",
      "error: Cannot read the master's reply for AB 5_C: it is an array, not a JSON object",
      "progress 4/5",
      "info: Fetching IODD file for device: OD-100",
      "success: IODD file downloaded successfully for OD-100.",
      "info: " + testing_support::sim_identity_line("OD-100"),
      "info: Uploading IODD file for OD-100 to ORVEL4/5...",
      "success: IODD file uploaded successfully for device OD-100",
      "progress 5/5",
      "completed",
  };
  EXPECT_EQ(view.lines(), expected);
  EXPECT_EQ(view.outcomes(),
            (std::vector<std::string>{"1 " + long_name + ": archive-unusable", "2 TL-40 Tower Light: archive-unusable",
                                      "3 PX-310 Pressure Sensor: upload-refused", "4 AB 5/C: upload-refused",
                                      "5 OD-100: installed"}));
  // Five devices but four searches: the length of the name is checked before the finder is asked.
  // The device whose archive name is taken by a directory is still searched, as that failure shows
  // only when storing.
  EXPECT_EQ(world_->finder()->searches().size(), 4u) << "the name that cannot be stored is not even searched";
  EXPECT_TRUE(std::filesystem::is_directory("iodd_file_TL-40 Tower Light.zip"));
}

TEST_F(BatchJobs, AFullDiskCostsTheDeviceWhoseArchiveDoesNotFit) {
  testing_support::SmallDisk disk(1024 * 1024);
  if (!disk.ready()) GTEST_SKIP() << "cannot mount a small file system here";
  // Declared after `disk`, so it is destroyed before it. It replaces the working directory set by
  // the fixture, so the archives of this test land on the small disk.
  const testing_support::ScopedWorkingDirectory on_disk(disk.path());
  sim::ScriptedReply large;
  // Twice the size given to the disk, 2 MiB against 1 MiB, so the write runs out of space partway.
  // The body is no ZIP archive either, but the error expected below is the one from writing.
  large.body = std::string(2 * 1024 * 1024, 'z');
  large.content_type = "application/zip";
  world_->finder()->script_download("TL-40 Tower Light", {large});

  RecordingView view;
  jobs::download_and_upload(inputs({"TL-40 Tower Light", "PX-310 Pressure Sensor"}, jobs::Family::Orvel45), view);

  EXPECT_TRUE(
      view.has("error: Cannot store the IODD file for TL-40 Tower Light: cannot write "
               "iodd_file_TL-40 Tower Light.zip: No space left on device"));
  EXPECT_TRUE(view.has("success: IODD file uploaded successfully for device PX-310 Pressure Sensor"));
  EXPECT_EQ(view.frame(), progress_to_completion(2));
  EXPECT_EQ(view.outcomes(),
            (std::vector<std::string>{"1 TL-40 Tower Light: archive-unusable", "2 PX-310 Pressure Sensor: installed"}));
  std::vector<std::string> left;
  // The iterator lists hidden files as well, so a partial download under a temporary dot name
  // would also show up. Left behind, it could take the room that the second archive needs.
  for (const auto& entry : std::filesystem::directory_iterator(disk.path())) left.push_back(entry.path().filename());
  EXPECT_EQ(left, std::vector<std::string>{"iodd_file_PX-310 Pressure Sensor.zip"}) << "no partial download stays";
}

TEST_F(BatchJobs, Orvel20MasterWithoutGoAheadCostsThatDeviceOnly) {
  // Scripts the GET on the path whose POST carries the announcement, so the master is reached and
  // answers but does not give the go-ahead. The outcome is therefore upload-refused, where a
  // dropped connection gives master-unreachable.
  world_->orvel20()->script("GET", "/file_upload", {sim::status_reply(3)});
  RecordingView view;
  jobs::download_and_upload(inputs({"PX-310 Pressure Sensor", "AB 5/C"}, jobs::Family::Orvel20), view);

  EXPECT_TRUE(view.has("error: No go-ahead from the master for " + sim::iodd_member_name("PX-310 Pressure Sensor") +
                       ": the master reports status 3"));
  EXPECT_TRUE(view.has("success: Upload completed successfully for " + sim::iodd_member_name("AB 5/C")));
  EXPECT_EQ(view.frame(), progress_to_completion(2));
  EXPECT_EQ(view.outcomes(),
            (std::vector<std::string>{"1 PX-310 Pressure Sensor: upload-refused", "2 AB 5/C: installed"}));
}

TEST_F(BatchJobs, LocalArchivesThatCannotBeUsedCostThoseFilesOnly) {
  std::filesystem::create_directory("folder.zip");
  // 128 MiB of zeros is twice the 64 MiB that the job accepts for an expanded XML, while the
  // archive itself packs down to a small file. The size of the ZIP on disk gives no hint of it.
  testing_support::write_zip_of_zeros("bomb.zip", "bomb.xml", 128ull * 1024 * 1024);
  write_file("iodd_file_TL-40.zip", sim::make_iodd_zip("TL-40 Tower Light"));

  RecordingView orvel45;
  jobs::upload_selected_local(inputs({"missing.zip", "folder.zip", "iodd_file_TL-40.zip"}, jobs::Family::Orvel45),
                              orvel45);
  EXPECT_TRUE(orvel45.has("error: The file missing.zip was not found."));
  EXPECT_TRUE(orvel45.has("error: Cannot read the file folder.zip: Is a directory"));
  // A local file has no device name, so the master's reply is reported under the file name without
  // ".zip". The usable file comes last to show that the two before it did not stop the batch.
  EXPECT_TRUE(orvel45.has("success: IODD file uploaded successfully for device iodd_file_TL-40"));
  EXPECT_TRUE(orvel45.has("success: Local IODD upload process completed."));
  EXPECT_EQ(orvel45.frame(), progress_to_completion(3));
  EXPECT_EQ(orvel45.outcomes(),
            (std::vector<std::string>{"1 missing.zip: archive-unusable", "2 folder.zip: archive-unusable",
                                      "3 iodd_file_TL-40.zip: installed"}));

  RecordingView orvel20;
  jobs::upload_selected_local(inputs({"bomb.zip", "iodd_file_TL-40.zip"}, jobs::Family::Orvel20), orvel20);
  // Read before it is sent, the bomb is refused by the reading, whose
  // bound is the extraction's.
  EXPECT_TRUE(orvel20.has("error: bomb.zip holds no IODD: its XML file bomb.xml expands to more than 64 MiB"));
  EXPECT_TRUE(orvel20.has("success: Upload completed successfully for " + sim::iodd_member_name("TL-40 Tower Light")));
  EXPECT_EQ(orvel20.frame(), progress_to_completion(2));
  // The oversized archive ends as "failed", unlike the missing file and the folder above, which
  // end as archive-unusable.
  EXPECT_EQ(orvel20.outcomes(), (std::vector<std::string>{"1 bomb.zip: failed", "2 iodd_file_TL-40.zip: installed"}));
  EXPECT_EQ(world_->orvel20_uploads()->uploads().size(), 1u) << "nothing of the bomb was sent";
  // Nothing may have been unpacked into the working directory, not even in part.
  EXPECT_FALSE(std::filesystem::exists("bomb.xml"));
}

TEST_F(BatchJobs, LocalUploadOfABareNameAndAFullPath) {
  const std::string archive = sim::make_iodd_zip("TL-40 Tower Light");
  write_file("iodd_file_TL-40.zip", archive);
  // The extra dot checks how the device name is cut: the folders and the last extension go, so the
  // success line says "Tower Light.v2" and not "Tower Light". The other log lines keep the path
  // exactly as it was selected.
  write_file(dir_ / "picked" / "Tower Light.v2.zip", archive);
  const std::string full_path = (dir_ / "picked" / "Tower Light.v2.zip").string();

  RecordingView view;
  jobs::upload_selected_local(inputs({"iodd_file_TL-40.zip", full_path}, jobs::Family::Orvel45), view);
  // The local job logs its opening line after "progress 0/2" and its closing line before
  // "completed", so both fall inside the progress frame.
  const std::vector<std::string> expected = {
      "show progress",
      "progress 0/2",
      "info: Starting local IODD upload...",
      "info: Uploading local file: iodd_file_TL-40.zip",
      "info: " + testing_support::sim_identity_line("iodd_file_TL-40.zip", "TL-40 Tower Light"),
      "info: Uploading iodd_file_TL-40.zip to ORVEL4/5...",
      "success: IODD file uploaded successfully for device iodd_file_TL-40",
      "progress 1/2",
      "info: Uploading local file: " + full_path,
      "info: " + testing_support::sim_identity_line(full_path, "TL-40 Tower Light"),
      "info: Uploading " + full_path + " to ORVEL4/5...",
      "success: IODD file uploaded successfully for device Tower Light.v2",
      "progress 2/2",
      "success: Local IODD upload process completed.",
      "completed",
  };
  EXPECT_EQ(view.lines(), expected);
  // Both files hold the same archive, yet both are installed, because the master recognises a
  // duplicate by file name and the two names differ.
  EXPECT_EQ(view.outcomes(),
            (std::vector<std::string>{"1 iodd_file_TL-40.zip: installed", "2 " + full_path + ": installed"}));
  const auto uploads = world_->orvel45_uploads()->uploads();
  ASSERT_EQ(uploads.size(), 2u);
}

// A repeated selection is not merged: the second entry gets a download and an upload of its own.
// The master then refuses the name it already holds, and since it came from the same product the
// outcome is already-installed. With "a/b" and "a:b" the same refusal counts as failed, because
// the IODD there is another product's.
TEST_F(BatchJobs, TheSameProductTwiceIsFetchedAndUploadedTwice) {
  RecordingView view;
  jobs::download_and_upload(inputs({"PX-310 Pressure Sensor", "PX-310 Pressure Sensor"}, jobs::Family::Orvel45), view);
  EXPECT_EQ(world_->finder()->downloads("PX-310 Pressure Sensor").size(), 2u);
  EXPECT_EQ(world_->orvel45_uploads()->uploads().size(), 2u);
  EXPECT_TRUE(view.has("error: IODD file already exists on the Io-link master for PX-310 Pressure Sensor"));
  EXPECT_EQ(view.outcomes(), (std::vector<std::string>{"1 PX-310 Pressure Sensor: installed",
                                                       "2 PX-310 Pressure Sensor: already-installed"}));
}

}  // namespace
