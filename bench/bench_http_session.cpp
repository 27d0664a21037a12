// How close one Digest-protected session comes to the round-trip floor.
//
// 3 exchanges (GET, JSON POST, GET) plus 103 raw POSTs of 10240 bytes, the
// shape of a 1 MiB upload transaction, against a simulated peer that adds a
// fixed delay to every request. Prints requests, connections, wall time and
// the floor (requests of an ideal client x delay), first against a peer that
// lets a nonce be reused, then against one that refuses reuse.
//
//   bench_http_session [delay_ms]   (default 5)

#include <curl/curl.h>
#include <httplib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "net/session.h"
#include "sim/digest_guard.h"
#include "sim/server.h"

namespace {

using namespace std::chrono_literals;
using sim::DigestGuard;

constexpr int kChunks = 103;
constexpr int kOtherExchanges = 3;

void run(const char* label, DigestGuard::NoncePolicy policy, std::chrono::milliseconds delay) {
  auto guard = std::make_shared<DigestGuard>(
      DigestGuard::Options{"admin", "marbles", "ORVEL", DigestGuard::Algorithm::Md5, policy});
  sim::Server::Options options;
  options.per_request_delay = delay;
  auto server = sim::start_on_free_loopback(
      71,
      [&](sim::Server& s) {
        s.on_get("/file_upload", [](const httplib::Request&, httplib::Response& res) {
          res.set_content(R"({"status":0})", "application/json");
        });
        s.on_post("/file_upload",
                  [](const httplib::Request&, httplib::Response& res) { res.set_content("", "text/plain"); });
        s.protect("/file_upload", guard);
      },
      options);

  const std::string url = server->base_url() + "/file_upload";
  const net::Timeouts timeouts{10000ms, 0ms, 30s};
  const std::string chunk(10240, 'x');

  const auto start = std::chrono::steady_clock::now();
  net::Session session;
  session.set_digest(net::DigestCredentials{"admin", "marbles"});
  int failures = 0;
  failures += session.get(url + "?upid=1", timeouts).status != 200;
  failures += session.post_json(url, R"({"size":1054720})", timeouts).status != 200;
  for (int i = 0; i < kChunks; ++i) failures += session.post_raw(url + "?upid=1", chunk, timeouts).status != 200;
  failures += session.get(url + "?upid=1", timeouts).status != 200;
  const double wall_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();

  // The ideal client: one challenge, then one request per exchange.
  const int floor_requests = 1 + kOtherExchanges + kChunks;
  const double floor_ms = floor_requests * static_cast<double>(delay.count());
  std::printf(
      "%-26s requests %4zu (floor %d)  connections %zu  wall %7.1f ms  floor %7.1f ms  ratio %.2fx  failed %d\n", label,
      server->requests().size(), floor_requests, server->connection_count(), wall_ms, floor_ms, wall_ms / floor_ms,
      failures);
}

}  // namespace

int main(int argc, char** argv) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  const std::chrono::milliseconds delay{argc > 1 ? std::atoi(argv[1]) : 5};
  std::printf("per-request delay %lld ms, %d chunks of 10240 bytes + %d other exchanges\n",
              static_cast<long long>(delay.count()), kChunks, kOtherExchanges);
  run("nonce reused", DigestGuard::NoncePolicy::Reusable, delay);
  run("nonce refused on reuse", DigestGuard::NoncePolicy::SingleUse, delay);
  curl_global_cleanup();
  return 0;
}
