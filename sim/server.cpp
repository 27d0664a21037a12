#include "sim/server.h"

#include <sys/socket.h>

#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <limits>
#include <stdexcept>
#include <thread>

#include "sim/accepted_sockets.h"
#include "sim/connection_queue.h"
#include "sim/crypto.h"
#include "sim/digest_guard.h"
#include "sim/reply_faults.h"

namespace sim {
namespace {

using Clock = std::chrono::steady_clock;

// Stamped by the pre-routing hook, which runs on the connection's thread as
// soon as the request header is parsed (before the body is read).
thread_local Clock::time_point header_arrival;
// Whether the current request made it into the record; cpp-httplib answers
// some requests itself (a malformed request line, a body over the limit) and
// those are recorded from its logger instead.
thread_local bool request_recorded = false;

// Connections are never cut for having served "too many" requests: clients
// must be able to keep one connection for thousands of requests.
constexpr std::size_t KEEP_ALIVE_MAX_COUNT = std::numeric_limits<std::size_t>::max() / 2;
// Enough threads for every master a test or demo runs at once to hold a few
// keep-alive connections; more connections wait for a free thread.
constexpr std::size_t MAX_CONNECTION_THREADS = 64;
// A bound on what one request body may make the simulator hold in memory.
constexpr std::size_t MAX_REQUEST_BODY = std::size_t{512} * 1024 * 1024;

}  // namespace

struct Server::Impl {
  Options options;
  std::unique_ptr<httplib::Server> http;
  std::thread listener;
  std::atomic<bool> listener_finished{false};
  bool running = false;
  int port = 0;
  bool ever_started = false;
  Clock::time_point started;

  std::atomic<std::uint64_t> connections{0};

  mutable std::mutex mutex;                                        // everything below
  std::map<std::string, std::map<std::string, Handler>> handlers;  // method -> path -> handler
  std::vector<std::pair<std::string, std::shared_ptr<DigestGuard>>> guards;
  std::condition_variable stop_signal;
  bool stopping = false;
  std::map<std::string, std::deque<ScriptedReply>> scripts;  // "METHOD path" -> replies
  std::vector<RecordedRequest> records;
  std::uint64_t first_sequence = 0;  // sequence number of records[0]
  std::ofstream log;

