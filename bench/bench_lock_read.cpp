// Time and peak memory of reading tavrin.lock: a real-shaped lock of 10,000
// products with their IODD's identity (written by the lock's own writer),
// and hostile ones as large as the caps let through: one long string, many
// keys, many small values. Each case is read in a child process of its
// own, so each peak is that one reading's, above the memory the child held
// before it (the text itself included).

#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <string>

#include "bench/peak_rss.h"
#include "core/limits.h"
#include "repository/lock_file.h"

namespace {

using Clock = std::chrono::steady_clock;
using repository::PinnedIodd;

PinnedIodd real_shaped_pin(int n) {
  PinnedIodd pin;
  const std::string id = std::to_string(100000 + n);
  pin.file = "iodd_file_Sensor " + id + " with a longer name.zip";
  pin.sha256 = "3f1c9d2e8b7a6f5e4d3c2b1a09f8e7d6c5b4a39281706f5e4d3c2b1a0f9e8d7c";
  pin.size = 182110;
  pin.vendor_id = "1222";
  pin.iodd_id = id;
  pin.fetched = "2026-12-16T11:02:03Z";
  pin.product_name = "Sensor " + id + " with a longer name";
  pin.version = {{"version", "V1.03"}, {"ioLinkRev", "1.1"}, {"releaseDate", "2019-07-26"}};
  tavrin::IoddIdentity iodd;
  iodd.vendor_id = "1222";
  iodd.device_id = id;
  iodd.vendor_name = "Acme Sensors GmbH & Co. KG";
  iodd.version = "V1.03";
  iodd.release_date = "2019-07-26";
  iodd.iolink_revision = "V1.1";
  iodd.variants = {{id + "-A", "Sensor " + id + " A"}, {id + "-B", "Sensor " + id + " B"}};
  iodd.product_name_default = "Sensor " + id;
  iodd.checker = "IODD-Checker V1.1.4";
  iodd.stamp = tavrin::StampState::Verified;
  iodd.member = "Acme-Sensor" + id + "-20190726-IODD1.1.xml";
  pin.iodd = iodd;
  return pin;
}

std::string real_shaped_lock(int products) {
  std::map<std::string, PinnedIodd> pins;
  for (int n = 0; n < products; ++n) pins.emplace("Sensor " + std::to_string(100000 + n), real_shaped_pin(n));
  return repository::updated_lock_text(std::nullopt, pins, "tavrin.lock").text;
}

std::string long_string_lock(std::size_t bytes) {
  const std::string start = R"({"format": 2, "products": {}, "note": ")";
  const std::string end = "\"}";
  return start + std::string(bytes - start.size() - end.size(), 'x') + end;
}

std::string many_keys_lock(std::size_t keys) {
  std::string text = R"({"format": 2, "products": {}, "x": {)";
  for (std::size_t k = 0; k < keys; ++k) text += (k ? ",\"" : "\"") + std::to_string(k) + "\":0";
  return text + "}}";
}

std::string many_values_lock(std::size_t values) {
  std::string text = R"({"format": 2, "products": {}, "x": [)";
  for (std::size_t v = 0; v < values; ++v) text += v ? ",0" : "0";
  return text + "]}";
}

// Reads the lock in a child; prints size, time, peak above the baseline and
// what the reading said.
void measure(const char* name, const std::function<std::string()>& make) {
  std::fflush(stdout);
  const pid_t child = ::fork();
  if (child == 0) {
    const std::string text = make();
    // Gives back what building the text freed, then resets the high-water
    // mark to the memory now in use, so the peak is that of the reading.
    ::malloc_trim(0);
    if (FILE* clear = std::fopen("/proc/self/clear_refs", "w")) {
      std::fputs("5", clear);
      std::fclose(clear);
    }
    const long before = bench::peak_rss_kib();
    // The best of three: the machine may be busy with other work.
    double ms = 0;
    std::string verdict;
    for (int run = 0; run < 3; ++run) {
      const auto start = Clock::now();
      try {
        const repository::LockFile lock = repository::parse_lock_file(text, "tavrin.lock");
        verdict = "read, " + std::to_string(lock.products.size()) + " products";
      } catch (const repository::LockFileError& refused) {
        verdict = std::string("refused: ") + refused.what();
        if (verdict.size() > 110) verdict = verdict.substr(0, 107) + "...";
      }
      const double took = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
      if (run == 0 || took < ms) ms = took;
    }
    const long peak = bench::peak_rss_kib();
    std::printf("%-30s %8.2f MiB %9.1f ms %8.1f MiB  %s\n", name, static_cast<double>(text.size()) / (1 << 20), ms,
                static_cast<double>(peak - before) / 1024, verdict.c_str());
    std::fflush(stdout);
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
}

}  // namespace

int main() {
  using tavrin::limits::kMaxLockFileBytes;
  std::printf("%-30s %12s %12s %12s  %s\n", "lock", "size", "read", "peak above", "verdict");
  measure("1,000 products (identity)", [] { return real_shaped_lock(1000); });
  measure("10,000 products (identity)", [] { return real_shaped_lock(10000); });
  measure("one string, the byte cap", [] { return long_string_lock(kMaxLockFileBytes); });
  // Four values besides the keys': the file, "format", "products", "x".
  measure("keys, the value cap", [] { return many_keys_lock(tavrin::limits::kLockMaxValues - 4); });
  measure("keys, past the value cap", [] { return many_keys_lock(tavrin::limits::kLockMaxValues - 3); });
  measure("zeros, the value cap", [] { return many_values_lock(tavrin::limits::kLockMaxValues - 4); });
  measure("500,000 keys", [] { return many_keys_lock(500'000); });
  return 0;
}
