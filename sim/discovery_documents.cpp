/*
 * Builds the JSON in which a simulated master lists its ports and registers the endpoints that
 * serve it. Each request copies the current LivePorts and passes the copy to the builder chosen at
 * registration, so a set() shows from the next snapshot on. `raw_body` replaces a whole document
 * and a port's `raw` replaces its element; otherwise both formats are views of the same model.
 */
#include "sim/discovery_documents.h"

#include <cstdio>
#include <utility>

#include <httplib.h>

#include "sim/server.h"

namespace sim {

namespace {

using nlohmann::ordered_json;

// `width` is the least number of digits after the prefix, zero-filled: 0x391 with width 4 gives
// "0x0391".
std::string hex_id(int id, int width) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%0*X", width, static_cast<unsigned>(id));
  return text;
}

// The port element as an ORVEL4/5 master writes it: flat "iolp_" members,
// the port's IO-Link state spelled out in words.
ordered_json orvel45_port(const SimulatedPort& port, int number) {
  if (port.raw) return *port.raw;
  // The product name alone decides this; device_present is not consulted. A port that should look
  // free in both documents therefore needs an empty name and device_present set to false.
  const bool connected = !port.product_name.empty();
  return ordered_json{
      {"iolp_Port", number},
      {"iolp_PortMode", "IO-Link"},
      {"iolp_PortStatus", port.orvel45_status},
      {"iolp_ProductName", port.product_name},
      {"iolp_VendorName", port.vendor_name},
      {"iolp_VendorID", connected ? hex_id(port.vendor_id, 4) : ""},
      {"iolp_DeviceID", connected ? hex_id(port.device_id, 6) : ""},
      {"iolp_SerialNumber", port.serial_number},
      {"iolp_Baudrate", connected ? "COM2" : ""},
  };
}

// The port element as an ORVEL20 master writes it: numeric state codes and
// the device's identity in a nested object, left out when the port is free.
ordered_json orvel20_port(const SimulatedPort& port, int number) {
  if (port.raw) return *port.raw;
  ordered_json element{
      {"port", number},
      {"mode", "iolink"},
      {"port_status", port.port_status},
      {"pd_valid", port.pd_valid},
  };
  if (port.device_present) {
    // The ids go out as plain numbers here, not as hex text: 0x0391 appears as 913.
    element["device"] = ordered_json{
        {"product_name", port.product_name}, {"vendor_name", port.vendor_name},     {"vendor_id", port.vendor_id},
        {"device_id", port.device_id},       {"serial_number", port.serial_number}, {"iolink_revision", "1.1"},
    };
  }
  return element;
}

void add_status_endpoint(Server& server, const char* path, std::shared_ptr<const LivePorts> ports,
                         std::shared_ptr<DigestGuard> guard, ordered_json (*document)(const MasterPorts&)) {
  // The handler keeps its own shared_ptr, so the ports live at least as long as the handler does.
  server.on_get(path, [ports = std::move(ports), document](const httplib::Request&, httplib::Response& reply) {
    // One copy serves the whole reply, so a concurrent set() cannot mix old and new ports in a
    // document.
    const MasterPorts now = ports->snapshot();
    reply.status = 200;
    reply.set_content(now.raw_body ? *now.raw_body : document(now).dump(), "application/json");
  });
  // Without a guard the path is left unprotected and no credentials are asked for here.
  if (guard) server.protect(path, std::move(guard));
}

}  // namespace

ordered_json orvel45_status_document(const MasterPorts& ports) {
  ordered_json list = ordered_json::array();
  int number = 1;
  // Port numbers come from the position in the list, starting at 1, so a free port must keep its
  // entry or the ports after it are renumbered.
  for (const auto& port : ports.ports) list.push_back(orvel45_port(port, number++));
  return ordered_json{
      {"system", {{"sys_ProductName", "ORVEL4"}, {"sys_FirmwareVersion", "1.4.2"}, {"sys_Uptime", 86400}}},
      {"iolink", {{"iolm_PortCount", ports.ports.size()}, {"Ports", std::move(list)}}},
  };
}

ordered_json orvel20_info_document(const MasterPorts& ports) {
  ordered_json list = ordered_json::array();
  int number = 1;
  for (const auto& port : ports.ports) list.push_back(orvel20_port(port, number++));
  return ordered_json{
      {"master", {{"product", "ORVEL20"}, {"firmware", "2.3.1"}, {"serial_number", "OR20-000117"}}},
      {"iol", {{"port_count", ports.ports.size()}, {"ports", std::move(list)}}},
  };
}

