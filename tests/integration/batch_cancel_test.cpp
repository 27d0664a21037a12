// Stopping a batch against the simulated world, with real transfers held up
// by the peers: wherever the stop lands, the run ends long before the hold
// would have, the events follow the cancel contract (jobs/batch_jobs.h), no
// later device hears a word, and no archive is damaged or left half-written.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <stop_token>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "core/outcome.h"
#include "core/startup_settings.h"
#include "jobs/batch_jobs.h"
#include "sim/iodd_archive.h"
#include "sim/orvel20_upload.h"
#include "sim/orvel45_upload.h"
#include "sim/simulator.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using sim::ScriptedReply;
using testing_support::read_file;
using testing_support::write_file;

// Longer than any stop may take; every hold below lasts longer still.
constexpr auto kStallBound = 30s;

// Every event as one line, in order.
class EventRecord : public jobs::EventSink {
 public:
  void report(const jobs::Event& event) override {
    std::visit([this](const auto& e) { lines.push_back(line(e)); }, event);
    if (on_event) on_event(event);
  }
  // The lines about device `index`, or naming it as a started or finished entry.
  std::vector<std::string> about(int index) const {
    std::vector<std::string> out;
    const std::string tag = "[" + std::to_string(index) + "]";
    for (const auto& l : lines) {
      if (l.find(tag) != std::string::npos) out.push_back(l);
    }
    return out;
  }
  std::vector<std::string> from(const std::string& start) const {
    for (auto it = lines.begin(); it != lines.end(); ++it) {
      if (it->rfind(start, 0) == 0) return {it, lines.end()};
    }
    return {};
  }

  std::vector<std::string> lines;
  std::function<void(const jobs::Event&)> on_event;

 private:
  static std::string line(const jobs::RunStarted& e) { return "run started " + std::to_string(e.total); }
  static std::string line(const jobs::LogLine& e) {
    return "log [" + std::to_string(e.device) + "] " + e.kind + ": " + e.message;
  }
  static std::string line(const jobs::Notice& e) { return "notice: " + e.text; }
  static std::string line(const jobs::DeviceListed& e) { return "listed: " + e.name; }
  static std::string line(const jobs::DeviceStarted& e) {
    return "started [" + std::to_string(e.device) + "] " + e.entry;
  }
  static std::string line(const jobs::DeviceFinished& e) {
    return "finished [" + std::to_string(e.device) + "] " + e.entry + ": " + tavrin::outcome_name(e.outcome) + " (" +
           e.reason + ")";
  }
  static std::string line(const jobs::RunEnded& e) {
    const char* end = e.end == jobs::RunEnd::Completed   ? "completed"
                      : e.end == jobs::RunEnd::Cancelled ? "cancelled"
                                                         : "other";
    return std::string("run ended ") + end + " " + std::to_string(e.finished);
  }
};

json ports(const std::vector<std::string>& names) {
  json list = json::array();
  for (const auto& n : names) list.push_back({{"product_name", n}});
  return {{"ports", list}};
}

std::vector<std::filesystem::path> partial_downloads(const std::filesystem::path& directory) {
  std::vector<std::filesystem::path> found;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    if (entry.path().filename().string().rfind(".iodd_download-", 0) == 0) found.push_back(entry.path());
  }
  return found;
}

const std::string kFirst = "PX-310 Pressure Sensor";
const std::string kStalled = "TL-40 Tower Light";
const std::string kNeverReached = "AB 5/C";
const std::string kStalledArchive = "iodd_file_TL-40 Tower Light.zip";
const std::string kNeverReachedArchive = "iodd_file_AB 5_C.zip";
const std::string kEarlierBytes = "an archive stored by an earlier run";

enum class Job { Download, Local };

struct StopCase {
  const char* name;
  Job job;
  jobs::Family family;
  // Holds the second device's transfer or wait far past kStallBound.
  std::function<void(sim::Simulator&)> stall;
  // True once the second device is held where the stop should land.
  std::function<bool(sim::Simulator&, const std::filesystem::path& dir)> held;
  bool upload_cut_off;  // the stop hit an upload, not the finder
  friend void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }
};

std::vector<ScriptedReply> repeated(const ScriptedReply& reply, int count) {
  return std::vector(count, reply);
}