  void install_routes();
  void serve(const httplib::Request& req, httplib::Response& res);
  RecordedRequest describe(const httplib::Request& req) const;
  void record_unserved(const httplib::Request& req, int status);
  std::shared_ptr<DigestGuard> guard_for(const std::string& path) const;
  std::optional<ScriptedReply> next_script(const std::string& method, const std::string& path);
  std::uint64_t record(RecordedRequest request);
  void finish(std::uint64_t sequence, int status);
  bool hold(std::chrono::milliseconds duration);
  void run_handler(const httplib::Request& req, httplib::Response& res);
};

void Server::Impl::install_routes() {
  http->set_pre_routing_handler([](const httplib::Request&, httplib::Response&) {
    header_arrival = Clock::now();
    request_recorded = false;
    return httplib::Server::HandlerResponse::Unhandled;
  });
  http->set_logger([this](const httplib::Request& req, const httplib::Response& res) {
    if (!request_recorded) record_unserved(req, res.status);
    request_recorded = false;
    header_arrival = {};
  });
  const auto plain = [this](const httplib::Request& req, httplib::Response& res) { serve(req, res); };
  const auto with_body = [this](const httplib::Request& req, httplib::Response& res,
                                const httplib::ContentReader& reader) {
    // The request object belongs to cpp-httplib's connection loop and is not
    // const there. Its own multipart parser would swallow the raw bytes (and
    // accept sloppy bodies), so the content type is hidden while reading.
    auto& request = const_cast<httplib::Request&>(req);
    const httplib::Headers original = request.headers;
    request.headers.erase("Content-Type");
    std::string body;
    const bool complete = reader([&body](const char* data, std::size_t size) {
      body.append(data, size);
      return true;
    });
    request.headers = original;
    request.body = std::move(body);
    if (!complete) {
      // The client went away mid-body: keep what arrived, nobody is left to answer.
      record_unserved(request, 0);
      res.status = 400;
      return;
    }
    serve(request, res);
  };
  const std::string any = ".*";
  http->Get(any, plain);  // HEAD too
  http->Delete(any, plain);
  http->Options(any, plain);
  http->Post(any, with_body);
  http->Put(any, with_body);
  http->Patch(any, with_body);
}

std::shared_ptr<DigestGuard> Server::Impl::guard_for(const std::string& path) const {
  std::lock_guard lock(mutex);
  std::shared_ptr<DigestGuard> best;
  std::size_t best_length = 0;
  for (const auto& [prefix, guard] : guards) {
    if (path.compare(0, prefix.size(), prefix) == 0 && (!best || prefix.size() > best_length)) {
      best = guard;
      best_length = prefix.size();
    }
  }
  return best;
}

std::optional<ScriptedReply> Server::Impl::next_script(const std::string& method, const std::string& path) {
  std::lock_guard lock(mutex);
  auto it = scripts.find(method + " " + path);
  if (it == scripts.end() || it->second.empty()) return std::nullopt;
  ScriptedReply reply = std::move(it->second.front());
  it->second.pop_front();
  return reply;
}

std::uint64_t Server::Impl::record(RecordedRequest request) {
  request_recorded = true;
  std::lock_guard lock(mutex);
  records.push_back(std::move(request));
  return first_sequence + records.size() - 1;
}

RecordedRequest Server::Impl::describe(const httplib::Request& req) const {
  RecordedRequest request;
  request.method = req.method;
  request.target = req.target;
  request.path = req.path;
  for (const auto& [name, value] : req.headers) request.headers.emplace_back(name, value);
  request.body = req.body;
  request.body_sha256 = sha256_hex(req.body);
  request.connection_id = current_connection_id();
  // A request rejected before routing was never stamped: it arrived just now.
  const Clock::time_point arrival = header_arrival == Clock::time_point{} ? Clock::now() : header_arrival;
  request.at_seconds = std::chrono::duration<double>(arrival - started).count();
  return request;
}

void Server::Impl::record_unserved(const httplib::Request& req, int status) {
  finish(record(describe(req)), status);
}

void Server::Impl::finish(std::uint64_t sequence, int status) {
  std::lock_guard lock(mutex);
  if (sequence < first_sequence) return;  // cleared meanwhile
  RecordedRequest& request = records[sequence - first_sequence];
  request.status = status;
  if (log.is_open()) {
    // Bytes from the wire need not be UTF-8; the log must not throw on them.
    log << request.to_json().dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
    log.flush();
  }
}

bool Server::Impl::hold(std::chrono::milliseconds duration) {
  if (duration.count() <= 0) return true;
  std::unique_lock lock(mutex);
  return !stop_signal.wait_for(lock, duration, [this] { return stopping; });
}

void Server::Impl::run_handler(const httplib::Request& req, httplib::Response& res) {
  Handler handler;
  {
    std::lock_guard lock(mutex);
    const std::string method = req.method == "HEAD" ? "GET" : req.method;
    if (auto by_method = handlers.find(method); by_method != handlers.end()) {
      if (auto it = by_method->second.find(req.path); it != by_method->second.end()) handler = it->second;
    }
  }
  if (!handler) {
    res.status = 404;
    res.set_content("no such endpoint", "text/plain");
    return;
  }
  res.status = 200;
  try {
    handler(req, res);
  } catch (const std::exception& error) {
    res = httplib::Response();
    res.status = 500;
    res.set_content(error.what(), "text/plain");
  } catch (...) {
    res = httplib::Response();
    res.status = 500;
    res.set_content("handler failed", "text/plain");
  }
}

void Server::Impl::serve(const httplib::Request& req, httplib::Response& res) {
  RecordedRequest request = describe(req);
  std::optional<DigestGuard::Verdict> refusal;
  if (auto guard = guard_for(req.path)) {
    DigestGuard::Verdict verdict = guard->check(req.method, req.target, req.get_header_value("Authorization"));
    request.digest_fields = verdict.fields;
    request.digest_verdict = verdict.reason == "no credentials" ? "challenged" : verdict.reason;
    if (!verdict.accepted) {
      res.status = 401;
      res.set_header("WWW-Authenticate", guard->challenge(verdict.stale));
      res.set_content("401 Unauthorized", "text/plain");
      refusal = std::move(verdict);
    }
  }
  // A challenge does not use up a scripted reply: scripts describe what the
  // peer answers to requests it lets in.
  std::optional<ScriptedReply> script;
  if (!refusal) script = next_script(req.method, req.path);

  const std::uint64_t sequence = record(std::move(request));
  auto wait = options.per_request_delay;
  if (script)
    wait +=
        script->delay + (script->fault == ScriptedReply::Fault::Stall ? script->stall : std::chrono::milliseconds{0});
  if (!hold(wait)) {
    // Stopping: the held request gets no complete answer.
    res.status = 503;
    drop_mid_body(res, "", "text/plain");
    finish(sequence, 0);
    return;
  }

  if (!refusal && (!script || script->fault == ScriptedReply::Fault::Stall)) {
    run_handler(req, res);
  } else if (script) {
    answer_scripted(res, *script, [this](std::chrono::milliseconds duration) { return hold(duration); });
    if (script->fault == ScriptedReply::Fault::DropMidBody) {
      finish(sequence, 0);
      return;
    }
  }
  finish(sequence, res.status);
}

Server::Server(Options options) : impl_(std::make_unique<Impl>()) {
  impl_->options = std::move(options);
}

Server::~Server() {
  stop();
}

void Server::on_get(const std::string& path, Handler handler) {
  on("GET", path, std::move(handler));
}

void Server::on_post(const std::string& path, Handler handler) {
  on("POST", path, std::move(handler));
}

void Server::on(const std::string& method, const std::string& path, Handler handler) {
  std::lock_guard lock(impl_->mutex);
  impl_->handlers[method][path] = std::move(handler);
}

void Server::protect(const std::string& path_prefix, std::shared_ptr<DigestGuard> guard) {
  std::lock_guard lock(impl_->mutex);
  impl_->guards.emplace_back(path_prefix, std::move(guard));
}

void Server::script(const std::string& method, const std::string& path, std::vector<ScriptedReply> replies) {
  std::lock_guard lock(impl_->mutex);
  auto& queue = impl_->scripts[method + " " + path];
  for (auto& reply : replies) queue.push_back(std::move(reply));
}

void Server::clear_scripts() {
  std::lock_guard lock(impl_->mutex);
  impl_->scripts.clear();
}

void Server::start() {
  Impl& impl = *impl_;
  if (impl.running) throw std::logic_error("sim::Server already running");
  const Options& options = impl.options;
  if (!options.cert_file.empty() && !options.key_file.empty()) {
    impl.http = std::make_unique<httplib::SSLServer>(options.cert_file.c_str(), options.key_file.c_str());
  } else {
    impl.http = std::make_unique<httplib::Server>();
  }
  if (!impl.http->is_valid()) {
    impl.http.reset();
    throw std::runtime_error("cannot load certificate " + options.cert_file + " / key " + options.key_file);
  }
  httplib::Server& http = *impl.http;
  http.set_keep_alive_max_count(KEEP_ALIVE_MAX_COUNT);
  http.set_keep_alive_timeout(options.keep_alive_timeout.count());
  // Without it, a reply's header and body writes meet Nagle and the client's
  // delayed ACK: tens of milliseconds per request.
  http.set_tcp_nodelay(true);
  http.set_payload_max_length(MAX_REQUEST_BODY);
  // cpp-httplib's default sets SO_REUSEPORT, which would let two test
  // processes bind the same address silently; a clash must fail the bind.
  http.set_socket_options([](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  http.new_task_queue = [&impl] { return new ConnectionQueue(impl.connections, MAX_CONNECTION_THREADS); };
  impl.install_routes();

  int port = options.port;
  if (port == 0) {
    port = http.bind_to_any_port(options.host);
  } else if (!http.bind_to_port(options.host, port)) {
    port = -1;
  }
  if (port <= 0) {
    impl.http.reset();
    throw std::runtime_error("cannot bind " + options.host + ":" + std::to_string(options.port));
  }
  impl.port = port;

  {
    std::lock_guard lock(impl.mutex);
    impl.stopping = false;
    if (!options.request_log_file.empty() && !impl.log.is_open()) {
      impl.log.open(options.request_log_file, std::ios::app | std::ios::binary);
      if (!impl.log) {
        impl.http.reset();
        throw std::runtime_error("cannot open request log " + options.request_log_file);
      }
    }
  }
  if (!impl.ever_started) {
    impl.started = Clock::now();
    impl.ever_started = true;
  }
  impl.listener_finished = false;
  impl.listener = std::thread([&impl, &http] {
    http.listen_after_bind();
    impl.listener_finished = true;
  });
  // stop() must not race the listener's start: cpp-httplib ignores a stop
  // that comes before it is running.
  while (!http.is_running() && !impl.listener_finished) std::this_thread::sleep_for(std::chrono::microseconds(100));
  impl.running = true;
  if (impl.listener_finished) {
    stop();
    throw std::runtime_error("cannot listen on " + options.host + ":" + std::to_string(port));
  }
}

void Server::stop() {
  Impl& impl = *impl_;
  if (!impl.http) return;
  {
    std::lock_guard lock(impl.mutex);
    impl.stopping = true;
  }
  impl.stop_signal.notify_all();
  impl.http->stop();
  shutdown_accepted_sockets(impl.options.host, impl.port);
  if (impl.listener.joinable()) impl.listener.join();
  impl.http.reset();
  impl.running = false;
}

bool Server::running() const {
  return impl_->running;
}

const std::string& Server::host() const {
  return impl_->options.host;
}

int Server::port() const {
  return impl_->port;
}

std::string Server::base_url() const {
  const bool tls = !impl_->options.cert_file.empty() && !impl_->options.key_file.empty();
  const std::string& host = impl_->options.host;
  const std::string shown = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  return (tls ? "https://" : "http://") + shown + ":" + std::to_string(impl_->port);
}

std::vector<RecordedRequest> Server::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->records;
}

std::vector<RecordedRequest> Server::requests_to(const std::string& path) const {
  std::lock_guard lock(impl_->mutex);
  std::vector<RecordedRequest> matching;
  for (const auto& request : impl_->records) {
    if (request.path == path) matching.push_back(request);
  }
  return matching;
}

std::size_t Server::request_count() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->records.size();
}

std::size_t Server::connection_count() const {
  return impl_->connections.load();
}

void Server::clear_requests() {
  std::lock_guard lock(impl_->mutex);
  impl_->first_sequence += impl_->records.size();
  impl_->records.clear();
}

}  // namespace sim
