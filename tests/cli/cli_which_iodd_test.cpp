// tavrin-cli says which IODD each device got: --json events carry the IODD
// as data, and plan tells the IODD of an archive on disk and what a finder's
// hit says of its own.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

#include "cli/cli_world.h"
#include "sim/iodd_archive.h"
#include "sim/orvel45_upload.h"
#include "support/identity_line.h"
#include "support/temp_dir.h"

namespace cli_testing {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;

const std::string kSensor = kOrvel45Devices[0];
const std::string kLight = kOrvel45Devices[1];
const std::string kSwitch = kOrvel20Devices[1];

// The "iodd" object of an archive the simulator serves for `product`.
json sim_iodd_of(const std::string& product) {
  return {{"vendorId", "310"},
          {"deviceId", std::to_string(sim::iodd_device_id(product))},
          {"vendorName", "ORVEL Automation"},
          {"version", "V1.0.0"},
          {"releaseDate", "2023-05-11"},
          {"ioLinkRevision", "V1.1"},
          {"stamp", "verified"},
          {"member", sim::iodd_member_name(product)}};
}

struct DeviceEvents {
  std::vector<json> identity_lines;  // log events that carry an "iodd"
  json end;                          // the device's "device" event
};

std::map<std::string, DeviceEvents> events_by_device(const std::string& out) {
  std::map<std::string, DeviceEvents> devices;
  for (const json& event : json_lines(out)) {
    if (!event.at("device").is_string()) continue;
    DeviceEvents& device = devices[event.at("device").get<std::string>()];
    if (event.at("step") == "log" && event.contains("iodd")) device.identity_lines.push_back(event);
    if (event.at("step") == "device") device.end = event;
  }
  return devices;
}

class WhichIodd : public CliWorld {
 protected:
  std::vector<std::string> provision(const std::vector<std::string>& devices) const {
    std::vector<std::string> args{"provision", "--json",          "--family", "orvel45",
                                  "--address", orvel45_address(), "--dir",    "bundle"};
    for (const auto& device : devices) args.insert(args.end(), {"--device", device});
    return args;
  }
  void serve(const std::string& product, const sim::IoddFacts& facts) {
    world_->finder()->script_download(
        product,
        {sim::ScriptedReply{200, sim::make_iodd_zip(facts, sim::iodd_member_name(product)), "application/zip", {}}});
  }
};

// The identity line and the device's end carry the same IODD; a value the
// IODD lacks is null there and "unknown" in the line; a device whose
// archive was refused carries none.
TEST_F(WhichIodd, ProvisionEventsCarryTheIoddEachDeviceGot) {
  sim::IoddFacts versionless = sim::iodd_facts_for(kLight);
  versionless.version.clear();
  serve(kLight, versionless);
  sim::IoddFacts other_device = sim::iodd_facts_for(kSwitch);
  other_device.device_id = "99";
  serve(kSwitch, other_device);

  const CliResult r = run_cli(cli(provision({kSensor, kLight, kSwitch})));
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  std::map<std::string, DeviceEvents> devices = events_by_device(r.out);

  const DeviceEvents& sensor = devices[kSensor];
  ASSERT_EQ(sensor.identity_lines.size(), 1u) << r.out;
  EXPECT_EQ(sensor.identity_lines[0].at("message"), testing_support::sim_identity_line(kSensor));
  EXPECT_EQ(sensor.identity_lines[0].at("kind"), "info");
  EXPECT_EQ(sensor.identity_lines[0].at("iodd"), sim_iodd_of(kSensor));
  EXPECT_EQ(sensor.end.at("outcome"), "installed");
  EXPECT_EQ(sensor.end.at("iodd"), sim_iodd_of(kSensor));

  json light_iodd = sim_iodd_of(kLight);
  light_iodd["version"] = nullptr;
  const DeviceEvents& light = devices[kLight];
  ASSERT_EQ(light.identity_lines.size(), 1u) << r.out;
  EXPECT_THAT(light.identity_lines[0].at("message").get<std::string>(), HasSubstr(": IODD unknown of 2023-05-11"));
  EXPECT_EQ(light.identity_lines[0].at("iodd"), light_iodd);
  EXPECT_EQ(light.end.at("iodd"), light_iodd);

  const DeviceEvents& refused = devices[kSwitch];
  EXPECT_TRUE(refused.identity_lines.empty()) << r.out;
  EXPECT_EQ(refused.end.at("outcome"), "archive-unusable") << refused.end.dump();
  EXPECT_FALSE(refused.end.contains("iodd")) << "nothing was installed, so no IODD was given";
}

// An install that the master refuses still says which IODD was sent.
TEST_F(WhichIodd, AFailedUploadStillNamesTheIoddItSent) {
  world_->orvel45()->script("POST", sim::kOrvel45UploadPath, {sim::orvel45_replies::refused("Storage full")});
  const CliResult r = run_cli(cli(provision({kSensor})));
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  std::map<std::string, DeviceEvents> devices = events_by_device(r.out);
  const DeviceEvents& sensor = devices[kSensor];
  EXPECT_EQ(sensor.end.at("outcome"), "upload-refused") << r.out;
  EXPECT_EQ(sensor.end.at("iodd"), sim_iodd_of(kSensor));
}

class PlanWhichIodd : public WhichIodd {
 protected:
  std::vector<std::string> plan(std::vector<std::string> flags, const std::string& device) const {
    std::vector<std::string> args{"plan", "--family", "orvel45", "--address", orvel45_address(), "--dir", "bundle"};
    args.insert(args.end(), flags.begin(), flags.end());
    args.insert(args.end(), {"--device", device});
    return args;
  }
  json plan_event(const std::string& out) const {
    for (const json& event : json_lines(out)) {
      if (event.at("step") == "plan") return event;
    }
    ADD_FAILURE() << "no plan event in " << out;
    return json::object();
  }
  std::size_t finder_requests() const { return world_->finder()->server().request_count(); }
};

// Archives on disk, pinned or taken from the directory, are read where they
// lie: plan names their IODD, text and JSON alike, without the network.
TEST_F(PlanWhichIodd, AnArchiveOnDiskIsReadForItsIodd) {
  const CliResult fetched = run_cli(cli({"fetch", "--dir", "bundle", kSensor}));
  ASSERT_EQ(fetched.exit_code, 0) << fetched.out << fetched.err;
  testing_support::write_file(work() / "bundle" / archive_name(kLight), sim::make_iodd_zip(kLight));
  const std::size_t finder_before = finder_requests();

  const struct {
    const char* name;
    std::vector<std::string> flags;
    std::string device;
    std::string source;
  } cases[] = {
      {"pinned", {"--offline", "--locked"}, kSensor, "lock"},
      {"in the directory", {"--offline"}, kLight, "directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> json_flags = c.flags;
    json_flags.push_back("--json");
    const CliResult as_json = run_cli(cli(plan(json_flags, c.device)));
    EXPECT_EQ(as_json.exit_code, 0) << as_json.out << as_json.err;
    const json event = plan_event(as_json.out);
    EXPECT_EQ(event.value("source", ""), c.source);
    EXPECT_EQ(event.value("iodd", json()), sim_iodd_of(c.device));

    const CliResult as_text = run_cli(cli(plan(c.flags, c.device)));
    EXPECT_EQ(as_text.exit_code, 0) << as_text.out << as_text.err;
    const std::vector<std::string> lines = lines_of(as_text.out);
    ASSERT_EQ(lines.size(), 2u) << as_text.out;
    EXPECT_THAT(lines[0], HasSubstr(c.device + ": bundle/" + archive_name(c.device)));
    EXPECT_EQ(lines[1], testing_support::sim_identity_line(c.device));
  }
  EXPECT_EQ(finder_requests(), finder_before) << "plan read the archives on disk only";
}

// A hit from the finder: its own version and ioLinkRev, as the finder wrote
// them; nothing is downloaded, so no IODD is named.
TEST_F(PlanWhichIodd, AFinderHitTellsItsOwnVersionAndIoLinkRevision) {
  const json hit = {{"productName", kSensor}, {"ioddId", 1000},     {"vendorId", 310},
                    {"deviceId", 18},         {"version", "V1.03"}, {"ioLinkRev", "1.1"}};
  const json reply = {{"content", json::array({hit})}, {"numberOfElements", 1}, {"totalElements", 1}};
  world_->finder()->script_search(kSensor, {sim::ScriptedReply{200, reply.dump(), "application/json", {}}});

  const CliResult r = run_cli(cli(plan({"--json"}, kSensor)));
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  const json event = plan_event(r.out);
  EXPECT_EQ(event.value("source", ""), "finder");
  EXPECT_EQ(event.value("versionString", ""), "V1.03");
  EXPECT_EQ(event.value("ioLinkRev", ""), "1.1");
  EXPECT_FALSE(event.contains("iodd")) << event.dump();
  EXPECT_TRUE(world_->finder()->downloads(kSensor).empty());
}

}  // namespace
}  // namespace cli_testing