int answered_gets(sim::Server& master, const std::string& path) {
  int count = 0;
  for (const auto& r : master.requests_to(path)) count += r.method == "GET" && r.status == 200;
  return count;
}

// The second upload is held (the first one's record also reads 0 for the
// moment it is being answered).
bool upload_held(sim::Simulator& world) {
  const auto uploads = world.orvel45()->requests_to(sim::kOrvel45UploadPath);
  return uploads.size() == 2 && uploads[1].status == 0;
}

// ORVEL20: the first device is confirmed at once, the second never (status
// 6 is "busy" to the end of the poll bound, 120 s).
void orvel20_second_never_confirmed(sim::Simulator& world) {
  std::vector<ScriptedReply> replies{sim::status_reply(0), sim::status_reply(7), sim::status_reply(0)};
  const auto busy = repeated(sim::status_reply(6), 1000);
  replies.insert(replies.end(), busy.begin(), busy.end());
  world.orvel20()->script("GET", "/file_upload", replies);
}
// Held once the second device has been polled a few times.
bool orvel20_polling(sim::Simulator& world, const std::filesystem::path&) {
  return answered_gets(*world.orvel20(), "/file_upload") >= 6;
}

// ORVEL20: the first device's announcement and chunk and the second's
// announcement pass; the second device's chunk is held.
void orvel20_second_chunk_held(sim::Simulator& world) {
  const ScriptedReply pass = sim::held_for(0ms);  // the master answers as usual
  world.orvel20()->script("POST", "/file_upload", {pass, pass, pass, sim::held_for(90s)});
}
bool orvel20_chunk_held(sim::Simulator& world, const std::filesystem::path&) {
  std::vector<sim::RecordedRequest> posts;
  for (const auto& r : world.orvel20()->requests_to("/file_upload")) {
    if (r.method == "POST") posts.push_back(r);
  }
  return posts.size() == 4 && posts.back().status == 0;
}

void orvel45_second_verdict_never_comes(sim::Simulator& world) {
  world.orvel45()->script("POST", sim::kOrvel45UploadPath, {sim::orvel45_replies::installed(), sim::held_for(90s)});
}

const std::vector<StopCase> kCases = {
    {"FinderDownloadDrips", Job::Download, jobs::Family::Orvel45,
     [](sim::Simulator& world) {
       ScriptedReply drip;
       drip.fault = ScriptedReply::Fault::Drip;
       drip.content_type = "application/zip";
       drip.generated = sim::filler(10 * 1024 * 1024);  // 85 minutes at this rate
       drip.drip_rate = 2048;
       world.finder()->script_download(kStalled, {drip});
     },
     // Some bytes are on disk, in the download's temporary file (the first
     // device's is renamed into place before the second is asked for).
     [](sim::Simulator& world, const std::filesystem::path& dir) {
       if (world.finder()->downloads(kStalled).empty()) return false;
       for (const auto& part : partial_downloads(dir)) {
         std::error_code gone;  // renamed or removed meanwhile
         const auto size = std::filesystem::file_size(part, gone);
         if (!gone && size > 0) return true;
       }
       return false;
     },
     false},
    {"FinderBusyWait", Job::Download, jobs::Family::Orvel45,
     [](sim::Simulator& world) {
       world.finder()->script_download(kStalled, repeated(ScriptedReply{503, "busy", "text/plain", {}}, 3));
     },
     [](sim::Simulator& world, const std::filesystem::path&) {
       const auto downloads = world.finder()->downloads(kStalled);
       return !downloads.empty() && downloads.front().status == 503;
     },
     false},
    {"Orvel45VerdictNeverComes", Job::Download, jobs::Family::Orvel45, orvel45_second_verdict_never_comes,
     [](sim::Simulator& world, const std::filesystem::path&) { return upload_held(world); }, true},
    {"Orvel20CompletionPoll", Job::Download, jobs::Family::Orvel20, orvel20_second_never_confirmed, orvel20_polling,
     true},
    {"Orvel20ChunkHeld", Job::Download, jobs::Family::Orvel20, orvel20_second_chunk_held, orvel20_chunk_held, true},
    {"LocalOrvel45VerdictNeverComes", Job::Local, jobs::Family::Orvel45, orvel45_second_verdict_never_comes,
     [](sim::Simulator& world, const std::filesystem::path&) { return upload_held(world); }, true},
    {"LocalOrvel20CompletionPoll", Job::Local, jobs::Family::Orvel20, orvel20_second_never_confirmed, orvel20_polling,
     true},
    {"LocalOrvel20ChunkHeld", Job::Local, jobs::Family::Orvel20, orvel20_second_chunk_held, orvel20_chunk_held, true},
};

