// ORVEL20 upload transaction against the simulated master with a fixed delay
// per request: requests and connections per transaction, wall time against
// the round-trip floor, and the client's peak memory.
//
// The client runs in a child process of its own (this program started with
// --client), so its peak RSS is not mixed up with the simulator's, which
// records every request it receives.

#include <curl/curl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <zip.h>

#include "bench/peak_rss.h"
#include "core/opened_file.h"
#include "core/startup_settings.h"
#include "masters/orvel20_exchanges.h"
#include "masters/orvel20_upload.h"
#include "sim/crypto.h"
#include "sim/digest_guard.h"
#include "sim/iodd_document.h"
#include "sim/orvel20_upload.h"
#include "sim/server.h"

// Uploads IODDs of 1 MiB and 10 MiB under a reusable and a single-use nonce policy, one
// transaction per run. Each run zips a generated document, starts a fresh simulated master, and
// spawns this same executable as the client. The client's own measurements come back through a
// small text file; request, chunk and connection counts come from the server's record. Both are
// merged into one row, and the exit status depends on whether every document arrived intact, not
// on the timings.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kOctet = 42;
constexpr std::chrono::milliseconds kDelay{2};
// Given to the client's startup settings and to the simulator's digest options; the two must agree
// for the login to succeed.
constexpr const char* kPassword = "bench-password";
// The client waits this long before its poll query (the master answers 7 at once).
constexpr double kMandatedWaitSeconds = 0.1;

using bench::peak_rss_kib;

// --client ADDRESS ARCHIVE WORKDIR RESULTFILE: one transaction, then its
// wall time and peak RSS into RESULTFILE.
int run_client(char** argv) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  tavrin::override_startup_settings({kPassword, "https://127.0.0.1"});
  // The archive and result paths are opened after this change, so relative ones would resolve
  // against the work directory.
  fs::current_path(argv[4]);
  std::vector<std::string> errors;
  const auto log = [&errors](const std::string& message, const std::string& kind) {
    if (kind == "error") errors.push_back(message);
  };
  // The timed span includes opening the archive, since that call is an argument of the upload.
  const auto start = Clock::now();
  masters::uploadIoddorvel20(argv[2], "unused", log, tavrin::OpenedFile::open(argv[3]));
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();
  // These totals cover the whole process since it started, curl's initialisation included. Seconds
  // and microseconds are summed separately: 1 s and 250000 us give 1.25.
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const double cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                     static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  // The order of the fields must match the extraction in spawn_client. Upload errors do not change
  // the exit status; they reach the parent only as this count.
  std::ofstream(argv[5]) << wall << ' ' << peak_rss_kib() << ' ' << errors.size() << ' ' << cpu << '\n';
  return 0;
}

// A plausible IODD of about `size` bytes: real IODDs grow by their
// parameters. The upload sends nothing but an IODD its reader accepts.
std::string make_xml(std::size_t size) {
  sim::IoddFacts facts;
  facts.variants = {{"1", "Bench Device"}};
  facts.at_least_bytes = size;
  return sim::make_iodd_document(facts);
}

// libzip does not copy the buffer (last argument 0) and reads it only in zip_close, so `content`
// must stay alive until then.
void write_archive(const fs::path& path, const std::string& member, const std::string& content) {
  int code = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  if (archive == nullptr) throw std::runtime_error("cannot create " + path.string());
  zip_source_t* source = zip_source_buffer(archive, content.data(), content.size(), 0);
  if (source == nullptr || zip_file_add(archive, member.c_str(), source, ZIP_FL_ENC_UTF_8) < 0 ||
      zip_close(archive) != 0) {
    // A failed zip_close leaves the archive open, so it has to be discarded here as well.
    zip_discard(archive);
    throw std::runtime_error("cannot write " + path.string());
  }
}

struct ClientResult {
  double wall = 0;
  long peak_rss_kib = 0;
  long errors = 0;
  double cpu = 0;  // the client's user + system time
};

ClientResult spawn_client(const std::string& address, const fs::path& archive, const fs::path& workdir) {
  const fs::path result_file = workdir / "client-result.txt";
  // The link names the running binary whatever argv[0] or the current directory says.
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  std::vector<std::string> args{self, "--client", address, archive.string(), workdir.string(), result_file.string()};
  // The pointers refer into the strings of `args`, which must not change before the spawn; the
  // array must end in a null pointer.
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
    throw std::runtime_error("cannot start the client");
  }
  int status = 0;
  // Waiting for the exit ensures that the result file is complete before it is read.
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("the client failed");
  ClientResult result;
  std::ifstream(result_file) >> result.wall >> result.peak_rss_kib >> result.errors >> result.cpu;
  return result;
}

struct Figures {
  std::size_t requests = 0;        // on the wire, challenges included
  std::size_t chunk_requests = 0;  // on the wire
  std::size_t chunks = 0;          // accepted
  std::size_t connections = 0;
  double wall = 0;
  double floor = 0;  // requests x delay + the client's mandated wait
  long peak_rss_kib = 0;
  double cpu_ms_per_request = 0;
  bool intact = false;
};

