// An IODD archive, as a file on disk, through the ORVEL20 upload's XML
// extraction. The extraction writes below the working directory, so the
// target works in a private temporary directory and empties it after every
// input. Promises checked: an extracted file lies below that directory, is a
// regular file at the path returned, and neither success nor failure leaves
// a partial file behind.

#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "fuzz/fuzz_support.h"
#include "masters/orvel20_transaction.h"

namespace {

namespace fs = std::filesystem;

const char* const kArchiveName = "archive.zip";

fs::path& work_dir() {
  static fs::path dir;
  return dir;
}

void remove_work_dir() {
  std::error_code ignored;
  fs::remove_all(work_dir(), ignored);
}

bool below_work_dir(const fs::path& path) {
  const fs::path real = fs::weakly_canonical(path);
  const auto mismatch = std::mismatch(work_dir().begin(), work_dir().end(), real.begin(), real.end());
  return mismatch.first == work_dir().end() && mismatch.second != real.end();
}

void check_no_partial_file_left() {
  for (const auto& entry : fs::recursive_directory_iterator(work_dir())) {
    fuzz::require(entry.path().filename().string().find(".part-") == std::string::npos,
                  "a partial file was left behind: " + entry.path().string());
  }
}

void empty_work_dir() {
  for (const auto& entry : fs::directory_iterator(work_dir())) fs::remove_all(entry.path());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::string pattern = (fs::temp_directory_path() / "tavrin-fuzz-extract-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) fuzz::broken("cannot create a private temporary directory");
  work_dir() = fs::canonical(pattern);
  std::atexit(remove_work_dir);
  fs::current_path(work_dir());
  // Every refused archive prints its reason on stdout, thousands of times a
  // second; libFuzzer reports on stderr.
  if (std::freopen("/dev/null", "w", stdout) == nullptr) fuzz::broken("cannot silence stdout");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  {
    std::ofstream archive(kArchiveName, std::ios::binary | std::ios::trunc);
    archive.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    if (!archive) fuzz::broken("cannot write the archive into the working directory");
  }
  const auto extracted = masters::extract_xml_from_zip(kArchiveName);
  if (extracted) {
    fuzz::require(!extracted->empty() && fs::path(*extracted).is_relative(),
                  "extraction returned a path that is not relative: " + *extracted);
    fuzz::require(below_work_dir(*extracted), "extraction wrote outside the working directory: " + *extracted);
    fuzz::require(fs::is_regular_file(fs::symlink_status(*extracted)),
                  "the extracted path is no regular file: " + *extracted);
    fuzz::require(extracted->size() >= 4 && extracted->compare(extracted->size() - 4, 4, ".xml") == 0,
                  "the extracted member does not end in .xml: " + *extracted);
  }
  check_no_partial_file_left();
  empty_work_dir();
  return 0;
}
