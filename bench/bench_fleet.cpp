// A line of masters provisioned by tavrin-cli: 50 simulated masters with 4
// devices each (ORVEL4/5 and ORVEL20 alternating) through
// `provision --inventory` with --jobs 1, 4 and 16, every master and the
// finder adding a fixed delay per request. Prints, per run: wall time, the
// sequential floor, the speed-up, finder requests per distinct archive and
// TLS connections to the finder, and tavrin-cli's peak RSS; then peak RSS for
// 10, 50 and 200 masters at --jobs 16.
//
//   bench_fleet [delay_ms=20] [tavrin-cli path]
//
// tavrin-cli runs as a child process (by default the one built beside this
// benchmark), so its memory is its own, not the simulator's.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "bench/peak_rss.h"
#include "sim/discovery_documents.h"
#include "sim/finder.h"
#include "sim/orvel20_upload.h"
#include "sim/orvel45_upload.h"
#include "sim/server.h"
#include "sim/test_ca.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kMasters = 50;
constexpr int kMostMasters = 200;
constexpr int kDevicesPerMaster = 4;
// Each product is on kMasters * kDevicesPerMaster / kProducts masters, so a
// run that downloads per master rather than per archive shows at once.
constexpr int kProducts = 20;
constexpr int kOctet = 77;
// tavrin-cli pauses this long before each ORVEL20 completion query
// (masters/orvel20_upload.cpp); the simulated master confirms at the first.
constexpr double kOrvel20PollPauseSeconds = 0.1;

std::string product(int index) {
  return "FL-" + std::to_string(index % kProducts) + " Fleet Sensor";
}

struct Master {
  bool orvel20 = false;
  std::unique_ptr<sim::Server> server;
  std::shared_ptr<sim::Orvel45UploadState> orvel45_uploads;
  std::shared_ptr<sim::Orvel20UploadState> orvel20_uploads;
};

Master start_master(int index, std::chrono::milliseconds delay) {
  sim::MasterPorts ports;
  for (int d = 0; d < kDevicesPerMaster; ++d) {
    sim::SimulatedPort port;
    port.product_name = product(index * kDevicesPerMaster + d + index / (kProducts / kDevicesPerMaster));
    ports.ports.push_back(port);
  }
  auto live = std::make_shared<sim::LivePorts>(ports);
  Master master;
  master.orvel20 = index % 2 == 1;
  sim::Server::Options options;
  options.per_request_delay = delay;
  master.server = sim::start_on_free_loopback(
      kOctet,
      [&](sim::Server& server) {
        if (master.orvel20) {
          sim::add_orvel20_info_endpoint(server, live);
          sim::Orvel20UploadOptions upload;
          upload.keep_received_bytes = false;
          master.orvel20_uploads = sim::add_orvel20_upload_endpoint(server, upload);
        } else {
          sim::add_orvel45_status_endpoint(server, live);
          master.orvel45_uploads = sim::add_orvel45_upload_endpoint(server);
        }
      },
      options);
  return master;
}

struct ChildRun {
  int exit_code = -1;
  double seconds = 0;
  long peak_rss_kib = -1;
};

