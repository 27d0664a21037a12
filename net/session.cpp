#include "net/session.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <limits>
#include <string_view>
#include <utility>

#include "core/size_text.h"
#include "core/stop.h"
#include "net/curl_handles.h"
#include "net/http_reply.h"

namespace net {
namespace {

// libcurl ignores these two variables (only the curl tool reads them), yet
// companies with a private CA and our tests rely on them.
const char* ca_bundle_from_environment() {
  for (const char* name : {"CURL_CA_BUNDLE", "SSL_CERT_FILE"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return value;
  }
  return nullptr;
}

curl_off_t curl_cap(std::size_t bytes) {
  constexpr auto kLargest = static_cast<std::size_t>(std::numeric_limits<curl_off_t>::max());
  return static_cast<curl_off_t>(std::min(bytes, kLargest));
}

}  // namespace

struct Session::Impl {
  CurlEasy easy;
  std::optional<DigestCredentials> digest;
  SessionStats stats;

  // A Digest answer has been accepted on this handle, so libcurl now sends
  // answers straight away. A master that refuses reused nonces answers those
  // with a fresh 401 (stale=false), which libcurl does not retry by itself.
  bool digest_primed = false;
  // Once a master has refused a reused answer, start every request from a
  // clean handle: each exchange then costs challenge + answer, but works.
  bool reset_before_each = false;

  // Per-transfer state, read by the callbacks.
  struct Transfer {
    Impl* self = nullptr;
    const Request* request = nullptr;
    std::string body;
    std::size_t received = 0;  // body bytes of the current reply, kept or sunk
    bool too_large = false;
    bool stopped = false;  // the job was stopped: the transfer was aborted for that
    std::exception_ptr sink_failure;
    char error_buffer[CURL_ERROR_SIZE] = {};
  };

  static size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::string_view line(data, size * count);
    // Every final status line is one request on the wire. A new response
    // replaces any body an earlier one (a challenge, a redirect) left behind.
    if (starts_final_reply(line)) {
      ++t->self->stats.requests;
      t->body.clear();
      t->received = 0;
    }
    return size * count;
  }

  static size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    if (t->received + n > t->request->max_body) {
      t->too_large = true;
      return 0;
    }
    t->received += n;
    long status = 0;
    curl_easy_getinfo(t->self->easy.get(), CURLINFO_RESPONSE_CODE, &status);
    if (t->request->body_sink && status == 200) {
      // Exceptions must not cross libcurl's C frames: keep it and rethrow later.
      try {
        if (!t->request->body_sink(data, n)) return 0;
      } catch (...) {
        t->sink_failure = std::current_exception();
        return 0;
      }
      return n;
    }
    // Beside a sink, another reply (an error page) is read for its status
    // only: the cap above may be as large as a whole archive, which must
    // not end up in memory.
    const std::size_t keep = t->request->body_sink ? tavrin::limits::kMaxUnsunkBody : t->request->max_body;
    if (t->body.size() < keep) t->body.append(data, std::min(n, keep - t->body.size()));
    return n;
  }

