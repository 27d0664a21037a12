// Extracting the IODD's XML description from its archive.

#include <zip.h>

#include <atomic>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include <unistd.h>

#include "masters/orvel20_transaction.h"
#include "masters/stdout_diagnostic.h"

namespace masters {
namespace {

namespace fs = std::filesystem;

// Members are copied through a buffer of this size, so a huge member never
// sits in memory.
constexpr std::size_t kCopyBufferSize = 64 * 1024;

struct ArchiveCloser {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct MemberCloser {
  void operator()(zip_file_t* member) const { zip_fclose(member); }
};
using Archive = std::unique_ptr<zip_t, ArchiveCloser>;
using Member = std::unique_ptr<zip_file_t, MemberCloser>;

std::string libzip_error_text(int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  std::string text = zip_error_strerror(&error);
  zip_error_fini(&error);
  return text;
}

Archive open_archive(const std::string& path) {
  // Opening a named pipe or a device would block the worker until something
  // writes to it; only a regular file can be an archive.
  std::error_code kind_error;
  const auto kind = std::filesystem::status(path, kind_error).type();
  if (kind != std::filesystem::file_type::regular && kind != std::filesystem::file_type::not_found &&
      !kind_error) {
    throw std::runtime_error("cannot open " + path + ": not a regular file");
  }
  int code = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, &code);
  if (archive == nullptr) throw std::runtime_error("cannot open " + path + ": " + libzip_error_text(code));
  return Archive(archive);
}

// Index and name of the first member, in central-directory order, whose name
// ends in ".xml" (letter case counts).
std::optional<std::pair<zip_uint64_t, std::string>> find_xml_member(zip_t* archive) {
  const zip_int64_t count = zip_get_num_entries(archive, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    const char* name = zip_get_name(archive, index, 0);
    if (name == nullptr) continue;
    const std::string_view view(name);
    if (view.size() >= 4 && view.substr(view.size() - 4) == ".xml") return std::make_pair(index, std::string(view));
  }
  return std::nullopt;
}

// A name beside `target` that no other extraction uses at the same time, so
// two workers extracting the same member never write into one another's
// partial file.
fs::path partial_path_for(const fs::path& target) {
  static std::atomic<unsigned long> counter{0};
  fs::path partial = target;
  partial += ".part-" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));
  return partial;
}

// Copies the member to `target` through a partial file renamed over it only
// once every byte has been read and checked, so a damaged member never
// replaces an XML file that an earlier extraction left there.
void write_member(zip_t* archive, zip_uint64_t index, const std::string& name, const fs::path& target) {
  Member member(zip_fopen_index(archive, index, 0));
  if (!member) throw std::runtime_error("cannot read " + name + ": " + zip_strerror(archive));

  if (target.has_parent_path()) fs::create_directories(target.parent_path());
  const fs::path partial = partial_path_for(target);
  try {
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot write " + partial.string());
    std::vector<char> buffer(kCopyBufferSize);
    for (;;) {
      const zip_int64_t got = zip_fread(member.get(), buffer.data(), buffer.size());
      if (got < 0) throw std::runtime_error("cannot read " + name + ": " + zip_file_strerror(member.get()));
      if (got == 0) break;
      out.write(buffer.data(), static_cast<std::streamsize>(got));
      if (!out) throw std::runtime_error("cannot write " + partial.string());
    }
    out.close();
    if (!out) throw std::runtime_error("cannot write " + partial.string());
    fs::rename(partial, target);
  } catch (...) {
    std::error_code ignored;
    fs::remove(partial, ignored);
    throw;
  }
}

}  // namespace

std::string clean_member_path(std::string_view member_name) {
  std::string_view rest = member_name;
  if (rest.size() >= 2 && std::isalpha(static_cast<unsigned char>(rest[0])) != 0 && rest[1] == ':') {
    rest.remove_prefix(2);
  }
  std::string cleaned;
  while (!rest.empty()) {
    const std::size_t end = rest.find_first_of("/\\");
    const std::string_view component = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    if (component.empty() || component == "." || component == "..") continue;
    if (!cleaned.empty()) cleaned += '/';
    cleaned += component;
  }
  return cleaned;
}

std::optional<std::string> extract_xml_from_zip(const std::string& zip_file_path) {
  try {
    const Archive archive = open_archive(zip_file_path);
    const auto member = find_xml_member(archive.get());
    if (!member) return std::nullopt;
    const std::string cleaned = clean_member_path(member->second);
    // Cannot happen for a name ending in ".xml", but an empty path would
    // name the working directory itself.
    if (cleaned.empty()) throw std::runtime_error("member " + member->second + " has no usable path");
    write_member(archive.get(), member->first, member->second, fs::path(cleaned));
    return cleaned;
  } catch (const std::exception& e) {
    print_diagnostic(std::string("Error extracting XML: ") + e.what());
  } catch (...) {
    print_diagnostic("Error extracting XML: unknown failure");
  }
  return std::nullopt;
}

}  // namespace masters
