// Many masters in one run: an inventory, parallel masters, one download per
// archive, one finder connection per worker, and the JSON events a machine
// reads.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <set>
#include <thread>

#include "cli/cli_world.h"
#include "sim/discovery_documents.h"
#include "sim/orvel20_upload.h"
#include "sim/orvel45_upload.h"
#include "sim/server.h"

namespace cli_testing {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::Not;

// Nothing listens here: the connection is refused at once.
constexpr const char* kNoMaster = "127.63.250.250";

// Folds the stream of JSON events into one result per master or device. A second result for the
// same key is reported as a failure, because a plain map would overwrite the first without a word.
class Fleet : public CliWorld {
 protected:
  // The JSON "master" events by label.
  static std::map<std::string, json> master_events(const std::vector<json>& events) {
    std::map<std::string, json> ends;
    for (const auto& e : events) {
      if (e["step"] == "master") {
        // Checked before the assignment below. EXPECT does not stop the helper, so on a duplicate
        // the later event is kept and the test goes on to its other checks.
        EXPECT_EQ(ends.count(e["master"].get<std::string>()), 0u) << "a master ended twice: " << e.dump();
        ends[e["master"].get<std::string>()] = e;
      }
    }
    return ends;
  }
  // Device name -> outcome, for one master.
  static std::map<std::string, std::string> device_outcomes(const std::vector<json>& events,
                                                            const std::string& master) {
    std::map<std::string, std::string> outcomes;
    for (const auto& e : events) {
      // The master is part of the test because one product can sit on several masters, as PX-310
      // does; without it those would count as a device that ended twice.
      if (e["step"] == "device" && e["master"] == master) {
        EXPECT_EQ(outcomes.count(e["device"].get<std::string>()), 0u) << "a device ended twice: " << e.dump();
        outcomes[e["device"].get<std::string>()] = e["outcome"].get<std::string>();
      }
    }
    return outcomes;
  }
};

TEST_F(Fleet, UnreachableAndRefusedMastersCostOnlyThemselves) {
  // The master's password differs from the one in TAVRIN_ADMIN_PASSWORD below, which produces
  // "password-refused" for the press line.
  start_world([](json& config) { config["orvel45"]["password"] = "secret"; });
  CliOptions options = cli({"provision", "--inventory", "-", "--jobs", "3", "--json"});
  options.env["TAVRIN_ADMIN_PASSWORD"] = "not the password";
  // The lines mix the forms an inventory may take: a comment line, blanks or tabs between fields,
  // labels with a blank in them and a comment after the label. "\tpaint shop   # healthy" has to
  // give the label "paint shop", without the blanks before the #.
  options.stdin_text =
      "# the press line and its neighbours\n"
      "orvel45 " +
      orvel45_address() +
      " press line\n"
      "orvel20\t" +
      orvel20_address() +
      "\tpaint shop   # healthy\n"
      "orvel45 " +
      kNoMaster + " old cell\n";
  const CliResult r = run_cli(options);
  // 3 is expected where whole masters were lost, here one refused and one unreachable. The next
  // test loses a single device and expects 1.
  EXPECT_EQ(r.exit_code, 3) << r.err;

  const auto events = json_lines(r.out);
  const auto ends = master_events(events);
  ASSERT_EQ(ends.size(), 3u) << r.out;
  EXPECT_EQ(ends.at("press line")["outcome"], "password-refused");
  EXPECT_EQ(ends.at("old cell")["outcome"], "unreachable");
  EXPECT_EQ(ends.at("paint shop")["outcome"], "done");
  EXPECT_EQ(ends.at("paint shop")["done"], 2);
  EXPECT_EQ(ends.at("paint shop")["failed"], 0);
  EXPECT_EQ(device_outcomes(events, "paint shop"),
            (std::map<std::string, std::string>{{kOrvel20Devices[0], "installed"}, {kOrvel20Devices[1], "installed"}}));
  EXPECT_EQ(world_->orvel20_uploads()->uploads().size(), 2u);
  // A refused password must stop the master before any archive is sent to it.
  EXPECT_TRUE(world_->orvel45_uploads()->uploads().empty());
  // The password given must not show up in the events, not even in the message that it was
  // refused.
  EXPECT_THAT(r.out, Not(HasSubstr("not the password")));
}

TEST_F(Fleet, JsonEventsParseAndGiveEveryDeviceItsOutcome) {
  // Adds a third device that the finder does not know. It ends as "not-found" and makes its master
  // "failed" with a count of 1, while the two devices beside it are still installed.
  start_world([](json& config) { config["orvel45"]["ports"].push_back({{"product_name", "Unknown Gadget"}}); });
  CliOptions options = cli({"provision", "--inventory", "plant.txt", "--json"});
  testing_support::write_file(work() / "plant.txt",
                              "orvel45 " + orvel45_address() + "\norvel20 " + orvel20_address() + " paint\n");
  const CliResult r = run_cli(options);
  EXPECT_EQ(r.exit_code, 1) << r.err;

  const auto events = json_lines(r.out);
  ASSERT_FALSE(events.empty());
  const std::vector<std::string> members = {"time", "master",  "address", "device",
                                            "step", "outcome", "kind",    "message"};
  std::map<std::string, std::set<std::string>> listed;
  for (const auto& e : events) {
    // contains() asks for the member and not for a value, so an event that has no device, for
    // instance, must still carry the key.
    for (const auto& m : members) EXPECT_TRUE(e.contains(m)) << m << " missing in " << e.dump();
    // MatchesRegex has to match the whole string, so text before or after the UTC time would fail.
    // The dot in the class allows for fractions of a second.
    EXPECT_THAT(e["time"].get<std::string>(), ::testing::MatchesRegex("[0-9-]+T[0-9:.]+Z"));
    if (e["step"] == "log") {
      EXPECT_THAT(e["kind"].get<std::string>(), ::testing::AnyOf("info", "success", "error"));
    }
    // Collected apart from the outcomes, so the test sees that each device was announced as well
    // as finished.
    if (e["step"] == "listed") listed[e["master"].get<std::string>()].insert(e["device"].get<std::string>());
  }
  // The label names the master; without one, its address does.
  EXPECT_EQ(listed[orvel45_address()],
            (std::set<std::string>{kOrvel45Devices[0], kOrvel45Devices[1], "Unknown Gadget"}));
  EXPECT_EQ(
      device_outcomes(events, orvel45_address()),
      (std::map<std::string, std::string>{
          {kOrvel45Devices[0], "installed"}, {kOrvel45Devices[1], "installed"}, {"Unknown Gadget", "not-found"}}));
  EXPECT_EQ(device_outcomes(events, "paint").size(), 2u);
  const auto ends = master_events(events);
  EXPECT_EQ(ends.at(orvel45_address())["outcome"], "failed");
  EXPECT_EQ(ends.at(orvel45_address())["failed"], 1);
  EXPECT_EQ(ends.at("paint")["outcome"], "done");
}

TEST_F(Fleet, EveryArchiveIsDownloadedOnceWhateverTheNumberOfMastersNeedingIt) {
  CliOptions options = cli({"provision", "--inventory", "-", "--jobs", "2"});
  options.stdin_text = "orvel45 " + orvel45_address() + "\norvel20 " + orvel20_address() + "\n";
  const CliResult r = run_cli(options);
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;

  // PX-310 is on both masters.
  for (const auto& product : {kOrvel45Devices[0], kOrvel45Devices[1], kOrvel20Devices[1]}) {
    // Counted per product, so a double download of one archive cannot be hidden by a missing
    // download of another.
    EXPECT_EQ(world_->finder()->downloads(product).size(), 1u) << product;
  }
  // Two masters with two devices each make four, less the shared PX-310: three products, so three
  // searches.
  EXPECT_EQ(world_->finder()->searches().size(), 3u);
  EXPECT_EQ(world_->orvel45_uploads()->uploads().size(), 2u);
  EXPECT_EQ(world_->orvel20_uploads()->uploads().size(), 2u);
  // An upper bound and not an exact count, since one of the two workers may end up doing all the
  // finder's work.
  EXPECT_LE(world_->finder()->server().connection_count(), 2u) << "one finder connection per worker";
  // Both masters' lines, each under its master's name.
  EXPECT_THAT(r.out,
              HasSubstr("[" + orvel45_address() + "] Uploading IODD file for PX-310 Pressure Sensor to ORVEL4/5..."));
  EXPECT_THAT(r.out,
              HasSubstr("[" + orvel20_address() + "] Uploading IODD file for PX-310 Pressure Sensor to ORVEL20..."));
}

TEST_F(Fleet, OneWorkerKeepsOneFinderConnectionForTheWholeRun) {
  CliOptions options = cli({"provision", "--inventory", "-", "--jobs", "1"});
  options.stdin_text = "orvel45 " + orvel45_address() + "\norvel20 " + orvel20_address() + "\n";
  const CliResult r = run_cli(options);
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  // Three products with one search and one download each make 6 requests, and with a single worker
  // all of them have to share one connection.
  EXPECT_EQ(world_->finder()->server().request_count(), 6u) << "3 searches and 3 downloads";
  EXPECT_EQ(world_->finder()->server().connection_count(), 1u);
}

// Within a master, the next device's archive is fetched while one uploads:
// the second product is downloaded while the master still holds the first
// upload, and each device's lines still come together, in list order.
TEST_F(Fleet, TheNextDevicesArchiveIsFetchedWhileTheDeviceBeforeItUploads) {
  // Holds the first upload for 3 seconds, which opens a window in which the second download can be
  // observed.
  sim::ScriptedReply hold;
  hold.fault = sim::ScriptedReply::Fault::Stall;
  hold.stall = std::chrono::seconds(3);
  world_->orvel45()->script("POST", sim::kOrvel45UploadPath, {hold});
  const std::string& first = kOrvel45Devices[0];
  const std::string& second = kOrvel45Devices[1];

  RunningCli running(cli({"provision", "--family", "orvel45", "--address", orvel45_address()}));
  bool fetched_while_held = false;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (!fetched_while_held && std::chrono::steady_clock::now() < give_up) {
    // Downloads are read before uploads. The other way round, the first upload could finish and
    // the second download be served between the two reads, and a run that fetches strictly one
    // after the other would look as if it fetched ahead.
    const auto downloads = world_->finder()->downloads(second);
    // Read in this order: the download was served before the master took the first upload.
    fetched_while_held =
        !downloads.empty() && downloads.front().status == 200 && world_->orvel45_uploads()->uploads().empty();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Waited for even when the poll gave up, so the exit status and output are there for the checks
  // below.
  const CliResult r = running.finish(std::chrono::seconds(60));

  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_TRUE(fetched_while_held) << "the second archive was not fetched while the first upload was held";
  // The second device's first line comes after the first device's last.
  const auto lines = lines_of(r.out);
  // lines.size() means "not found", and the two ASSERT_LT below catch it before the positions are
  // compared.
  std::size_t last_of_first = lines.size();
  std::size_t first_of_second = lines.size();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].find(first) != std::string::npos) last_of_first = i;
    if (lines[i].find(second) != std::string::npos && first_of_second == lines.size()) first_of_second = i;
  }
  ASSERT_LT(last_of_first, lines.size()) << r.out;
  ASSERT_LT(first_of_second, lines.size()) << r.out;
  EXPECT_LT(last_of_first, first_of_second) << r.out;
}

