#pragma once

// The whole simulated world of tavrin-sim: an ORVEL4/5 master, an ORVEL20
// master and an IODD finder, composed from the peers' endpoints and started
// from one configuration document.

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "sim/discovery_documents.h"
#include "sim/finder.h"
#include "sim/orvel20_upload.h"
#include "sim/orvel45_upload.h"
#include "sim/server.h"

namespace sim {

// Configuration (every member optional; the defaults make the demo):
// {
//   "cert_dir": "sim-certs",             where the test CA and server certificate go
//   "request_log": "requests.jsonl",     every request of every peer, JSON lines
//   "orvel45": {"address": "127.0.0.45",     or "octet": N for a free 127.N.x.y (tests)
//               "password": "",                                 Digest for device listing ("Admin")
//               "ports": [...],                                  see master_ports_from_json
//               "per_request_delay_ms": 0,                       added before every answer (demos, benchmarks)
//               "replies": [...]},                               scripted answers to the device document,
//                                                                one per request (see scripted_reply_json.h)
//   "orvel20": {"address": "127.0.0.20", "admin_password": "",  Digest for device listing ("Admin")
//               "upload_password": "marbles",                   Digest for the upload ("admin")
//               "algorithm": "MD5" | "SHA-256",
//               "nonce_policy": "reusable" | "single-use" | "stale",
//               "ports": [...], "replies": [...]},
//   "finder": {"address": "127.0.0.1", "port": 8443, "per_request_delay_ms": 0,
//              "products": [{"product_name": "...", "vendor_id": 310, "iodd_id": 1000,
//                            "xml_member": "IODD.xml",
//                            "fault": "stamp_changed",   an archive of that kind (sim/iodd_faults.h)
//                            "search_replies": [...], "download_replies": [...]}]}
// }
// A section set to null leaves that peer out. Without "products" the finder
// knows every product name of both masters' ports.
class Simulator {
 public:
  // Starts every configured peer. Throws std::runtime_error (with a readable
  // reason) when a peer cannot start, e.g. port 80 without the right to bind it.
  explicit Simulator(const nlohmann::json& config);
  ~Simulator();
  Simulator(const Simulator&) = delete;
  Simulator& operator=(const Simulator&) = delete;

  // What a user needs to point Tavrin at the simulator.
  std::string describe() const;

  Server* orvel45() { return orvel45_.get(); }
  Server* orvel20() { return orvel20_.get(); }
  Finder* finder() { return finder_.get(); }
  std::shared_ptr<LivePorts> orvel45_ports() { return orvel45_ports_; }
  std::shared_ptr<LivePorts> orvel20_ports() { return orvel20_ports_; }
  std::shared_ptr<Orvel45UploadState> orvel45_uploads() { return orvel45_uploads_; }
  std::shared_ptr<Orvel20UploadState> orvel20_uploads() { return orvel20_uploads_; }
  const std::string& ca_file() const { return ca_file_; }

 private:
  std::unique_ptr<Server> orvel45_;
  std::unique_ptr<Server> orvel20_;
  std::unique_ptr<Finder> finder_;
  std::shared_ptr<LivePorts> orvel45_ports_;
  std::shared_ptr<LivePorts> orvel20_ports_;
  std::shared_ptr<Orvel45UploadState> orvel45_uploads_;
  std::shared_ptr<Orvel20UploadState> orvel20_uploads_;
  std::string ca_file_;
};

}  // namespace sim
