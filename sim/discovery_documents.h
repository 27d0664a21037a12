#pragma once

// What a simulated master says about its IO-Link ports when asked for its
// connected devices: the ORVEL4/5 status document and the ORVEL20 info
// document, built from one small model of the ports, and the endpoints that
// serve them.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/digest_guard.h"

namespace sim {

class Server;

inline constexpr const char* kOrvel45StatusPath = "/api/status/data/iolink";
inline constexpr const char* kOrvel20InfoPath = "/info.json";
// The account the device-listing endpoints ask for.
inline constexpr const char* kDiscoveryUser = "Admin";

// One IO-Link port. Each family's document shows the members it knows.
struct SimulatedPort {
  std::string product_name;  // "" when nothing is connected
  std::string vendor_name;
  int vendor_id = 0;
  int device_id = 0;
  std::string serial_number;

  // ORVEL4/5: "iolp_PortStatus". The tool lists a port only for
  // "Operational, PDI Valid" or "Operational".
  std::string orvel45_status = "Operational, PDI Valid";

  // ORVEL20: the tool lists a port when port_status is 4 or pd_valid is true.
  int port_status = 4;
  bool pd_valid = true;
  bool device_present = true;  // false leaves the "device" member out

  // For odd cases: this port's whole element in either document, as given.
  std::optional<nlohmann::ordered_json> raw;
};

struct MasterPorts {
  std::vector<SimulatedPort> ports;
  // For odd cases: served instead of the document, byte for byte (text that
  // is not JSON, a truncated document, ...).
  std::optional<std::string> raw_body;
};

nlohmann::ordered_json orvel45_status_document(const MasterPorts& ports);
nlohmann::ordered_json orvel20_info_document(const MasterPorts& ports);

// The ports of a running master. The endpoints read them on every request,
// so a test or the simulator's user can plug and unplug devices while it
// serves. Thread-safe.
class LivePorts {
 public:
  explicit LivePorts(MasterPorts ports = {});
  MasterPorts snapshot() const;
  void set(MasterPorts ports);

 private:
  mutable std::mutex mutex_;
  MasterPorts ports_;
};

// Registers GET kOrvel45StatusPath / GET kOrvel20InfoPath on the server
// (before it starts). With a guard, the endpoint asks for Digest credentials
// first, as a master with an admin password does.
void add_orvel45_status_endpoint(Server& server, std::shared_ptr<const LivePorts> ports,
                                 std::shared_ptr<DigestGuard> guard = nullptr);
void add_orvel20_info_endpoint(Server& server, std::shared_ptr<const LivePorts> ports,
                               std::shared_ptr<DigestGuard> guard = nullptr);

// A guard for the device-listing endpoints: user kDiscoveryUser.
std::shared_ptr<DigestGuard> make_discovery_guard(std::string password,
                                                  DigestGuard::Algorithm algorithm = DigestGuard::Algorithm::Md5);

// A plausible master for demos and training: four devices in various states
// and one free port.
MasterPorts example_ports();

// Reads ports from a configuration document:
//   {"ports": [{"product_name": "...", "vendor_name": "...", "vendor_id": 1,
//               "device_id": 2, "serial_number": "...", "orvel45_status": "...",
//               "port_status": 4, "pd_valid": true, "device_present": true,
//               "raw": {...}}, ...],
//    "raw_body": "..."}
// Every member is optional. Throws nlohmann::json::exception on a member of
// the wrong type.
MasterPorts master_ports_from_json(const nlohmann::json& config);

}  // namespace sim