TEST_F(Fleet, DevicesOfAnInventoryArePrefixedWithTheirMaster) {
  CliOptions options = cli({"devices", "--inventory", "-"});
  options.stdin_text = "orvel20 " + orvel20_address() + " paint shop\n";
  const CliResult one = run_cli(options);
  EXPECT_EQ(one.exit_code, 0);
  // A single master has one list order, so the lines are compared as a sequence.
  EXPECT_EQ(lines_of(one.out), kOrvel20Devices) << "one master: no prefix";

  // Appends to the same options, so the second run has the first master again plus one more, and
  // now both need a prefix.
  options.stdin_text += "orvel45 " + orvel45_address() + "\n";
  const CliResult two = run_cli(options);
  EXPECT_EQ(two.exit_code, 0);
  const auto two_lines = lines_of(two.out);
  // Two masters may answer in either order, so the order is left out of the comparison. A multiset
  // still notices a line printed twice, which a set would not.
  const std::multiset<std::string> lines(two_lines.begin(), two_lines.end());
  auto expected = std::multiset<std::string>{"[paint shop] " + kOrvel20Devices[0], "[paint shop] " + kOrvel20Devices[1],
                                             "[" + orvel45_address() + "] " + kOrvel45Devices[0],
                                             "[" + orvel45_address() + "] " + kOrvel45Devices[1]};
  EXPECT_EQ(lines, expected);
}

