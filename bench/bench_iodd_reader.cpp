// Reading a generated IODD of 1 MiB and of 64 MiB, bare and in an archive:
// the reader's time and peak memory beside expat's bare parse of the same
// bytes in the same run (no handlers: the least any expat reading can cost).
// The goals: memory flat (the 64 MiB case within 2 MiB of the 1 MiB case),
// time within 1.3 x the bare parse.
//
// The documents are written to files first; each reading then runs in a
// child process of its own (this program with --measure), so its peak
// resident memory (VmHWM) is that reading's alone, the program's own few MiB
// included, and no heap kept from an earlier reading hides it.
//
//   bench_iodd_reader [RUNS]     best of RUNS (default 3)

#include <expat.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "bench/peak_rss.h"
#include "core/iodd.h"
#include "core/opened_file.h"
#include "sim/iodd_archive.h"
#include "sim/iodd_document.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Calls `take` with the file's bytes in pieces of 64 KiB, as the archive
// reader gets them from libzip.
template <typename Take>
void stream_file(const fs::path& path, Take&& take) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) std::abort();
  std::array<char, 64 * 1024> buffer;
  while (true) {
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got <= 0) break;
    take(buffer.data(), static_cast<std::size_t>(got));
  }
  ::close(fd);
}

bool bare_expat(const fs::path& path) {
  XML_Parser parser = XML_ParserCreateNS("UTF-8", '|');
  bool ok = true;
  stream_file(path, [&](const char* data, std::size_t size) {
    ok = ok && XML_Parse(parser, data, static_cast<int>(size), XML_FALSE) == XML_STATUS_OK;
  });
  ok = ok && XML_Parse(parser, nullptr, 0, XML_TRUE) == XML_STATUS_OK;
  XML_ParserFree(parser);
  return ok;
}

bool reader_bare(const fs::path& path) {
  tavrin::IoddDocument document;
  bool ok = true;
  stream_file(path, [&](const char* data, std::size_t size) { ok = ok && document.feed(data, size); });
  return ok && document.finish() && document.identity().stamp == tavrin::StampState::Verified;
}

bool reader_archive(const fs::path& path) {
  const auto file = tavrin::OpenedFile::open(path.string());
  const tavrin::IoddArchive archive = tavrin::read_iodd_archive(*file);
  return archive.ok() && archive.identity.stamp == tavrin::StampState::Verified;
}

struct Figure {
  double seconds = 0;
  long peak_kib = 0;
  bool ok = false;
};

// In the child: the reading `kind` of `path`, best of `runs`.
int measure_here(const std::string& kind, const fs::path& path, int runs) {
  const std::function<bool()> reading = kind == "bare" ? std::function<bool()>([&] { return bare_expat(path); })
                                        : kind == "document"
                                            ? std::function<bool()>([&] { return reader_bare(path); })
                                            : std::function<bool()>([&] { return reader_archive(path); });
  double best = 1e9;
  bool ok = true;
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    ok = reading() && ok;
    best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
  }
  std::printf("%.6f %ld %d\n", best, bench::peak_rss_kib(), ok ? 1 : 0);
  return 0;
}

Figure measure(const char* self, const std::string& kind, const fs::path& path, int runs) {
  const fs::path result = path.string() + "." + kind + ".result";
  const std::string command = std::string("'") + self + "' --measure " + kind + " '" + path.string() + "' " +
                              std::to_string(runs) + " > '" + result.string() + "'";
  Figure figure;
  if (std::system(command.c_str()) != 0) return figure;
  int ok = 0;
  std::ifstream(result) >> figure.seconds >> figure.peak_kib >> ok;
  figure.ok = ok == 1;
  return figure;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string(argv[1]) == "--measure") return measure_here(argv[2], argv[3], std::atoi(argv[4]));
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  const fs::path dir = fs::temp_directory_path() / ("bench_iodd_reader." + std::to_string(::getpid()));
  fs::create_directories(dir);

  struct Size {
    const char* label;
    std::size_t bytes;
  };
  const Size sizes[] = {{"1MiB", 1024 * 1024 - 4096}, {"64MiB", 64 * 1024 * 1024 - 4096}};
  for (const Size& size : sizes) {
    sim::IoddFacts facts = sim::iodd_facts_for("DT-50");
    facts.at_least_bytes = size.bytes;
    const std::string document = sim::make_iodd_document(facts);
    std::ofstream(dir / (std::string(size.label) + ".xml"), std::ios::binary) << document;
    std::ofstream(dir / (std::string(size.label) + ".zip"), std::ios::binary)
        << sim::make_zip({{"ORVEL-DT-50-20230511-IODD1.1-de.xml", sim::make_language_file(facts, "de")},
                          {"ORVEL-DT-50-20230511-IODD1.1.xml", document}});
  }

  std::printf("IODD reading, best of %d; peak: the reading process's peak resident memory\n", runs);
  std::printf("%-6s %-34s %10s %12s %8s\n", "size", "reading", "time (s)", "peak (KiB)", "x bare");
  std::vector<long> reader_peaks;
  for (const Size& size : sizes) {
    const fs::path xml = dir / (std::string(size.label) + ".xml");
    const fs::path zip = dir / (std::string(size.label) + ".zip");
    const Figure bare = measure(argv[0], "bare", xml, runs);
    const Figure document = measure(argv[0], "document", xml, runs);
    const Figure archive = measure(argv[0], "archive", zip, runs);
    const auto row = [&](const char* what, const Figure& figure) {
      std::printf("%-6s %-34s %10.3f %12ld %8.2f%s\n", size.label, what, figure.seconds, figure.peak_kib,
                  figure.seconds / bare.seconds, figure.ok ? "" : "  FAILED");
    };
    row("expat bare parse (file)", bare);
    row("IoddDocument (file)", document);
    row("read_iodd_archive (zip, +inflate)", archive);
    reader_peaks.push_back(std::max(document.peak_kib, archive.peak_kib));
  }
  std::printf("reader's peak, 64 MiB against 1 MiB: %+ld KiB (goal: within 2048)\n", reader_peaks[1] - reader_peaks[0]);
  fs::remove_all(dir);
  return 0;
}
