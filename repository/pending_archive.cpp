#include "repository/pending_archive.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <utility>

namespace repository {
namespace {

constexpr std::string_view kTempPrefix = ".iodd_download-";
constexpr std::string_view kTempSuffix = ".part";

// The temporary name does not carry the product name: a product name that
// just fits into a file name would otherwise overflow the longer temporary
// one. The random part and O_EXCL keep two downloads into the same
// directory (two jobs fetching the same device) apart.
std::string random_temp_name() {
  static constexpr char kHex[] = "0123456789abcdef";
  std::random_device random;
  std::string name(kTempPrefix);
  for (int i = 0; i < 4; ++i) {
    unsigned value = random();
    for (int j = 0; j < 4; ++j, value >>= 4) name += kHex[value & 0x0F];
  }
  return name + std::string(kTempSuffix);
}

bool is_temp_name(std::string_view name) {
  return name.size() > kTempPrefix.size() + kTempSuffix.size() && name.substr(0, kTempPrefix.size()) == kTempPrefix &&
         name.substr(name.size() - kTempSuffix.size()) == kTempSuffix;
}

// Whether `path` still names the file open at `fd`: a sweep may have removed
// the name (and another download reused it) between the open and the lock.
bool names_open_file(const std::string& path, int fd) {
  struct stat by_name {};
  struct stat by_fd {};
  return ::lstat(path.c_str(), &by_name) == 0 && ::fstat(fd, &by_fd) == 0 && by_name.st_dev == by_fd.st_dev &&
         by_name.st_ino == by_fd.st_ino;
}

}  // namespace

std::size_t sweep_abandoned_downloads(const std::string& directory) noexcept {
  try {
    const std::string where = directory.empty() ? "." : directory;
    const std::unique_ptr<DIR, int (*)(DIR*)> listing(::opendir(where.c_str()), &::closedir);
    if (!listing) return 0;
    std::size_t removed = 0;
    while (const dirent* entry = ::readdir(listing.get())) {
      if (!is_temp_name(entry->d_name)) continue;
      const std::string path = (std::filesystem::path(where) / entry->d_name).string();
      // O_NOFOLLOW and O_NONBLOCK: a symbolic link or a pipe of that name is
      // not ours and must neither be followed nor wait for a writer.
      const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
      if (fd < 0) continue;
      struct stat info {};
      // The lock is free only when no download holds the file: its owner
      // keeps it from creation to rename.
      if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
          names_open_file(path, fd) && ::unlink(path.c_str()) == 0) {
        ++removed;
      }
      ::close(fd);
    }
    return removed;
  } catch (...) {
    return 0;
  }
}

PendingArchive::PendingArchive(std::string target) : target_(std::move(target)) {}

PendingArchive::~PendingArchive() {
  discard();
}

void PendingArchive::fail(const char* doing, int error_number) noexcept {
  try {
    error_ = std::string("cannot ") + doing + " " + target_ + ": " + std::generic_category().message(error_number);
  } catch (...) {
    error_ = "cannot write the IODD archive";
  }
  discard();
}

bool PendingArchive::create() noexcept {
  try {
    const std::string directory = std::filesystem::path(target_).parent_path().string();
    sweep_abandoned_downloads(directory);
    for (int tries = 0; tries < 16; ++tries) {
      const std::string candidate = (std::filesystem::path(directory) / random_temp_name()).string();
      // 0666 under the umask: the archive ends up with the permissions any
      // other file the user saves there would get.
      const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (fd < 0) {
        if (errno == EEXIST) continue;
        fail("create", errno);
        return false;
      }
      // A file system without locks (rare) makes the sweeps fail to lock as
      // well, so they leave the file alone: the download goes on unlocked.
      const bool locked = ::flock(fd, LOCK_EX) == 0;
      // Between the open and the lock another process's sweep may have taken
      // the new, still unlocked file away; then start over with a new name.
      if (locked && !names_open_file(candidate, fd)) {
        ::close(fd);
        continue;
      }
      fd_ = fd;
      temp_path_ = candidate;
      return true;
    }
    fail("create", EEXIST);
  } catch (...) {
    fail("create", ENOMEM);
  }
  return false;
}

bool PendingArchive::append(const char* data, std::size_t size) noexcept {
  if (!error_.empty()) return false;
  // Opened for reading: the bytes are settled, and their digest with them.
  if (!sha256_.empty()) return false;
  if (fd_ < 0 && !create()) return false;
  if (!digest_.update(data, size)) {
    fail("write", EIO);
    return false;
  }
  size_ += size;
  while (size > 0) {
    const ssize_t written = ::write(fd_, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      fail("write", errno);
      return false;
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

tavrin::SharedFile PendingArchive::open_for_reading() {
  if (error_.empty() && fd_ < 0) create();
  int reader = -1;
  if (error_.empty()) {
    // O_NOFOLLOW, and the same file as the one written: the name is ours,
    // but a directory others can write to could hold anything by now.
    reader = ::open(temp_path_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (reader < 0) {
      fail("read", errno);
    } else {
      struct stat written {};
      struct stat read {};
      const bool same = ::fstat(fd_, &written) == 0 && ::fstat(reader, &read) == 0 && written.st_dev == read.st_dev &&
                        written.st_ino == read.st_ino && static_cast<std::uint64_t>(read.st_size) == size_;
      if (!same) {
        ::close(reader);
        reader = -1;
        fail("read", ESTALE);
      }
    }
  }
  if (error_.empty()) {
    try {
      sha256_ = digest_.hex_digest();
    } catch (const std::runtime_error&) {
      ::close(reader);
      reader = -1;
      fail("read", EIO);
    }
  }
  if (!error_.empty()) throw std::runtime_error(error_);
  return tavrin::OpenedFile::adopt(reader, target_);
}

void PendingArchive::commit() {
  if (error_.empty() && fd_ < 0) create();
  // Flushed to the disk before the rename, so a power cut cannot leave an
  // empty file where the old archive was.
  if (error_.empty() && ::fsync(fd_) != 0) fail("write", errno);
  // Renamed while still open and locked: a sweep running meanwhile must not
  // see an unlocked temporary file that is about to become the archive.
  if (error_.empty() && std::rename(temp_path_.c_str(), target_.c_str()) != 0) fail("store", errno);
  if (!error_.empty()) throw std::runtime_error(error_);
  temp_path_.clear();
  ::close(fd_);
  fd_ = -1;
}

void PendingArchive::discard() noexcept {
  // The name goes before the lock: once the lock is released, the file must
  // no longer be there for a sweep to find.
  if (!temp_path_.empty()) {
    ::unlink(temp_path_.c_str());
    temp_path_.clear();
  }
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

}  // namespace repository
