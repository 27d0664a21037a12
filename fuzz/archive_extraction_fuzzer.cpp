// An IODD archive, as a file on disk, through the ORVEL20 upload's XML
// extraction. The extraction writes below the working directory, so the
// target works in a private temporary directory and empties it after every
// input. Promises checked: an extracted file lies below that directory, is a
// regular file at the path returned, and neither success nor failure leaves
// anything else behind (a partial file, the private folder the XML is staged
// in, a folder made for a copy that failed).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "core/opened_file.h"
#include "fuzz/fuzz_support.h"
#include "masters/member_path_copy.h"
#include "masters/orvel20_extract.h"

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

// The extraction stages the XML in a private folder of the working
// directory and leaves a copy through a partial file. Afterwards the working
// directory holds the archive, the extracted file and the folders on its
// path, and nothing else: no private folder, no partial file, no folder made
// for a copy that failed.
void check_nothing_else_left(const std::optional<std::string>& extracted) {
  const fs::path archive = fs::weakly_canonical(kArchiveName);
  const fs::path kept = extracted ? fs::weakly_canonical(*extracted) : fs::path();
  for (const auto& entry : fs::recursive_directory_iterator(work_dir())) {
    const fs::path& path = entry.path();
    if (path == archive || path == kept) continue;
    const auto rest = std::mismatch(path.begin(), path.end(), kept.begin(), kept.end());
    const bool folder_of_kept = extracted && rest.first == path.end() && entry.is_directory();
    fuzz::require(folder_of_kept, "the extraction left something behind: " + path.string());
  }
}

void empty_work_dir() {
  for (const auto& entry : fs::directory_iterator(work_dir())) fs::remove_all(entry.path());
}

// libFuzzer reads its inputs and writes its findings only after this target
// has moved into its private directory, so relative paths on the command
// line are made absolute first. The new strings live as long as the process.
void make_paths_absolute(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    std::string prefix;
    if (arg.rfind('-', 0) == 0) {
      const std::size_t equals = arg.find('=');
      const std::string flag = arg.substr(0, equals == std::string::npos ? 0 : equals + 1);
      if (flag != "-artifact_prefix=" && flag != "-exact_artifact_path=" && flag != "-dict=") continue;
      prefix = flag;
      arg.erase(0, flag.size());
    }
    if (arg.empty() || fs::path(arg).is_absolute()) continue;
    // A trailing "/" in -artifact_prefix matters: keep it.
    std::string absolute = (fs::current_path() / arg).string();
    if (arg.back() == '/' && absolute.back() != '/') absolute += '/';
    argv[i] = strdup((prefix + absolute).c_str());
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  make_paths_absolute(*argc, *argv);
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
  std::optional<std::string> extracted;
  masters::ExtractFailure failure = masters::ExtractFailure::None;
  std::string reason;
  {
    const masters::PrivateExtraction xml = masters::extract_xml_from_zip(*tavrin::OpenedFile::open(kArchiveName), ".");
    failure = xml.failure;
    reason = xml.reason;
    if (xml.xml) {
      const masters::MemberPathCopy copy = masters::copy_to_member_path(*xml.xml->file, xml.xml->cleaned_path);
      if (copy.written()) extracted = xml.xml->cleaned_path;
      failure = copy.failure;
      reason = copy.reason;
    }
  }
  struct {
    masters::ExtractFailure failure;
    std::string reason;
  } result{failure, reason};
  fuzz::require(extracted.has_value() == (result.failure == masters::ExtractFailure::None),
                "a path was given with a failure, or none without one");
  fuzz::require(result.failure == masters::ExtractFailure::None ||
                    result.failure == masters::ExtractFailure::NoXmlMember || !result.reason.empty(),
                "a failed extraction gave no reason for the log");
  if (extracted) {
    fuzz::require(!extracted->empty() && fs::path(*extracted).is_relative(),
                  "extraction returned a path that is not relative: " + *extracted);
    fuzz::require(below_work_dir(*extracted), "extraction wrote outside the working directory: " + *extracted);
    fuzz::require(fs::is_regular_file(fs::symlink_status(*extracted)),
                  "the extracted path is no regular file: " + *extracted);
    fuzz::require(extracted->size() >= 4 && extracted->compare(extracted->size() - 4, 4, ".xml") == 0,
                  "the extracted member does not end in .xml: " + *extracted);
  }
  check_nothing_else_left(extracted);
  empty_work_dir();
  return 0;
}
