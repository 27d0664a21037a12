#pragma once

// The ORVEL20 master's upload transaction on "/file_upload", behind Digest
// authentication: status queries (GET ?upid=N), the JSON announcement (POST),
// the raw chunks (POST ?upid=N) and the completion status. It checks what
// the client sends against the protocol, keeps the bytes it received, and can
// be scripted to answer status queries, refuse or drop a request.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/digest_guard.h"
#include "sim/server.h"

namespace sim {

struct Orvel20UploadOptions {
  std::string path = "/file_upload";
  // Credentials, algorithm and nonce policy the master demands.
  DigestGuard::Options digest;
  // Answers to the status queries made before an upload id is announced, in
  // order; once used up, {"status":0} (the go-ahead).
  std::vector<ScriptedReply> first_status;
  // The first this many upload ids the master is asked about count as known
  // from before, as a long-lived master knows those of earlier uploads (a
  // test cannot tell which id a client will draw): a status query for one
  // answers {"status": known_id_status}, and announcing one is a violation.
  int knows_first_ids_asked = 0;
  // 7: an earlier upload under the id finished; 6: it is still going on.
  int known_id_status = 7;
  // Answers to the status queries after every announced byte has arrived, in
  // order; once used up, {"status": completion_status}.
  std::vector<ScriptedReply> poll_replies;
  // 7 reports the upload finished; 6 keeps the client waiting forever.
  int completion_status = 7;
  // Replaces the answer to the announcement (a refusal or a fault). The
  // announcement then counts as not received.
  std::optional<ScriptedReply> announcement_reply;
  // Replaces the answer to the chunk of this number (1 = first) of each
  // upload. The chunk then counts as not received.
  std::map<std::size_t, ScriptedReply> chunk_replies;
  // Keep every received byte (tests compare them); when false only their
  // count and SHA-256 are kept, so large benchmark uploads cost no memory.
  bool keep_received_bytes = true;
};

// A status reply {"status": value}.
ScriptedReply status_reply(int value);
// A 200 reply with this exact body (any JSON, or not JSON at all).
ScriptedReply raw_status_reply(std::string body);

// What the master knows about one announced upload id.
struct Orvel20Upload {
  int upid = 0;
  std::string announcement;  // the body as received
  std::uint64_t announced_size = 0;
  std::string name;
  std::vector<std::size_t> chunk_sizes;  // of every accepted chunk, in order
  std::uint64_t received_size = 0;
  std::string received;         // the bytes, when kept
  std::string received_sha256;  // hex, once complete
  bool complete = false;
  int polls_after_completion = 0;
};

class Orvel20UploadState {
 public:
  // Every upload announced and accepted, in the order of announcement.
  std::vector<Orvel20Upload> uploads() const;
  // Everything the client did against the protocol, one line each; empty
  // when it behaved.
  std::vector<std::string> violations() const;
  // Status queries answered, announced or not.
  int status_queries() const;
  // The ids whose status queries were answered as known, in order.
  std::vector<int> known_ids_asked() const;

 private:
  friend class Orvel20UploadEndpoint;
  mutable std::mutex mutex_;
  std::vector<Orvel20Upload> uploads_;
  std::vector<std::string> violations_;
  int status_queries_ = 0;
  std::vector<int> known_ids_asked_;
};

// Registers the endpoint and its Digest guard on `server` (before start()).
// The returned state stays valid as long as anybody holds it.
std::shared_ptr<Orvel20UploadState> add_orvel20_upload_endpoint(Server& server, Orvel20UploadOptions options);

}  // namespace sim
