#include "repository/pending_archive.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <stdexcept>

namespace repository {
namespace {

// The temporary name does not carry the product name: a product name that
// just fits into a file name would otherwise overflow the longer temporary
// one. The random part and O_EXCL keep two downloads into the same
// directory (two jobs fetching the same device) apart.
std::string random_temp_name() {
  static constexpr char kHex[] = "0123456789abcdef";
  std::random_device random;
  std::string name = ".iodd_download-";
  for (int i = 0; i < 4; ++i) {
    unsigned value = random();
    for (int j = 0; j < 4; ++j, value >>= 4) name += kHex[value & 0x0F];
  }
  return name + ".part";
}

}  // namespace

PendingArchive::PendingArchive(std::string target) : target_(std::move(target)) {}

PendingArchive::~PendingArchive() { discard(); }

void PendingArchive::fail(const char* doing, int error_number) noexcept {
  try {
    error_ = std::string("Cannot ") + doing + " the IODD archive " + target_ + ": " + std::strerror(error_number);
  } catch (...) {
    error_ = "Cannot write the IODD archive";
  }
  discard();
}

bool PendingArchive::create() noexcept {
  try {
    const std::filesystem::path directory = std::filesystem::path(target_).parent_path();
    for (int tries = 0; tries < 16; ++tries) {
      const std::string candidate = (directory / random_temp_name()).string();
      // 0666 under the umask: the archive ends up with the permissions any
      // other file the user saves there would get.
      const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (fd >= 0) {
        fd_ = fd;
        temp_path_ = candidate;
        return true;
      }
      if (errno != EEXIST) break;
    }
    fail("create", errno);
  } catch (...) {
    fail("create", ENOMEM);
  }
  return false;
}

bool PendingArchive::append(const char* data, std::size_t size) noexcept {
  if (!error_.empty()) return false;
  if (fd_ < 0 && !create()) return false;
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

void PendingArchive::commit() {
  if (error_.empty() && fd_ < 0) create();
  // Flushed to the disk before the rename, so a power cut cannot leave an
  // empty file where the old archive was.
  if (error_.empty() && ::fsync(fd_) != 0) fail("write", errno);
  if (error_.empty()) {
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) fail("write", errno);
  }
  if (error_.empty() && std::rename(temp_path_.c_str(), target_.c_str()) != 0) fail("store", errno);
  if (!error_.empty()) throw std::runtime_error(error_);
  temp_path_.clear();
}

void PendingArchive::discard() noexcept {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  if (!temp_path_.empty()) {
    ::unlink(temp_path_.c_str());
    temp_path_.clear();
  }
}

}  // namespace repository
