// The simulated masters' documents must read the way a real master's do:
// the tool's own filters are the judge.

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "masters/device_documents.h"
#include "sim/discovery_documents.h"

namespace {

using nlohmann::json;
using Names = std::vector<std::string>;

// The filters are given plain json, a different type from the ordered_json the simulator builds;
// going through text converts it.
json as_plain_json(const nlohmann::ordered_json& document) {
  return json::parse(document.dump());
}

TEST(DiscoveryDocuments, ExampleMasterListsItsOperatingDevicesInBothFamilies) {
  // One list serves both families, so the two documents must yield the same names in the same
  // order.
  const auto ports = sim::example_ports();
  const Names expected{"PX-310 Pressure Sensor", "TL-40 Tower Light", "NX-12 Proximity Switch"};
  EXPECT_EQ(masters::orvel45_valid_names(as_plain_json(sim::orvel45_status_document(ports))), expected);
  EXPECT_EQ(masters::orvel20_valid_names(as_plain_json(sim::orvel20_info_document(ports))), expected);
}

TEST(DiscoveryDocuments, FreeOrvel20PortHasNoDeviceMember) {
  sim::MasterPorts master;
  master.ports.emplace_back();
  master.ports.back().device_present = false;
  const auto document = sim::orvel20_info_document(master);
  EXPECT_FALSE(document["iol"]["ports"][0].contains("device"));
  // A free port keeps its place in the array, and numbering starts at 1 while the index starts at
  // 0.
  EXPECT_EQ(document["iol"]["ports"][0]["port"], 1);
}

TEST(DiscoveryDocuments, RawPortIsWrittenAsGivenInBothDocuments) {
  sim::MasterPorts master;
  master.ports.emplace_back();
  // The raw value stands for the whole port entry: the exact text is compared, so any generated
  // member beside it would fail the test.
  master.ports.back().raw = nlohmann::ordered_json::parse(R"({"odd":[1,null]})");
  EXPECT_EQ(sim::orvel45_status_document(master)["iolink"]["Ports"][0].dump(), R"({"odd":[1,null]})");
  EXPECT_EQ(sim::orvel20_info_document(master)["iol"]["ports"][0].dump(), R"({"odd":[1,null]})");
}

TEST(DiscoveryDocuments, PortsReadFromAConfiguration) {
  const auto master = sim::master_ports_from_json(json::parse(R"({
      "ports": [{"product_name": "A", "orvel45_status": "Operational", "port_status": 2, "pd_valid": false},
                {"product_name": "B", "device_present": false},
                {"raw": {"device": "bad"}}],
      "raw_body": "not json"})"));
  ASSERT_EQ(master.ports.size(), 3u);
  EXPECT_EQ(master.ports[0].orvel45_status, "Operational");
  EXPECT_EQ(master.ports[0].port_status, 2);
  EXPECT_FALSE(master.ports[0].pd_valid);
  // The second port names no status, so this is the default.
  EXPECT_EQ(master.ports[1].orvel45_status, "Operational, PDI Valid");
  EXPECT_FALSE(master.ports[1].device_present);
  ASSERT_TRUE(master.ports[2].raw.has_value());
  EXPECT_EQ(master.ports[2].raw->dump(), R"({"device":"bad"})");
  // Kept as plain text, so a body that is not JSON can be configured too.
  EXPECT_EQ(master.raw_body, "not json");

  // A number given as text is not converted; it raises an exception of the JSON library.
  EXPECT_THROW(sim::master_ports_from_json(json::parse(R"({"ports":[{"port_status":"4"}]})")), json::exception);
}

}  // namespace