LivePorts::LivePorts(MasterPorts ports) : ports_(std::move(ports)) {}

// The copy is made under the lock, so the caller can read it without holding anything.
MasterPorts LivePorts::snapshot() const {
  std::lock_guard lock(mutex_);
  return ports_;
}

// Replaces all ports at once. To change one port, take a snapshot, edit it and set it back; of two
// overlapping edits, the later set() wins.
void LivePorts::set(MasterPorts ports) {
  std::lock_guard lock(mutex_);
  ports_ = std::move(ports);
}

void add_orvel45_status_endpoint(Server& server, std::shared_ptr<const LivePorts> ports,
                                 std::shared_ptr<DigestGuard> guard) {
  add_status_endpoint(server, kOrvel45StatusPath, std::move(ports), std::move(guard), &orvel45_status_document);
}

void add_orvel20_info_endpoint(Server& server, std::shared_ptr<const LivePorts> ports,
                               std::shared_ptr<DigestGuard> guard) {
  add_status_endpoint(server, kOrvel20InfoPath, std::move(ports), std::move(guard), &orvel20_info_document);
}

std::shared_ptr<DigestGuard> make_discovery_guard(std::string password, DigestGuard::Algorithm algorithm) {
  // The realm and nonce policy keep their defaults, so a nonce serves many requests as long as its
  // count rises.
  DigestGuard::Options options;
  options.user = kDiscoveryUser;
  options.password = std::move(password);
  options.algorithm = algorithm;
  return std::make_shared<DigestGuard>(std::move(options));
}

MasterPorts example_ports() {
  // Fills in the identity only. The states keep the SimulatedPort defaults, and the cases below
  // override what differs.
  auto device = [](std::string name, std::string maker, int vendor, int id, std::string serial) {
    SimulatedPort port;
    port.product_name = std::move(name);
    port.vendor_name = std::move(maker);
    port.vendor_id = vendor;
    port.device_id = id;
    port.serial_number = std::move(serial);
    return port;
  };
  MasterPorts master;
  master.ports.push_back(device("PX-310 Pressure Sensor", "Quellmark", 0x0391, 0x000412, "QM2231078"));
  master.ports.push_back(device("TL-40 Tower Light", "Brannfeld", 0x0127, 0x020A01, "BF-88412"));
  auto starting = device("DF-7 Flow Meter", "Quellmark", 0x0391, 0x000633, "QM2240112");
  // Not ready in either format: "Preoperate" is not a status the tool lists, and 3 with pd_valid
  // false meets neither ORVEL20 condition.
  starting.orvel45_status = "Preoperate";
  starting.port_status = 3;
  starting.pd_valid = false;
  master.ports.push_back(std::move(starting));
  auto no_process_data = device("NX-12 Proximity Switch", "Velden Sensorik", 0x05A2, 0x001C0D, "OS19-5521");
  // Changes the ORVEL4/5 wording only; the ORVEL20 document still shows status 4 with valid
  // process data.
  no_process_data.orvel45_status = "Operational";
  master.ports.push_back(std::move(no_process_data));
  SimulatedPort free_port;
  free_port.orvel45_status = "Inactive";
  free_port.port_status = 0;
  free_port.pd_valid = false;
  free_port.device_present = false;
  master.ports.push_back(std::move(free_port));
  return master;
}

MasterPorts master_ports_from_json(const nlohmann::json& config) {
  MasterPorts master;
  for (const auto& entry : config.value("ports", nlohmann::json::array())) {
    SimulatedPort port;
    // Each fallback is the member's own default, so an entry {} gets an empty product name but
    // keeps port_status 4 and device_present true.
    port.product_name = entry.value("product_name", port.product_name);
    port.vendor_name = entry.value("vendor_name", port.vendor_name);
    port.vendor_id = entry.value("vendor_id", port.vendor_id);
    port.device_id = entry.value("device_id", port.device_id);
    port.serial_number = entry.value("serial_number", port.serial_number);
    port.orvel45_status = entry.value("orvel45_status", port.orvel45_status);
    port.port_status = entry.value("port_status", port.port_status);
    port.pd_valid = entry.value("pd_valid", port.pd_valid);
    port.device_present = entry.value("device_present", port.device_present);
    // nlohmann::json holds object keys sorted, so a raw object is served in alphabetical key
    // order, not in the order of the configuration text.
    if (entry.contains("raw")) port.raw = nlohmann::ordered_json(entry.at("raw"));
    master.ports.push_back(std::move(port));
  }
  if (config.contains("raw_body")) master.raw_body = config.at("raw_body").get<std::string>();
  return master;
}

}  // namespace sim
