#pragma once

// The simulator's HTTP(S) server core. Every simulated peer (ORVEL4/5 master,
// ORVEL20 master, IODD finder) is a Server with its own endpoints. The server
// records every request it receives, so tests assert on what the peer really
// got, and it can be scripted to answer with chosen statuses, bodies, delays
// and faults.

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/generated_body.h"

namespace httplib {
struct Request;
struct Response;
}  // namespace httplib

namespace sim {

class DigestGuard;

// One received request, as the server saw it.
struct RecordedRequest {
  std::string method;
  std::string target;  // path with query string, as sent
  std::string path;    // path only
  // Names as sent; cpp-httplib keeps them sorted by name (case-insensitively),
  // not in the order they arrived.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;                 // every byte
  std::string body_sha256;          // hex
  std::uint64_t connection_id = 0;  // the same for requests on one TCP connection
  double at_seconds = 0;            // when its header arrived, since the server first started (steady clock)
  std::map<std::string, std::string> digest_fields;  // parsed Authorization: Digest ...
  std::string digest_verdict;                        // "" (unprotected), "ok", "challenged", or why it was refused
  // The status answered; 0 while the answer is still held back (delay, stall)
  // and when the connection was dropped mid-body.
  int status = 0;

  std::optional<std::string> header(const std::string& name) const;  // case-insensitive
  nlohmann::json to_json() const;                                    // one JSON-lines record (body as length and hash)
};

// A fault or a scripted answer for one request.
struct ScriptedReply {
  enum class Fault {
    None,         // answer status/body/content_type
    DropMidBody,  // send the headers (full Content-Length) and half the body, then close;
                  // an empty body is replaced by 1024 filler bytes so there is a half to send
    Stall,        // hold the request for `stall` (plus `delay`), then let the handler answer
                  // as usual: status, body and content_type are not used
    Drip,         // answer status and body, the body at `drip_rate` bytes per second: a
                  // peer that keeps a transfer alive without ever finishing it
    Redirect,     // answer `status` (302 when it is left at 200) with "Location: {location}"
  };
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  std::chrono::milliseconds delay{0};  // added before the answer
  Fault fault = Fault::None;
  std::chrono::milliseconds stall{0};
  std::vector<std::pair<std::string, std::string>> headers{};  // extra reply headers (Retry-After, ...)
  // Replaces `body` (with None and Drip): produced as it is sent, so a body
  // of GiBs costs the simulator nothing.
  std::optional<GeneratedBody> generated{};
  // Send the body chunked, without announcing its length, so the client
  // learns the size only by counting (None and Drip).
  bool chunked = false;
  std::size_t drip_rate = 0;  // Drip: bytes per second, at least 1
  std::string location{};     // Redirect
};

// A request held for `how_long`, then answered by the handler as usual (a
// hold of zero lets one request of a script through untouched).
inline ScriptedReply held_for(std::chrono::milliseconds how_long) {
  ScriptedReply reply;
  reply.fault = ScriptedReply::Fault::Stall;
  reply.stall = how_long;
  return reply;
}

class Server {
 public:
  struct Options {
    std::string host = "127.0.0.1";
    int port = 0;  // 0 picks a free port
    // HTTPS when both are set (PEM files).
    std::string cert_file;
    std::string key_file;
    // Added before every answer; benchmarks use it as a fixed round-trip time.
    std::chrono::milliseconds per_request_delay{0};
    // Append every recorded request to this JSON-lines file as it arrives.
    std::string request_log_file;
    // How long an idle keep-alive connection is kept open for its next request.
    std::chrono::seconds keep_alive_timeout{10};
  };

  // The handler fills the reply. It runs on a server thread.
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  explicit Server(Options options);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Register endpoints, before or after start(). `path` is matched exactly (no query,
  // percent-decoded). A request nobody handles is recorded and answered 404.
  // POST/PUT/PATCH handlers get the raw body in req.body, multipart bodies
  // included (req.files stays empty: peers parse what they must check).
  // A handler that throws answers 500 with the exception's text.
  void on_get(const std::string& path, Handler handler);
  void on_post(const std::string& path, Handler handler);
  void on(const std::string& method, const std::string& path, Handler handler);

  // Requests under `path_prefix` must carry a Digest answer the guard accepts;
  // the guard's challenge is sent otherwise. The longest matching prefix wins.
  void protect(const std::string& path_prefix, std::shared_ptr<DigestGuard> guard);

  // Queue scripted answers for METHOD + path; each request consumes one and
  // skips the handler. When the queue is empty the handler answers again.
  void script(const std::string& method, const std::string& path, std::vector<ScriptedReply> replies);
  void clear_scripts();

  // Binds and starts serving on a background thread. Throws std::runtime_error
  // when the address cannot be bound (another server holds it: SO_REUSEPORT
  // is deliberately off) or the certificate cannot be loaded. A stopped
  // server can be started again; its records and scripts stay.
  void start();
  // Closes the listening socket and every open connection, wakes held
  // requests and waits for the server threads. Idempotent.
  void stop();
  bool running() const;

  const std::string& host() const;
  int port() const;
  std::string base_url() const;  // "http://host:port" or "https://host:port"

  // In arrival order, except that a request cpp-httplib refuses by itself
  // (an unknown method, a malformed line) is recorded just after its answer.
  std::vector<RecordedRequest> requests() const;
  std::vector<RecordedRequest> requests_to(const std::string& path) const;
  std::size_t request_count() const;     // requests().size() without copying the record
  std::size_t connection_count() const;  // TCP connections accepted so far (with or without requests)
  void clear_requests();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Starts a plain-HTTP server on port 80 of a free loopback address
// 127.<octet>.x.y (masters' URLs carry no port, so each simulated master
// needs an address of its own). `configure` registers the endpoints before
// the server starts. Tries other addresses when one is taken, so test
// processes that run at the same time never collide.
std::unique_ptr<Server> start_on_free_loopback(int octet, const std::function<void(Server&)>& configure,
                                               Server::Options options = {});

}  // namespace sim
