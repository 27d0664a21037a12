// Peak memory of the client against hostile replies: a finder search reply
// and a master's device document of 16 MiB of '[' and of 60 MiB of "0,",
// announced (Content-Length) and unannounced (chunked), and of 1 MiB of each
// (just inside the size cap, so the JSON bounds refuse them), beside an
// honest reply of each.
//
// Each reply is read by a child process of its own (this program started
// with --client), so every figure is one client's peak RSS, apart from the
// simulator's and from the other cases.

#include <curl/curl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "bench/peak_rss.h"
#include "jobs/discovery.h"
#include "net/session.h"
#include "repository/finder_search.h"
#include "repository/hit_choice.h"
#include "sim/discovery_documents.h"
#include "sim/finder.h"
#include "sim/generated_body.h"
#include "sim/server.h"
#include "sim/test_ca.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kOctet = 44;
constexpr const char* kProduct = "PX-310 Pressure Sensor";
constexpr std::uint64_t MiB = 1024 * 1024;

using bench::peak_rss_kib;

// The one line a discovery run shows after "Connecting to device at ...".
class LastCallView : public jobs::EventSink {
 public:
  void report(const jobs::Event& event) override {
    if (const auto* box = std::get_if<jobs::Notice>(&event)) last = "box: " + box->text;
    if (const auto* line = std::get_if<jobs::LogLine>(&event)) last = line->message;
    if (std::holds_alternative<jobs::DeviceListed>(event)) ++names;
  }
  std::string last;
  int names = 0;
};

// --client search BASE_URL RESULT | --client discovery ADDRESS RESULT
int run_client(char** argv) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  const std::string kind = argv[2];
  std::string outcome;
  const auto start = Clock::now();
  if (kind == "search") {
    try {
      net::Session session;
      const auto found = repository::search_iodd(session, argv[3], kProduct);
      const auto chosen = repository::choose_hit(kProduct, found.status, found.hits, "");
      outcome = chosen.hit ? "hit, IODD " + chosen.hit->iodd_id : "no hit";
    } catch (const std::exception& e) {
      outcome = e.what();
    }
  } else if (kind == "discovery") {
    jobs::DiscoverySettings settings;
    settings.family = jobs::Family::Orvel20;
    settings.ip_address = argv[3];
    LastCallView view;
    jobs::discover_devices(settings, view);
    outcome = view.last + (view.names > 0 ? " (" + std::to_string(view.names) + " names)" : "");
  }
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  // A refusal of the transfer names the whole search URL; the reason is enough here.
  if (const auto refused = outcome.find(" was refused: "); refused != std::string::npos) {
    outcome = outcome.substr(refused + 1);
  }
  std::ofstream(argv[4]) << peak_rss_kib() << ' ' << ms << ' ' << outcome << '\n';
  return 0;
}

struct ClientResult {
  long rss_kib = -1;
  double ms = 0;
  std::string outcome;
};

ClientResult spawn_client(const char* self, const std::string& kind, const std::string& target,
                          const std::string& result_file) {
  std::vector<std::string> args{self, "--client", kind, target, result_file};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, self, nullptr, nullptr, argv.data(), environ) != 0) return {};
  int status = 0;
  waitpid(pid, &status, 0);
  ClientResult result;
  std::ifstream in(result_file);
  in >> result.rss_kib >> result.ms;
  std::getline(in >> std::ws, result.outcome);
  return result;
}

struct Case {
  std::string name;
  sim::ScriptedReply reply;  // status 200 and an empty body: the peer's honest answer
  bool honest = false;
};

sim::ScriptedReply generated(sim::GeneratedBody body, bool chunked) {
  sim::ScriptedReply reply;
  reply.generated = std::move(body);
  reply.chunked = chunked;
  return reply;
}

std::vector<Case> cases() {
  std::vector<Case> list;
  list.push_back({"honest reply", {}, true});
  // Within the 1 MiB cap, so the JSON bounds do the refusing.
  list.push_back({"1 MiB of '['", generated(sim::open_brackets(MiB - 1), false)});
  list.push_back({"1 MiB of \"0,\"", generated(sim::array_of_zeros(MiB / 2 - 1), false)});
  for (const bool chunked : {false, true}) {
    const std::string how = chunked ? ", unannounced" : ", announced";
    list.push_back({"16 MiB of '['" + how, generated(sim::open_brackets(16 * MiB), chunked)});
    list.push_back({"60 MiB of \"0,\"" + how, generated(sim::array_of_zeros(30 * MiB), chunked)});
  }
  return list;
}

void print_row(const std::string& peer, const Case& c, const ClientResult& r) {
  std::printf("%-10s %-32s %8.1f MiB %8.0f ms  %s\n", peer.c_str(), c.name.c_str(), r.rss_kib / 1024.0, r.ms,
              r.outcome.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 5 && std::string(argv[1]) == "--client") return run_client(argv);

  char dir_template[] = "/tmp/bench-hostile-XXXXXX";
  const char* dir = mkdtemp(dir_template);
  if (dir == nullptr) return 1;
  const auto certs = sim::generate_test_certificates(std::string(dir) + "/certs");
  setenv("CURL_CA_BUNDLE", certs.ca_cert_file.c_str(), 1);
  const std::string result_file = std::string(dir) + "/result";

  sim::FinderProduct product;
  product.product_name = kProduct;
  sim::Server::Options https;
  https.cert_file = certs.server_cert_file;
  https.key_file = certs.server_key_file;
  sim::Finder finder({product}, https);
  finder.start();

  auto ports = std::make_shared<sim::LivePorts>(sim::example_ports());
  auto master =
      sim::start_on_free_loopback(kOctet, [&](sim::Server& server) { sim::add_orvel20_info_endpoint(server, ports); });

  std::printf(
      "Client peak RSS (VmHWM) per reply; caps: search reply and device document 1 MiB, "
      "JSON depth 64, 100000 values\n");
  std::printf("%-10s %-32s %12s %11s  %s\n", "peer", "reply", "peak RSS", "time", "outcome");
  for (const Case& c : cases()) {
    if (!c.honest) finder.script_search(kProduct, {c.reply});
    print_row("search", c, spawn_client(argv[0], "search", finder.base_url(), result_file));
  }
  for (const Case& c : cases()) {
    if (!c.honest) master->script("GET", sim::kOrvel20InfoPath, {c.reply});
    print_row("discovery", c, spawn_client(argv[0], "discovery", master->host(), result_file));
  }

  master->stop();
  finder.stop();
  std::remove(result_file.c_str());
  return 0;
}