class BatchCancel : public ::testing::Test {
 protected:
  void SetUp() override {
    json config;
    config["cert_dir"] = (dir_ / "certs").string();
    config["orvel45"] = ports({kFirst});
    config["orvel45"]["octet"] = 93;
    config["orvel20"] = ports({kFirst});
    config["orvel20"]["octet"] = 94;
    config["finder"] = {{"port", 0},
                        {"products",
                         {{{"product_name", kFirst}, {"iodd_id", 1000}},
                          {{"product_name", kStalled}, {"iodd_id", 1001}},
                          {{"product_name", kNeverReached}, {"iodd_id", 1002}}}}};
    world_ = std::make_unique<sim::Simulator>(config);
    setenv("CURL_CA_BUNDLE", world_->ca_file().c_str(), 1);
    tavrin::override_startup_settings({"marbles", world_->finder()->base_url()});
    std::filesystem::create_directory(private_dir_);
  }
  void TearDown() override { unsetenv("CURL_CA_BUNDLE"); }

  jobs::BatchInputs inputs(std::vector<std::string> selected, jobs::Family family, std::stop_token stop) {
    jobs::BatchInputs batch;
    batch.selected = std::move(selected);
    batch.ip_address = (family == jobs::Family::Orvel45 ? world_->orvel45() : world_->orvel20())->host();
    batch.family = family;
    batch.install.private_dir = private_dir_.string();
    batch.stop = std::move(stop);
    return batch;
  }

  testing_support::TempDir dir_;
  testing_support::ScopedWorkingDirectory cwd_{dir_.path()};
  std::filesystem::path private_dir_ = dir_ / "private";
  std::unique_ptr<sim::Simulator> world_;
};

class WhereTheStopLands : public BatchCancel, public ::testing::WithParamInterface<StopCase> {};

