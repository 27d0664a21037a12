#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/limits.h"
#include "net/transport_error.h"

namespace net {

// A request's time-outs; defined with every other limit in core/limits.h.
using Timeouts = tavrin::Timeouts;

struct DigestCredentials {
  std::string user;
  std::string password;
};

// One part of a multipart/form-data body. A part with a file_name is sent as
// a file (with its content type); the others as plain text fields.
struct FormPart {
  std::string name;
  std::string data;
  std::optional<std::string> file_name;
  std::optional<std::string> content_type;
  // When set, the part's content is read from this file while the request
  // is sent, never held in memory; `data` is then ignored.
  std::optional<std::string> file_path;
};

struct Request {
  enum class Method { Get, Post };
  Method method = Method::Get;
  std::string url;
  // POST body: raw bytes, sent as they are. Ignored when `form` is not empty.
  std::string body;
  // Content-Type of a raw body; none is sent when empty.
  std::optional<std::string> content_type;
  // When not empty, the body is a multipart form of these parts, in order.
  std::vector<FormPart> form;
  Timeouts timeouts;
  // When set, the body of a 200 reply is handed to this sink as it arrives
  // instead of being kept in Response::body, so memory stays flat for large
  // downloads. Returning false aborts the transfer with a TransportError.
  std::function<bool(const char* data, std::size_t size)> body_sink;
  // The largest reply body accepted, kept in memory or handed to the sink;
  // a longer one ends the transfer with a TransportError that says so (at
  // once when the peer announces its length). Of a reply that the body_sink
  // does not take, at most limits::kMaxUnsunkBody is kept in Response::body.
  std::size_t max_body = tavrin::limits::kMaxBodyInMemory;
  // Where a redirect may lead, as a libcurl protocol list ("http,https",
  // "https"), and how many redirects are followed. A refused redirect is a
  // TransportError. The request's own URL may use http or https only.
  std::string redirect_protocols = "http,https";
  long max_redirects = 5;
};

struct Response {
  long status = 0;
  std::string body;  // empty when a body_sink took a 200 reply's body
};

// Counters for tests and benchmarks.
struct SessionStats {
  long requests = 0;     // HTTP requests put on the wire, Digest challenges included
  long connections = 0;  // new TCP connections opened
};

// An HTTP(S) client session: one libcurl easy handle, reused for every
// request, so the connection stays open and an answered Digest challenge is
// answered again straight away on the next request. Move-only.
//
// Thread use: one session belongs to one thread at a time. curl_global_init
// must have run (main does it) before the first session is made.
class Session {
 public:
  Session();
  ~Session();
  Session(Session&&) noexcept;
  Session& operator=(Session&&) noexcept;
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Answer Digest challenges (MD5 or SHA-256, qop=auth) with these from now
  // on; std::nullopt sends no credentials.
  void set_digest(std::optional<DigestCredentials> credentials);

  // Sends the request and returns the final reply, whatever its status.
  // Throws TransportError when no reply could be had, and tavrin::Cancelled
  // when the calling thread's job is stopped (core/stop.h) before or during
  // the transfer: a transfer in flight ends within about a second of that.
  Response perform(const Request& request);

  Response get(const std::string& url, const Timeouts& timeouts);
  Response post_raw(const std::string& url, std::string body, const Timeouts& timeouts);
  Response post_json(const std::string& url, std::string json_text, const Timeouts& timeouts);
  Response post_form(const std::string& url, std::vector<FormPart> parts, const Timeouts& timeouts);

  SessionStats stats() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace net