// Runs tavrin-cli with its output to `output`. The peak RSS is read from the
// child's own VmHWM while it runs: wait4's ru_maxrss would include this
// process's memory, which a spawned child inherits as its high-water mark.
ChildRun run_cli(const std::string& cli, const std::vector<std::string>& args, const fs::path& cwd,
                 const fs::path& output) {
  std::vector<std::string> storage = {cli};
  storage.insert(storage.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : storage) argv.push_back(s.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  ChildRun run;
  pid_t pid = 0;
  const auto started = Clock::now();
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    std::fprintf(stderr, "bench_fleet: cannot start %s\n", cli.c_str());
    return run;
  }
  int status = 0;
  for (;;) {
    run.peak_rss_kib = std::max(run.peak_rss_kib, bench::peak_rss_kib(pid));
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  run.seconds = std::chrono::duration<double>(Clock::now() - started).count();
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

std::size_t lines_with(const fs::path& file, const std::string& needle) {
  std::ifstream in(file);
  std::size_t count = 0;
  for (std::string line; std::getline(in, line);) count += line.find(needle) != std::string::npos ? 1 : 0;
  return count;
}

}  // namespace

int main(int argc, char** argv) {
  const auto delay = std::chrono::milliseconds(argc > 1 ? std::atoi(argv[1]) : 20);
  const std::string cli =
      argc > 2 ? argv[2] : (fs::canonical("/proc/self/exe").parent_path().parent_path() / "tavrin-cli").string();
  if (!fs::exists(cli)) {
    std::fprintf(stderr, "bench_fleet: no tavrin-cli at %s (build the tavrin-cli target)\n", cli.c_str());
    return 1;
  }
  std::string pattern = (fs::temp_directory_path() / "tavrin-bench-fleet-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) return 1;
  const fs::path work = pattern;

  const sim::TestCertificates certs = sim::generate_test_certificates((work / "certs").string());
  std::vector<sim::FinderProduct> catalogue;
  for (int p = 0; p < kProducts; ++p) {
    sim::FinderProduct item;
    item.product_name = product(p);
    item.iodd_id = 2000 + p;
    catalogue.push_back(item);
  }
  sim::Server::Options finder_options;
  finder_options.cert_file = certs.server_cert_file;
  finder_options.key_file = certs.server_key_file;
  finder_options.per_request_delay = delay;
  sim::Finder finder(catalogue, finder_options);
  finder.start();
  setenv("TAVRIN_IODD_FINDER_BASE_URL", finder.base_url().c_str(), 1);
  setenv("CURL_CA_BUNDLE", certs.ca_cert_file.c_str(), 1);
  unsetenv("TAVRIN_ADMIN_PASSWORD");
  unsetenv("TAVRIN_DEFAULT_PASSWORD");

  std::vector<Master> masters;
  for (int i = 0; i < kMostMasters; ++i) masters.push_back(start_master(i, delay));

  const auto write_inventory = [&](int count) {
    const fs::path path = work / ("line-" + std::to_string(count) + ".txt");
    std::ofstream out(path);
    for (int i = 0; i < count; ++i) {
      out << (masters[i].orvel20 ? "orvel20 " : "orvel45 ") << masters[i].server->host() << " cell-" << i << "\n";
    }
    return path;
  };
  const auto reset_peers = [&] {
    finder.server().clear_requests();
    for (auto& m : masters) {
      m.server->clear_requests();
      if (m.orvel45_uploads) m.orvel45_uploads->clear();
    }
  };

  std::printf(
      "tavrin-cli provision --inventory: %d masters x %d devices (ORVEL4/5 and ORVEL20 alternating), "
      "%d distinct products, %lld ms per request\n\n",
      kMasters, kDevicesPerMaster, kProducts, static_cast<long long>(delay.count()));
  std::printf("%6s %8s %9s %9s %14s %16s %12s %10s %5s\n", "jobs", "wall s", "floor s", "speed-up", "vs --jobs 1",
              "finder req/arch", "finder TLS", "RSS MiB", "exit");

  const fs::path inventory = write_inventory(kMasters);
  double one_job_wall = 0;
  int run_number = 0;
  // `extra` options; `bundle`: run in that earlier run's directory (its
  // archives and tavrin.lock) instead of a fresh one.
  const auto run_line = [&](int master_count, int jobs, const fs::path& inventory_file,
                            const std::vector<std::string>& extra = {}, const fs::path& bundle = {}) {
    reset_peers();
    // The server counts connections since it started; this run's are the rest.
    const std::size_t connections_before = finder.server().connection_count();
    const std::string number = std::to_string(++run_number);
    const fs::path dir = bundle.empty() ? work / ("run-" + number) : bundle;
    fs::create_directories(dir);
    const fs::path output = dir / ("events-" + number + ".jsonl");
    std::vector<std::string> args{"provision", "--inventory",        inventory_file.string(),
                                  "--jobs",    std::to_string(jobs), "--json"};
    args.insert(args.end(), extra.begin(), extra.end());
    const ChildRun run = run_cli(cli, args, dir, output);

    std::size_t master_requests = 0;
    std::size_t orvel20_uploads = 0;
    for (int i = 0; i < master_count; ++i) {
      master_requests += masters[i].server->request_count();
      if (masters[i].orvel20) orvel20_uploads += kDevicesPerMaster;
    }
    const std::size_t finder_requests = finder.server().request_count();
    std::set<std::string> distinct;
    for (int i = 0; i < master_count; ++i) {
      for (int d = 0; d < kDevicesPerMaster; ++d) {
        distinct.insert(product(i * kDevicesPerMaster + d + i / (kProducts / kDevicesPerMaster)));
      }
    }
    const std::size_t downloads = finder.server().request_count() - finder.searches().size();
    const double floor =
        static_cast<double>(master_requests + finder_requests) * static_cast<double>(delay.count()) / 1000.0 +
        static_cast<double>(orvel20_uploads) * kOrvel20PollPauseSeconds;
    const std::size_t installed = lines_with(output, "\"outcome\":\"installed\"");
    return std::make_tuple(run, floor, static_cast<double>(downloads) / static_cast<double>(distinct.size()),
                           static_cast<double>(finder.searches().size()) / static_cast<double>(distinct.size()),
                           finder.server().connection_count() - connections_before, installed);
  };

  fs::path bundle;  // the directory of the last online run: its archives and tavrin.lock
  const auto print_line = [&](const std::string& label, int jobs, const std::vector<std::string>& extra) {
    const auto [run, floor, downloads_per, searches_per, tls, installed] =
        run_line(kMasters, jobs, inventory, extra, extra.empty() ? fs::path() : bundle);
    if (extra.empty()) bundle = work / ("run-" + std::to_string(run_number));
    if (jobs == 1 && extra.empty()) one_job_wall = run.seconds;
    char per_archive[32];
    std::snprintf(per_archive, sizeof per_archive, "%.2f+%.2f", searches_per, downloads_per);
    std::printf("%6s %8.2f %9.2f %8.2fx %13.2fx %16s %12zu %10.1f %5d\n", label.c_str(), run.seconds, floor,
                floor / run.seconds, one_job_wall / run.seconds, per_archive, tls,
                static_cast<double>(run.peak_rss_kib) / 1024.0, run.exit_code);
    if (installed != static_cast<std::size_t>(kMasters * kDevicesPerMaster)) {
      std::printf("       only %zu of %d devices installed\n", installed, kMasters * kDevicesPerMaster);
    }
  };
  for (const int jobs : {1, 4, 16}) print_line(std::to_string(jobs), jobs, {});
  // The same line from the last run's archives and lock, the finder unused.
  for (const int jobs : {4, 16}) print_line(std::to_string(jobs) + " L+O", jobs, {"--locked", "--offline"});
  std::printf(
      "\nfloor: every request's delay one after another, plus %.1f s per ORVEL20 completion poll;\n"
      "finder req/arch: searches + downloads per distinct archive (goal 1.00 + 1.00);\n"
      "L+O: --locked --offline in the directory of the --jobs 16 run (archives and tavrin.lock)\n\n",
      kOrvel20PollPauseSeconds);

  std::printf("peak RSS against the number of masters, --jobs 16:\n%8s %10s %8s\n", "masters", "RSS MiB", "wall s");
  for (const int count : {10, kMasters, kMostMasters}) {
    const auto [run, floor, downloads_per, searches_per, tls, installed] = run_line(count, 16, write_inventory(count));
    std::printf("%8d %10.1f %8.2f%s\n", count, static_cast<double>(run.peak_rss_kib) / 1024.0, run.seconds,
                installed == static_cast<std::size_t>(count * kDevicesPerMaster) ? "" : "  (devices missing)");
  }

  for (auto& m : masters) m.server->stop();
  finder.stop();
  std::error_code ignored;
  fs::remove_all(work, ignored);
  return 0;
}