TEST_P(WhereTheStopLands, TheRunEndsAtOnceAndOnlyTheDeviceInFlightIsCancelled) {
  const StopCase& c = GetParam();
  const bool local = c.job == Job::Local;
  write_file(kStalledArchive, kEarlierBytes);
  write_file(kNeverReachedArchive, kEarlierBytes);
  std::vector<std::string> selected{kFirst, kStalled, kNeverReached};
  if (local) {
    const std::vector<std::string> files{"first.zip", "second.zip", "third.zip"};
    for (std::size_t i = 0; i < files.size(); ++i) write_file(files[i], sim::make_iodd_zip(selected[i]));
    selected = files;
  }
  c.stall(*world_);

  std::stop_source stop;
  std::atomic<bool> run_over = false;
  // The second device's archive may be fetched while the first uploads; the
  // stop is to land once its own turn has begun.
  std::atomic<bool> second_started = false;
  std::thread stopper([&] {
    const auto give_up = std::chrono::steady_clock::now() + kStallBound;
    while (!run_over && !(second_started && c.held(*world_, dir_.path())) &&
           std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(10ms);
    }
    stop.request_stop();
  });
  EventRecord events;
  events.on_event = [&](const jobs::Event& e) {
    if (const auto* started = std::get_if<jobs::DeviceStarted>(&e); started && started->device == 2) {
      second_started = true;
    }
  };
  const auto start = std::chrono::steady_clock::now();
  if (local) {
    jobs::upload_selected_local(inputs(selected, c.family, stop.get_token()), events);
  } else {
    jobs::download_and_upload(inputs(selected, c.family, stop.get_token()), events);
  }
  const auto took = std::chrono::steady_clock::now() - start;
  run_over = true;
  stopper.join();

  EXPECT_LT(took, kStallBound) << "the run waited for the hold instead of the stop";
  const std::string& stalled = selected[1];
  const std::string cut_off =
      "The upload of " + stalled + " was cut off: the master's state for " + stalled + " is unknown.";
  std::vector<std::string> ending;
  if (c.upload_cut_off) ending.push_back("log [2] error: " + cut_off);
  ending.push_back("finished [2] " + stalled + ": cancelled (" + (c.upload_cut_off ? cut_off : "Cancelled") + ")");
  ending.push_back("log [0] error: The batch was cancelled after 1 of 3 devices.");
  ending.push_back("run ended cancelled 1");
  const auto about_second = events.about(2);
  ASSERT_FALSE(about_second.empty());
  EXPECT_EQ(events.from(c.upload_cut_off ? "log [2] error: The upload of" : "finished [2]"), ending);
  EXPECT_EQ(about_second.back(), ending[ending.size() - 3]) << "nothing about the device after its end";
  EXPECT_EQ(events.lines.front(), "run started 3");
  EXPECT_TRUE(events.about(3).empty()) << "the device not reached hears nothing";
  EXPECT_EQ(events.about(1).back(), "finished [1] " + selected[0] + ": installed ()");
  for (const auto& line : events.lines) {
    EXPECT_EQ(line.find("Local IODD upload process completed."), std::string::npos);
  }

  // Nothing half-written, nothing private left over; an archive the cut
  // download would have replaced is as it was.
  EXPECT_TRUE(partial_downloads(dir_.path()).empty());
  EXPECT_TRUE(std::filesystem::is_empty(private_dir_));
  if (!local && !c.upload_cut_off) {
    EXPECT_EQ(read_file(kStalledArchive), kEarlierBytes);
    EXPECT_EQ(world_->finder()->downloads(kStalled).size(), 1u) << "no attempt after the stop";
  }
  // The device not reached may have had its archive fetched ahead, never
  // stored: the earlier archive of that name stays.
  EXPECT_LE(world_->finder()->downloads(kNeverReached).size(), 1u) << "one device ahead, never more";
  EXPECT_EQ(read_file(kNeverReachedArchive), kEarlierBytes);
}

INSTANTIATE_TEST_SUITE_P(Cases, WhereTheStopLands, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A stop between two devices: the next one never starts, and its archive,
// fetched ahead while the first uploaded, is discarded.
TEST_F(BatchCancel, AStopBetweenDevicesStartsNoFurtherDevice) {
  write_file(kStalledArchive, kEarlierBytes);
  std::stop_source stop;
  EventRecord events;
  events.on_event = [&](const jobs::Event& e) {
    if (std::holds_alternative<jobs::DeviceFinished>(e)) stop.request_stop();
  };
  jobs::download_and_upload(inputs({kFirst, kStalled}, jobs::Family::Orvel45, stop.get_token()), events);
  EXPECT_EQ(events.from("finished [1]"),
            (std::vector<std::string>{"finished [1] " + kFirst + ": installed ()",
                                      "log [0] error: The batch was cancelled after 1 of 2 devices.",
                                      "run ended cancelled 1"}));
  EXPECT_EQ(read_file(kStalledArchive), kEarlierBytes);
  EXPECT_TRUE(partial_downloads(dir_.path()).empty());
}

// A stop that comes once the last device is done changes nothing.
TEST_F(BatchCancel, AStopAfterTheLastDeviceLeavesTheRunCompleted) {
  write_file("one.zip", sim::make_iodd_zip(kFirst));
  for (const Job job : {Job::Download, Job::Local}) {
    std::stop_source stop;
    EventRecord events;
    events.on_event = [&](const jobs::Event& e) {
      if (std::holds_alternative<jobs::DeviceFinished>(e)) stop.request_stop();
    };
    if (job == Job::Download) {
      jobs::download_and_upload(inputs({kFirst}, jobs::Family::Orvel45, stop.get_token()), events);
    } else {
      jobs::upload_selected_local(inputs({"one.zip"}, jobs::Family::Orvel45, stop.get_token()), events);
    }
    ASSERT_TRUE(stop.stop_requested());
    EXPECT_EQ(events.lines.back(), "run ended completed 1");
    for (const auto& line : events.lines) EXPECT_EQ(line.find("cancel"), std::string::npos) << line;
  }
}

}  // namespace
