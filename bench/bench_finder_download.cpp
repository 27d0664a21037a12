// Memory and speed of storing a large IODD archive.
//
// Downloads a 20 MiB and then a 200 MiB archive from the simulated finder
// over HTTPS on loopback, in one process, and prints throughput and the
// process's peak RSS after each. The archive streams to disk, so the peak
// must not grow with the archive; the simulator produces the bodies as it
// sends them, so its own memory stays out of the figure too.
//
//   bench_finder_download

#include <curl/curl.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/startup_settings.h"
#include "repository/iodd_finder.h"
#include "sim/finder.h"
#include "sim/test_ca.h"

namespace {

namespace fs = std::filesystem;

double peak_rss_mib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;  // ru_maxrss is in KiB on Linux
}

// The stored file must be the archive served: its size and its first MiB.
bool stored_correctly(const sim::Finder& finder, const std::string& name, std::uint64_t size) {
  const fs::path file = repository::archive_file_name(name);
  if (fs::file_size(file) != size) return false;
  std::ifstream in(file, std::ios::binary);
  std::string head(1024 * 1024, '\0');
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  return head == finder.archive_bytes(name, 0, head.size());
}

}  // namespace

int main() {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  std::string pattern = (fs::temp_directory_path() / "tavrin-bench-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) return 1;
  const fs::path directory = pattern;

  const sim::TestCertificates certificates = sim::generate_test_certificates((directory / "certs").string());
  setenv("CURL_CA_BUNDLE", certificates.ca_cert_file.c_str(), 1);

  const std::vector<std::pair<std::string, std::uint64_t>> archives{{"Bench 20 MiB", 20ull << 20},
                                                                    {"Bench 200 MiB", 200ull << 20}};
  std::vector<sim::FinderProduct> catalogue;
  for (std::size_t i = 0; i < archives.size(); ++i) {
    sim::FinderProduct product;
    product.product_name = archives[i].first;
    product.iodd_id = 9000 + static_cast<int>(i);
    product.generated_archive_size = archives[i].second;
    catalogue.push_back(product);
  }
  sim::Server::Options options;
  options.cert_file = certificates.server_cert_file;
  options.key_file = certificates.server_key_file;
  sim::Finder finder(catalogue, options);
  finder.start();
  tavrin::override_startup_settings({"marbles", finder.base_url()});
  fs::current_path(directory);

  std::printf("peak RSS before any download: %.1f MiB\n", peak_rss_mib());
  int failures = 0;
  for (const auto& [name, size] : archives) {
    const auto start = std::chrono::steady_clock::now();
    const bool ok = repository::fetch_iodd_file(name, [](const std::string&, const std::string&) {});
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const bool correct = ok && stored_correctly(finder, name, size);
    failures += correct ? 0 : 1;
    std::printf("%-14s %6.1f MiB in %6.2f s = %6.1f MiB/s, peak RSS %.1f MiB%s\n", name.c_str(),
                static_cast<double>(size) / (1 << 20), seconds, static_cast<double>(size) / (1 << 20) / seconds,
                peak_rss_mib(), correct ? "" : "  (NOT STORED CORRECTLY)");
  }

  finder.stop();
  fs::current_path(fs::temp_directory_path());
  fs::remove_all(directory);
  return failures == 0 ? 0 : 1;
}