// More masters than the limit on open files lets run at once: the run
// raises the soft limit to the hard one, runs fewer at once with a word on
// standard error, and calls no healthy master unreachable.
TEST_F(Fleet, ALowLimitOnOpenFilesSlowsTheRunButFailsNoMaster) {
  // Fewer masters than the --jobs 64 given below, so without a limit on open files all 40 would
  // run at once; that is the 40 in the warning.
  constexpr int kMasters = 40;
  // One of the two upload states is set, according to the family; the other stays null, and the
  // check at the end uses that to tell the families apart.
  struct Master {
    std::unique_ptr<sim::Server> server;
    std::shared_ptr<sim::Orvel45UploadState> orvel45_uploads;
    std::shared_ptr<sim::Orvel20UploadState> orvel20_uploads;
  };
  sim::MasterPorts devices;
  for (const auto& name : kOrvel45Devices) {
    devices.ports.emplace_back();
    devices.ports.back().product_name = name;
  }
  // All masters share the same ports, hence the same two devices, which is why each is expected to
  // receive two uploads.
  const auto ports = std::make_shared<sim::LivePorts>(devices);
  // Sized before the loop and never resized, so the reference m and the endpoints set up through
  // it stay valid.
  std::vector<Master> masters(kMasters);
  std::string inventory;
  for (int i = 0; i < kMasters; ++i) {
    Master& m = masters[static_cast<std::size_t>(i)];
    // Odd indexes are ORVEL20 and even ones ORVEL4/5, 20 of each.
    const bool orvel20 = i % 2 == 1;
    // The callback has to use its own server parameter: m.server is assigned after
    // start_on_free_loopback returns and is still null until then.
    m.server = sim::start_on_free_loopback(64, [&](sim::Server& server) {
      if (orvel20) {
        sim::add_orvel20_info_endpoint(server, ports);
        m.orvel20_uploads = sim::add_orvel20_upload_endpoint(server, {});
      } else {
        sim::add_orvel45_status_endpoint(server, ports);
        m.orvel45_uploads = sim::add_orvel45_upload_endpoint(server);
      }
    });
    // The labels "cell 0" to "cell 39" are distinct, so master_events can hold 40 separate
    // results.
    inventory += (orvel20 ? "orvel20 " : "orvel45 ") + m.server->host() + " cell " + std::to_string(i) + "\n";
  }

  CliOptions options = cli({"provision", "--inventory", "-", "--jobs", "64", "--json"});
  options.stdin_text = inventory;
  // The soft limit below the hard one, as a login shell may leave it.
  options.open_file_limit = OpenFileLimit{16, 64};
  const CliResult r = run_cli(options);
  EXPECT_EQ(r.exit_code, 0) << r.err;

  const auto ends = master_events(json_lines(r.out));
  EXPECT_EQ(ends.size(), static_cast<std::size_t>(kMasters));
  // Any "unreachable" here would mean that running out of descriptors was blamed on a healthy
  // master.
  for (const auto& [label, end] : ends) EXPECT_EQ(end["outcome"], "done") << label;
  for (const auto& m : masters) {
    EXPECT_EQ(m.orvel20_uploads ? m.orvel20_uploads->uploads().size() : m.orvel45_uploads->uploads().size(), 2u)
        << m.server->host();
  }
  // One warning, with the masters that would have run at once and the
  // raised limit.
  const auto err_lines = lines_of(r.err);
  // Counts lines, so that the warning is given once for the run and not once for each master that
  // had to wait.
  const auto warnings = std::count_if(err_lines.begin(), err_lines.end(), [](const std::string& line) {
    return line.find("masters at once") != std::string::npos;
  });
  EXPECT_EQ(warnings, 1) << r.err;
  // The 64 named is the hard limit after the soft limit was raised from 16; it equals the --jobs
  // value by coincidence of the numbers chosen above.
  EXPECT_THAT(r.err, HasSubstr(", not 40: the limit of 64 open files (ulimit -n) allows no more"));
}

}  // namespace
}  // namespace cli_testing