// Both policies of one size reuse the same archive and result names, each overwritten in turn, so
// runs must not overlap.
Figures run(std::size_t size, sim::DigestGuard::NoncePolicy policy, const fs::path& dir) {
  const std::string xml = make_xml(size);
  const fs::path archive = dir / ("iodd_" + std::to_string(size) + ".zip");
  write_archive(archive, "Maker-Device-IODD1.1.xml", xml);

  sim::Orvel20UploadOptions options;
  options.digest.password = kPassword;
  options.digest.nonce_policy = policy;
  // The intact check below needs only the hash of what was received.
  options.keep_received_bytes = false;
  std::shared_ptr<sim::Orvel20UploadState> state;
  sim::Server::Options server_options;
  server_options.per_request_delay = kDelay;
  auto server = sim::start_on_free_loopback(
      kOctet, [&](sim::Server& s) { state = sim::add_orvel20_upload_endpoint(s, options); }, server_options);

  const ClientResult client = spawn_client(server->host(), archive, dir);

  Figures figures;
  const auto requests = server->requests_to("/file_upload");
  figures.requests = requests.size();
  for (const auto& request : requests) {
    // Counts every send of a chunk, so one that is challenged and sent again counts twice.
    if (request.method == "POST" && request.target.find("?upid=") != std::string::npos) ++figures.chunk_requests;
  }
  const auto uploads = state->uploads();
  if (uploads.size() == 1) {
    figures.chunks = uploads.front().chunk_sizes.size();
    // The hash is that of the XML, not of the zip around it: the client has to send the unpacked
    // document.
    figures.intact = uploads.front().complete && uploads.front().received_sha256 == sim::sha256_hex(xml) &&
                     client.errors == 0 && state->violations().empty();
  }
  figures.connections = server->connection_count();
  figures.wall = client.wall;
  // For example, 150 requests at 2 ms plus the 0.1 s wait give a floor of 0.4 s.
  figures.floor =
      static_cast<double>(figures.requests) * std::chrono::duration<double>(kDelay).count() + kMandatedWaitSeconds;
  figures.peak_rss_kib = client.peak_rss_kib;
  figures.cpu_ms_per_request = client.cpu * 1000.0 / static_cast<double>(figures.requests);
  server->stop();
  return figures;
}

}  // namespace

int main(int argc, char** argv) {
  // Must come before all else: the spawned child enters here too and would otherwise start the
  // whole benchmark again.
  if (argc == 6 && std::string(argv[1]) == "--client") return run_client(argv);

  const fs::path dir = fs::temp_directory_path() / ("tavrin-bench-orvel20-" + std::to_string(getpid()));
  fs::create_directories(dir);
  std::printf("ORVEL20 upload, %lld ms per request at the master, chunks of %zu bytes\n",
              static_cast<long long>(kDelay.count()), masters::CHUNK_SIZE);
  std::printf("%-10s %-10s %8s %7s %8s %6s %8s %8s %6s %8s %9s %9s %s\n", "nonces", "size", "requests", "chunks",
              "req/chunk", "conns", "wall s", "floor s", "xfloor", "xreuse", "peakRSS", "cpu/req", "intact");
  int failures = 0;
  for (const std::size_t size : {std::size_t{1} << 20, std::size_t{10} << 20}) {
    // Both runs finish before either row is printed, because both rows divide by the reusable
    // run's floor.
    const Figures reuse = run(size, sim::DigestGuard::NoncePolicy::Reusable, dir);
    const Figures single = run(size, sim::DigestGuard::NoncePolicy::SingleUse, dir);
    for (const auto& [name, f] : {std::pair<const char*, const Figures&>{"reusable", reuse},
                                  std::pair<const char*, const Figures&>{"single-use", single}}) {
      // With a reusable floor of 0.4 s, a single-use wall time of 0.8 s shows as 2.00 in xreuse,
      // while xfloor divides by that run's own floor. No accepted chunks prints a ratio of 0.
      std::printf("%-10s %7zu KiB %8zu %7zu %9.2f %6zu %8.3f %8.3f %6.2f %8.2f %6ld KiB %6.3f ms %s\n", name,
                  size >> 10, f.requests, f.chunks,
                  f.chunks ? static_cast<double>(f.chunk_requests) / static_cast<double>(f.chunks) : 0.0, f.connections,
                  f.wall, f.floor, f.wall / f.floor, f.wall / reuse.floor, f.peak_rss_kib, f.cpu_ms_per_request,
                  f.intact ? "yes" : "NO");
      if (!f.intact) ++failures;
    }
  }
  std::printf(
      "floor: requests on the wire x %lld ms + the %.1f s wait before the poll;"
      " xreuse: wall against the reusable master's floor; cpu/req: the client's CPU time per request\n",
      static_cast<long long>(kDelay.count()), kMandatedWaitSeconds);
  std::error_code ignored;
  // With the error code, a failed cleanup neither throws nor alters the exit status.
  fs::remove_all(dir, ignored);
  return failures == 0 ? 0 : 1;
}
