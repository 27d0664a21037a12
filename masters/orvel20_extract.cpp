// Extracting the IODD's XML description from its archive.

#include <zip.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "core/file_bytes.h"
#include "core/xml_member.h"
#include "masters/orvel20_transaction.h"
#include "masters/stdout_diagnostic.h"

namespace masters {
namespace {

namespace fs = std::filesystem;

// Members are copied through a buffer of this size, so a huge member never
// sits in memory.
constexpr std::size_t kCopyBufferSize = 64 * 1024;
// While a member is written, the free space is looked at again after every
// this many bytes: a member may expand to far more than it declares.
constexpr std::uint64_t kSpaceCheckInterval = 1024 * 1024;

struct ArchiveCloser {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct MemberCloser {
  void operator()(zip_file_t* member) const { zip_fclose(member); }
};
using Archive = std::unique_ptr<zip_t, ArchiveCloser>;
using Member = std::unique_ptr<zip_file_t, MemberCloser>;

// How an extraction ended early; thrown inside this file only.
struct Refusal {
  ExtractFailure failure;
  std::string reason;
};

std::string error_text(int error) { return std::generic_category().message(error); }

std::string libzip_error_text(int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  std::string text = zip_error_strerror(&error);
  zip_error_fini(&error);
  return text;
}

std::string size_text(std::uint64_t bytes) {
  constexpr std::uint64_t kMiB = 1024 * 1024;
  if (bytes < 1024) return std::to_string(bytes) + " bytes";
  if (bytes % kMiB == 0) return std::to_string(bytes / kMiB) + " MiB";
  char text[32];
  if (bytes < 1024 * 1024) {
    std::snprintf(text, sizeof text, "%.1f KiB", static_cast<double>(bytes) / 1024.0);
  } else {
    std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(bytes) / (1024.0 * 1024.0));
  }
  return text;
}

bool is_disk_full(int error) { return error == ENOSPC || error == EDQUOT; }

Archive open_archive(const std::string& path) {
  const tavrin::FileCheck check = tavrin::check_readable_file(path);
  if (check.state == tavrin::FileCheck::State::Missing) {
    throw Refusal{ExtractFailure::Missing, "the file does not exist"};
  }
  if (check.state == tavrin::FileCheck::State::Unreadable) {
    throw Refusal{ExtractFailure::Unreadable, "the file cannot be read: " + check.problem};
  }
  int code = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, &code);
  if (archive != nullptr) return Archive(archive);
  switch (code) {
    case ZIP_ER_NOENT: throw Refusal{ExtractFailure::Missing, "the file does not exist"};
    case ZIP_ER_NOZIP: throw Refusal{ExtractFailure::NotZip, "it is not a ZIP archive"};
    case ZIP_ER_OPEN:
    case ZIP_ER_READ:
    case ZIP_ER_SEEK: throw Refusal{ExtractFailure::Unreadable, "the file cannot be read: " + libzip_error_text(code)};
    default: throw Refusal{ExtractFailure::Damaged, "the archive is damaged: " + libzip_error_text(code)};
  }
}

using tavrin::find_xml_member;

// Bytes free for this user in the file system that holds `directory`, or
// nothing when that cannot be told (the writes then find out).
std::optional<std::uint64_t> free_bytes(const fs::path& directory) {
  struct statvfs info {};
  const std::string where = directory.empty() ? "." : directory.string();
  if (::statvfs(where.c_str(), &info) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
}

// Refuses to start writing what the disk cannot take, by the size the
// archive declares. Leaving kExtractDiskReserve free keeps the rest of the
// system working even when the member is honest about its size.
void check_room_for(std::uint64_t declared, const fs::path& directory) {
  const auto available = free_bytes(directory);
  if (available && declared + kExtractDiskReserve > *available) {
    throw Refusal{ExtractFailure::DiskFull, "the disk is full: the XML file needs " + size_text(declared) + ", " +
                                                size_text(*available) + " is free"};
  }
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

// The partial file: removed unless it was renamed over the target.
class PartialFile {
 public:
  explicit PartialFile(fs::path path) : path_(std::move(path)) {
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd_ < 0) fail_writing(errno);
  }
  ~PartialFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  PartialFile(const PartialFile&) = delete;
  PartialFile& operator=(const PartialFile&) = delete;

  void write(const char* data, std::size_t size) {
    while (size > 0) {
      const ssize_t written = ::write(fd_, data, size);
      if (written < 0) {
        if (errno == EINTR) continue;
        fail_writing(errno);
      }
      data += written;
      size -= static_cast<std::size_t>(written);
    }
  }

  void commit(const fs::path& target) {
    const int fd = fd_;
    fd_ = -1;
    // Some file systems report a full disk only when the file is closed.
    if (::close(fd) != 0) fail_writing(errno);
    if (::rename(path_.c_str(), target.c_str()) != 0) {
      const int error = errno;
      throw Refusal{ExtractFailure::CannotWrite, "cannot write " + target.string() + ": " + error_text(error)};
    }
    path_.clear();
  }

 private:
  [[noreturn]] void fail_writing(int error) const {
    if (is_disk_full(error)) throw Refusal{ExtractFailure::DiskFull, "the disk is full: " + error_text(error)};
    throw Refusal{ExtractFailure::CannotWrite, "cannot write " + path_.string() + ": " + error_text(error)};
  }

  fs::path path_;
  int fd_ = -1;
};

// The folders a member's path needs below the working directory. Those this
// extraction created are removed again, when empty, unless it succeeded, so
// a refused member leaves nothing behind.
class MemberFolders {
 public:
  explicit MemberFolders(const fs::path& target) {
    std::error_code error;
    for (fs::path folder = target.parent_path(); !folder.empty(); folder = folder.parent_path()) {
      if (fs::exists(folder, error)) break;
      created_.push_back(folder);
    }
    if (target.has_parent_path()) fs::create_directories(target.parent_path(), error);
    if (!error) return;
    remove_created();
    if (is_disk_full(error.value())) throw Refusal{ExtractFailure::DiskFull, "the disk is full: " + error.message()};
    throw Refusal{ExtractFailure::CannotWrite,
                  "cannot create the folder " + target.parent_path().string() + ": " + error.message()};
  }
  ~MemberFolders() { remove_created(); }
  MemberFolders(const MemberFolders&) = delete;
  MemberFolders& operator=(const MemberFolders&) = delete;

  void keep() { created_.clear(); }

 private:
  // Deepest first; a folder that is not empty (another extraction wrote
  // into it meanwhile) stays.
  void remove_created() noexcept {
    for (const fs::path& folder : created_) {
      std::error_code ignored;
      fs::remove(folder, ignored);
    }
    created_.clear();
  }

  std::vector<fs::path> created_;
};

// Copies the member to `target` through a partial file renamed over it only
// once every byte has been read and checked, so a damaged member never
// replaces an XML file that an earlier extraction left there. Stops at
// kMaxXmlSize bytes, whatever the archive declares.
void write_member(zip_t* archive, zip_uint64_t index, const std::string& name, const fs::path& target) {
  zip_stat_t info;
  zip_stat_init(&info);
  if (zip_stat_index(archive, index, 0, &info) != 0) {
    throw Refusal{ExtractFailure::Damaged, "the archive is damaged: " + std::string(zip_strerror(archive))};
  }
  if ((info.valid & ZIP_STAT_ENCRYPTION_METHOD) != 0 && info.encryption_method != ZIP_EM_NONE) {
    throw Refusal{ExtractFailure::Encrypted, "the XML member " + name + " is encrypted"};
  }
  const std::string too_large = "the XML member " + name + " expands to more than " + size_text(kMaxXmlSize);
  if ((info.valid & ZIP_STAT_SIZE) != 0) {
    if (info.size > kMaxXmlSize) throw Refusal{ExtractFailure::TooLarge, too_large};
    check_room_for(info.size, target.parent_path());
  }

  Member member(zip_fopen_index(archive, index, 0));
  if (!member) {
    throw Refusal{ExtractFailure::Damaged, "cannot read the XML member " + name + ": " + zip_strerror(archive)};
  }
  MemberFolders folders(target);
  PartialFile partial(partial_path_for(target));
  std::vector<char> buffer(kCopyBufferSize);
  std::uint64_t written = 0;
  std::uint64_t next_space_check = kSpaceCheckInterval;
  for (;;) {
    const zip_int64_t got = zip_fread(member.get(), buffer.data(), buffer.size());
    if (got < 0) {
      throw Refusal{ExtractFailure::Damaged,
                    "the archive is damaged: " + std::string(zip_file_strerror(member.get()))};
    }
    if (got == 0) break;
    written += static_cast<std::uint64_t>(got);
    if (written > kMaxXmlSize) throw Refusal{ExtractFailure::TooLarge, too_large};
    partial.write(buffer.data(), static_cast<std::size_t>(got));
    if (written >= next_space_check) {
      next_space_check += kSpaceCheckInterval;
      const auto available = free_bytes(target.parent_path());
      if (available && *available < kExtractDiskReserve) {
        throw Refusal{ExtractFailure::DiskFull,
                      "the disk is full: " + size_text(*available) + " left after " + size_text(written) + " of XML"};
      }
    }
  }
  partial.commit(target);
  folders.keep();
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

ExtractedXml extract_xml_from_zip(const std::string& zip_file_path) {
  ExtractedXml result;
  try {
    const Archive archive = open_archive(zip_file_path);
    const auto member = find_xml_member(archive.get());
    if (!member) {
      result.failure = ExtractFailure::NoXmlMember;
      return result;
    }
    const std::string cleaned = clean_member_path(member->second);
    // Cannot happen for a name ending in ".xml", but an empty path would
    // name the working directory itself.
    if (cleaned.empty()) {
      throw Refusal{ExtractFailure::Damaged, "the XML member " + member->second + " has no usable path"};
    }
    write_member(archive.get(), member->first, member->second, fs::path(cleaned));
    result.path = cleaned;
    return result;
  } catch (const Refusal& refusal) {
    result.failure = refusal.failure;
    result.reason = refusal.reason;
  } catch (const std::exception& e) {
    // Only the machine itself (memory) fails this way.
    result.failure = ExtractFailure::CannotWrite;
    result.reason = std::string("cannot extract: ") + e.what();
  }
  print_diagnostic("Error extracting XML: " + result.reason);
  return result;
}

}  // namespace masters
