// ORVEL4/5 upload of a 2 MB and a 200 MB archive against the simulated
// master: the client's peak memory, which must not grow with the archive
// (the archive is streamed from disk into the form), and its speed.
//
// The client runs in a child process of its own (this program started with
// --client), so its peak RSS is not mixed up with the simulator's, which
// keeps every upload it receives.

#include <curl/curl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "bench/peak_rss.h"
#include "core/opened_file.h"
#include "core/outcome.h"
#include "masters/orvel45_upload.h"
#include "sim/crypto.h"
#include "sim/orvel45_upload.h"
#include "sim/server.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kOctet = 46;

using bench::peak_rss_kib;

// --client ADDRESS ARCHIVE RESULTFILE: one upload, then its wall time, peak
// RSS and outcome into RESULTFILE.
int run_client(char** argv) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  const auto log = [](const std::string&, const std::string&) {};
  const auto start = Clock::now();
  const tavrin::Outcome outcome = masters::uploadIodd(argv[2], "bench", log, tavrin::OpenedFile::open(argv[3]));
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();
  std::ofstream(argv[4]) << wall << ' ' << peak_rss_kib() << ' ' << tavrin::outcome_name(outcome) << '\n';
  return 0;
}

struct ClientResult {
  double wall = 0;
  long peak_rss_kib = 0;
  std::string outcome;
};

ClientResult spawn_client(const std::string& address, const fs::path& archive, const fs::path& dir) {
  const fs::path result_file = dir / "client-result.txt";
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  std::vector<std::string> args{self, "--client", address, archive.string(), result_file.string()};
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
    throw std::runtime_error("cannot start the client");
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("the client failed");
  ClientResult result;
  std::ifstream(result_file) >> result.wall >> result.peak_rss_kib >> result.outcome;
  return result;
}

// Bytes that do not compress, written in pieces, so the benchmark itself
// never holds the archive either.
void write_archive(const fs::path& path, std::size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::string piece(1 << 20, '\0');
  std::uint64_t state = 0x9E3779B97F4A7C15ull;
  for (std::size_t written = 0; written < size; written += piece.size()) {
    for (char& c : piece) {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      c = static_cast<char>(state & 0xFF);
    }
    const std::size_t n = std::min(piece.size(), size - written);
    out.write(piece.data(), static_cast<std::streamsize>(n));
  }
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string file_sha256(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return sim::sha256_hex(bytes);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string(argv[1]) == "--client") return run_client(argv);

  const fs::path dir = fs::temp_directory_path() / ("tavrin-bench-upload-" + std::to_string(getpid()));
  fs::create_directories(dir);
  std::shared_ptr<sim::Orvel45UploadState> state;
  auto server =
      sim::start_on_free_loopback(kOctet, [&](sim::Server& s) { state = sim::add_orvel45_upload_endpoint(s); });

  std::printf("ORVEL4/5 upload: client peak RSS by archive size (client in a child process)\n");
  std::printf("%10s %9s %9s %11s %-10s %s\n", "archive", "wall s", "MiB/s", "peak RSS", "outcome", "intact");
  int failures = 0;
  for (const std::size_t size : {std::size_t{2'000'000}, std::size_t{200'000'000}}) {
    const fs::path archive = dir / ("iodd_file_" + std::to_string(size) + ".zip");
    write_archive(archive, size);
    state->clear();
    server->clear_requests();
    const ClientResult client = spawn_client(server->host(), archive, dir);
    const auto uploads = state->uploads();
    const bool intact = uploads.size() == 1 && uploads[0].problem.empty() &&
                        uploads[0].archive_sha256 == file_sha256(archive) && client.outcome == "installed";
    std::printf("%7zu MB %9.3f %9.1f %7ld KiB %-10s %s\n", size / 1'000'000, client.wall,
                static_cast<double>(size) / (1024.0 * 1024.0) / client.wall, client.peak_rss_kib,
                client.outcome.c_str(), intact ? "yes" : "NO");
    if (!intact) ++failures;
    state->clear();
    server->clear_requests();
    fs::remove(archive);
  }
  server->stop();
  std::error_code ignored;
  fs::remove_all(dir, ignored);
  return failures == 0 ? 0 : 1;
}
