// What the simulator itself costs per request, so protocol benchmarks can tell
// its share from the client's.
//
// Prints, for a plain cpp-httplib client on loopback: requests per second on
// one keep-alive connection (GET; POST of 10240 bytes; HTTPS GET), with a new
// connection per request, the overhead above a fixed per-request delay, and
// the memory held by the record.
//
//   bench_sim_server [requests]   (default 5000)

#include <httplib.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "sim/server.h"
#include "sim/test_ca.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int OCTET = 81;

void register_endpoints(sim::Server& server) {
  server.on_get("/status", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"status":0})", "application/json");
  });
  server.on_post("/chunk", [](const httplib::Request&, httplib::Response& res) { res.set_content("", "text/plain"); });
}

long max_rss_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// CPU time of the whole process (client and server threads): unlike wall
// time, it barely moves when other builds share the machine.
double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Runs `count` requests and prints their rate; returns the wall time.
double measure(const char* label, int count, const sim::Server& server, const std::function<bool()>& request) {
  int failures = 0;
  const auto begin = Clock::now();
  const double cpu_begin = cpu_seconds();
  for (int i = 0; i < count; ++i) failures += request() ? 0 : 1;
  const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
  const double cpu = cpu_seconds() - cpu_begin;
  std::printf("%-30s %5d requests %7.0f req/s %7.1f us/req (cpu %6.1f us/req)  connections %4zu  failed %d\n", label,
              count, count / seconds, seconds * 1e6 / count, cpu * 1e6 / count, server.connection_count(), failures);
  return seconds;
}

std::unique_ptr<httplib::Client> keep_alive_client(const sim::Server& server) {
  auto client = std::make_unique<httplib::Client>(server.host(), server.port());
  client->set_keep_alive(true);
  client->set_tcp_nodelay(true);
  return client;
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5000;

  {
    auto server = sim::start_on_free_loopback(OCTET, register_endpoints);
    auto client = keep_alive_client(*server);
    measure("GET, one connection", count, *server, [&] { return client->Get("/status") != nullptr; });
  }
  {
    auto server = sim::start_on_free_loopback(OCTET, register_endpoints);
    auto client = keep_alive_client(*server);
    const std::string chunk(10240, 'x');
    const long rss_before = max_rss_kib();
    measure("POST 10240 B, one connection", count, *server,
            [&] { return client->Post("/chunk", chunk, "application/octet-stream") != nullptr; });
    std::printf("%-30s %5ld KiB max RSS growth for %zu recorded bodies\n", "", max_rss_kib() - rss_before,
                server->request_count());
  }
  {
    auto server = sim::start_on_free_loopback(OCTET, register_endpoints);
    const int fresh = std::min(count, 2000);
    measure("GET, new connection each", fresh, *server, [&] {
      httplib::Client client(server->host(), server->port());
      client.set_tcp_nodelay(true);
      return client.Get("/status") != nullptr;
    });
  }
  {
    const auto dir = std::filesystem::temp_directory_path() / ("bench-sim-certs-" + std::to_string(::getpid()));
    const auto certificates = sim::generate_test_certificates(dir.string());
    sim::Server::Options options;
    options.cert_file = certificates.server_cert_file;
    options.key_file = certificates.server_key_file;
    sim::Server server(options);
    register_endpoints(server);
    server.start();
    httplib::SSLClient client(server.host(), server.port());
    client.set_keep_alive(true);
    client.set_tcp_nodelay(true);
    client.enable_server_certificate_verification(true);
    client.set_ca_cert_path(certificates.ca_cert_file.c_str());
    measure("HTTPS GET, one connection", count, server, [&] { return client.Get("/status") != nullptr; });
    server.stop();
    std::filesystem::remove_all(dir);
  }
  {
    sim::Server::Options options;
    options.per_request_delay = 5ms;
    auto server = sim::start_on_free_loopback(OCTET, register_endpoints, options);
    auto client = keep_alive_client(*server);
    const int delayed = std::min(count, 200);
    const double seconds =
        measure("GET, 5 ms per-request delay", delayed, *server, [&] { return client->Get("/status") != nullptr; });
    std::printf("%-30s %5.0f us/req above the delay\n", "", (seconds / delayed - 0.005) * 1e6);
  }
  return 0;
}
