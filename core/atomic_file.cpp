#include "core/atomic_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <string>
#include <utility>

#include "core/folder_entries.h"
#include "core/opened_file.h"
#include "core/write_all.h"

namespace tavrin {
namespace {

constexpr std::size_t kRandomDigits = 16;
// O_EXCL meets an existing name only by chance, or when something planted
// names on purpose; either way, a few new names are enough.
constexpr int kCreationAttempts = 16;

std::string error_text(AtomicFileError::Step step) {
  switch (step) {
    case AtomicFileError::Step::Create:
      return "cannot create the temporary file";
    case AtomicFileError::Step::Write:
      return "cannot write the temporary file";
    case AtomicFileError::Step::Rename:
      return "cannot rename the temporary file";
    case AtomicFileError::Step::SyncDirectory:
      return "cannot flush the folder";
  }
  return "cannot write";
}

}  // namespace

std::string random_temp_name(const TempName& pattern) {
  std::random_device random;
  std::string name(pattern.prefix);
  while (name.size() < pattern.prefix.size() + kRandomDigits) {
    unsigned value = random();
    // Nine decimal digits from each 32-bit draw.
    for (int i = 0; i < 9 && name.size() < pattern.prefix.size() + kRandomDigits; ++i, value /= 10) {
      name += static_cast<char>('0' + value % 10);
    }
  }
  return name + std::string(pattern.suffix);
}

bool is_temp_name(std::string_view name, const TempName& pattern) {
  return name.size() > pattern.prefix.size() + pattern.suffix.size() && name.starts_with(pattern.prefix) &&
         name.ends_with(pattern.suffix);
}

std::size_t sweep_unheld_temporaries(int folder_fd, const TempName& pattern) noexcept {
  try {
    std::size_t removed = 0;
    for (const std::string& name : entry_names(folder_fd)) {
      if (!is_temp_name(name, pattern)) continue;
      // O_NOFOLLOW and O_NONBLOCK: a symbolic link or a pipe of that name is
      // not ours and must neither be followed nor wait for a writer.
      const UniqueFd file = open_without_blocking(folder_fd, name, O_NOFOLLOW);
      if (!file) continue;
      struct stat info {};
      // The lock is free only when nobody writes the file: its owner holds
      // it from creation to rename.
      if (::fstat(file.get(), &info) == 0 && S_ISREG(info.st_mode) && ::flock(file.get(), LOCK_EX | LOCK_NB) == 0 &&
          still_named(folder_fd, name, file.get()) && ::unlinkat(folder_fd, name.c_str(), 0) == 0) {
        ++removed;
      }
    }
    return removed;
  } catch (...) {
    return 0;  // no memory for the names: a later sweep removes them
  }
}

AtomicFileError::AtomicFileError(Step step, int error)
    : std::system_error(error, std::generic_category(), error_text(step)), step_(step) {}

AtomicFile::AtomicFile(int folder_fd, std::string target, const TempName& pattern, mode_t mode)
    : folder_fd_(folder_fd), target_(std::move(target)) {
  int error = EEXIST;
  for (int attempt = 0; attempt < kCreationAttempts; ++attempt) {
    std::string name = random_temp_name(pattern);
    UniqueFd file(::openat(folder_fd_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!file) {
      error = errno;
      if (error == EEXIST) continue;
      break;
    }
    // A file system without locks (rare) makes the sweeps fail to lock as
    // well, so they leave the file alone: the write goes on unlocked. The
    // lock never waits: only a sweep of another process can hold a file this
    // one has just created, and one stopped at that moment would hold it for
    // ever; the name is left to that sweep and another one taken.
    bool locked = true;
    if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0) {
      if (errno == EWOULDBLOCK) continue;
      locked = false;
    }
    // Between the open and the lock another process's sweep may have taken
    // the new, still unlocked file away; then start over with a new name.
    if (locked && !still_named(folder_fd_, name, file.get())) continue;
    name_ = std::move(name);
    fd_ = std::move(file);
    return;
  }
  throw AtomicFileError(AtomicFileError::Step::Create, error);
}

AtomicFile::~AtomicFile() {
  discard();
}

int AtomicFile::append(const void* data, std::size_t size) noexcept {
  if (!fd_) return EBADF;
  return tavrin::write_all(fd_.get(), data, size);
}

void AtomicFile::write_all(std::string_view bytes) {
  if (const int error = append(bytes.data(), bytes.size()); error != 0) {
    throw AtomicFileError(AtomicFileError::Step::Write, error);
  }
}

UniqueFd AtomicFile::open_for_reading() const {
  if (!fd_) throw AtomicFileError(AtomicFileError::Step::Write, EBADF);
  // Through the descriptor, not the name: the name lives in a folder that
  // others may be able to write to.
  const std::string self = "/proc/self/fd/" + std::to_string(fd_.get());
  UniqueFd reader(::open(self.c_str(), O_RDONLY | O_CLOEXEC));
  if (!reader) throw AtomicFileError(AtomicFileError::Step::Write, errno);
  return reader;
}

void AtomicFile::commit() {
  if (!fd_) throw AtomicFileError(AtomicFileError::Step::Write, EBADF);
  // On the disk before the rename, so a power cut cannot leave an empty file
  // where the old one was.
  if (::fsync(fd_.get()) != 0) throw AtomicFileError(AtomicFileError::Step::Write, errno);
  if (::renameat(folder_fd_, name_.c_str(), folder_fd_, target_.c_str()) != 0) {
    throw AtomicFileError(AtomicFileError::Step::Rename, errno);
  }
  name_.clear();
  // Already flushed: a close that fails now cannot lose a byte.
  fd_.reset();
  // EINVAL: a file system that cannot flush folders at all, where there is
  // nothing more to do.
  if (::fsync(folder_fd_) != 0 && errno != EINVAL) throw AtomicFileError(AtomicFileError::Step::SyncDirectory, errno);
}

void AtomicFile::discard() noexcept {
  // The name goes before the lock: once the lock is released, the file must
  // no longer be there for a sweep to find.
  if (!name_.empty()) {
    ::unlinkat(folder_fd_, name_.c_str(), 0);
    name_.clear();
  }
  fd_.reset();
}

}  // namespace tavrin