  // libcurl calls this about once a second even while nothing moves (and
  // while connecting), so a stop ends a stalled transfer that soon, not only
  // when the stall limit runs out.
  static int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* t = static_cast<Transfer*>(user);
    if (!tavrin::stop_requested()) return 0;
    t->stopped = true;
    return 1;
  }

  void apply_options(const Request& request, Transfer& transfer, CurlSlist& headers, CurlMime& mime) {
    CURL* h = easy.get();
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(h, CURLOPT_USERAGENT, "Tavrin/0.1");
    // No file://, dict:// or the like, whatever a configured URL or a
    // redirect says; a request may narrow its redirects further (the finder
    // allows https only, so no redirect can downgrade it to plain text).
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, request.redirect_protocols.c_str());
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, request.max_redirects);
    // Refuses a reply whose announced length passes the cap before any of
    // it is read; on_body counts what arrives without an announced length.
    curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, curl_cap(request.max_body));
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, transfer.error_buffer);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &Impl::on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Impl::on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &Impl::on_progress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    if (const char* bundle = ca_bundle_from_environment()) curl_easy_setopt(h, CURLOPT_CAINFO, bundle);

    const Timeouts& t = request.timeouts;
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(t.connect.count()));
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(t.total.count()));
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, t.stall.count() > 0 ? std::max(1L, t.min_bytes_per_second) : 0L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(t.stall.count()));

    if (digest) {
      curl_easy_setopt(h, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_DIGEST));
      curl_easy_setopt(h, CURLOPT_USERNAME, digest->user.c_str());
      curl_easy_setopt(h, CURLOPT_PASSWORD, digest->password.c_str());
    } else {
      // No method is allowed, so nothing is sent; the empty user only makes
      // libcurl settle a 401's challenge at once. Without a user, libcurl
      // keeps the challenge marked as seen into the next transfer, ignores
      // the fresh challenge of a refused Digest answer there as a
      // duplicate, and sends the refused answer a second time.
      curl_easy_setopt(h, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_NONE));
      curl_easy_setopt(h, CURLOPT_USERNAME, "");
      curl_easy_setopt(h, CURLOPT_PASSWORD, "");
    }

    // Waiting for "100 Continue" costs a round trip (or a second against a
    // peer that never sends it) on every chunk.
    headers.append("Expect:");
    if (request.method == Request::Method::Get) {
      curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    } else if (!request.form.empty()) {
      for (const FormPart& part : request.form) {
        curl_mimepart* p = curl_mime_addpart(mime.get(h));
        curl_mime_name(p, part.name.c_str());
        if (part.file_path) {
          // Streamed from the file as the request goes out.
          if (curl_mime_filedata(p, part.file_path->c_str()) != CURLE_OK) {
            throw TransportError("Cannot read " + *part.file_path);
          }
        } else {
          curl_mime_data(p, part.data.data(), part.data.size());
        }
        if (part.file_name) curl_mime_filename(p, part.file_name->c_str());
        if (part.content_type) curl_mime_type(p, part.content_type->c_str());
      }
      curl_easy_setopt(h, CURLOPT_MIMEPOST, mime.get(h));
    } else {
      curl_easy_setopt(h, CURLOPT_POST, 1L);
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
      // Without this libcurl labels raw bytes as a URL-encoded form.
      headers.append(request.content_type ? "Content-Type: " + *request.content_type : "Content-Type:");
    }
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  }

  Response perform_once(const Request& request) {
    Transfer transfer;
    transfer.self = this;
    transfer.request = &request;
    CurlSlist headers;
    CurlMime mime;
    apply_options(request, transfer, headers, mime);

    const CURLcode code = curl_easy_perform(easy.get());

    long new_connections = 0;
    curl_easy_getinfo(easy.get(), CURLINFO_NUM_CONNECTS, &new_connections);
    stats.connections += new_connections;
    // The handle must not keep pointers into this frame's buffers.
    curl_easy_setopt(easy.get(), CURLOPT_ERRORBUFFER, nullptr);
    curl_easy_setopt(easy.get(), CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(easy.get(), CURLOPT_MIMEPOST, nullptr);
    curl_easy_setopt(easy.get(), CURLOPT_POSTFIELDS, nullptr);

    // Not a TransportError: the peer did nothing wrong.
    if (transfer.stopped) throw tavrin::Cancelled();
    if (transfer.sink_failure) std::rethrow_exception(transfer.sink_failure);
    if (transfer.too_large || code == CURLE_FILESIZE_EXCEEDED) {
      throw ReplyRefused(request.url, "the reply is larger than " + tavrin::size_text(request.max_body));
    }
    if (code != CURLE_OK) {
      const std::string detail = transfer.error_buffer[0] != '\0' ? transfer.error_buffer : curl_easy_strerror(code);
      throw TransportError(detail);
    }
    Response response;
    curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &response.status);
    response.body = std::move(transfer.body);
    return response;
  }
};

Session::Session() : impl_(std::make_unique<Impl>()) {}
Session::~Session() = default;
Session::Session(Session&&) noexcept = default;
Session& Session::operator=(Session&&) noexcept = default;

void Session::set_digest(std::optional<DigestCredentials> credentials) {
  impl_->digest = std::move(credentials);
  impl_->digest_primed = false;
}

Response Session::perform(const Request& request) {
  // A stopped job puts nothing more on the wire.
  tavrin::throw_if_stopped();
  Impl& s = *impl_;
  if (s.reset_before_each) curl_easy_reset(s.easy.get());
  Response response = s.perform_once(request);
  if (s.digest && response.status == 401 && s.digest_primed && !s.reset_before_each) {
    // Our reused answer was refused with a fresh challenge: answer that
    // challenge from a clean handle, and keep doing so for this peer.
    s.reset_before_each = true;
    curl_easy_reset(s.easy.get());
    response = s.perform_once(request);
  }
  if (s.digest && response.status != 401) s.digest_primed = true;
  return response;
}

namespace {

Request request_to(Request::Method method, const std::string& url, const Timeouts& timeouts) {
  Request r;
  r.method = method;
  r.url = url;
  r.timeouts = timeouts;
  return r;
}

}  // namespace

Response Session::get(const std::string& url, const Timeouts& timeouts) {
  return perform(request_to(Request::Method::Get, url, timeouts));
}

Response Session::post_raw(const std::string& url, std::string body, const Timeouts& timeouts) {
  Request r = request_to(Request::Method::Post, url, timeouts);
  r.body = std::move(body);
  return perform(r);
}

Response Session::post_json(const std::string& url, std::string json_text, const Timeouts& timeouts) {
  Request r = request_to(Request::Method::Post, url, timeouts);
  r.body = std::move(json_text);
  r.content_type = "application/json";
  return perform(r);
}

Response Session::post_form(const std::string& url, std::vector<FormPart> parts, const Timeouts& timeouts) {
  Request r = request_to(Request::Method::Post, url, timeouts);
  r.form = std::move(parts);
  return perform(r);
}

SessionStats Session::stats() const {
  return impl_->stats;
}

}  // namespace net
