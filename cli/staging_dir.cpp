#include "cli/staging_dir.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

namespace cli {
namespace {

constexpr std::string_view kPrefix = ".tavrin-cli-";
constexpr std::size_t kRandomPart = 6;  // mkdtemp's XXXXXX

// Writers that keep adding files cannot hold the directory for ever: each
// pass removes what is there, and a writer only adds one file per download.
constexpr int kRemovalPasses = 1000;
// A sweep of another run may take a directory just made, before its maker
// could lock it; the maker then makes another.
constexpr int kCreationAttempts = 100;

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

bool is_staging_name(std::string_view name) {
  return name.size() == kPrefix.size() + kRandomPart && name.starts_with(kPrefix) &&
         std::all_of(name.begin() + static_cast<long>(kPrefix.size()), name.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); });
}

std::vector<std::string> names_in(int dir_fd) {
  std::vector<std::string> names;
  const int listing_fd = ::dup(dir_fd);
  if (listing_fd < 0) return names;
  DIR* dir = ::fdopendir(listing_fd);
  if (dir == nullptr) {
    ::close(listing_fd);
    return names;
  }
  ::rewinddir(dir);
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(dir);
  return names;
}

// Whether `name` in `parent_fd` still is the directory open at `fd`: between
// the open and the lock, its owner's own sweep may have removed it.
bool still_named(int parent_fd, const std::string& name, int fd) {
  struct stat by_name {};
  struct stat by_fd {};
  return ::fstatat(parent_fd, name.c_str(), &by_name, AT_SYMLINK_NOFOLLOW) == 0 && ::fstat(fd, &by_fd) == 0 &&
         by_name.st_dev == by_fd.st_dev && by_name.st_ino == by_fd.st_ino;
}

bool sweep_one(int parent_fd, const std::string& name) {
  // O_NOFOLLOW and O_DIRECTORY: a symbolic link or a file of that name is
  // not ours, and what a link points to is never touched.
  const Fd dir(::openat(parent_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (dir.get() < 0) return false;
  struct stat info {};
  if (::fstat(dir.get(), &info) != 0 || info.st_uid != ::geteuid()) return false;
  if (::flock(dir.get(), LOCK_EX | LOCK_NB) != 0) return false;  // a live run's
  if (!still_named(parent_fd, name, dir.get())) return false;
  const std::vector<std::string> entries = names_in(dir.get());
  // A run writes files only: a directory inside says someone else made it.
  for (const auto& entry : entries) {
    struct stat entry_info {};
    if (::fstatat(dir.get(), entry.c_str(), &entry_info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(entry_info.st_mode)) {
      return false;
    }
  }
  // Through the directory's descriptor, so a rename of the name meanwhile
  // cannot turn the removal onto another directory. unlinkat without
  // AT_REMOVEDIR removes a link itself, never its target.
  for (const auto& entry : entries) ::unlinkat(dir.get(), entry.c_str(), 0);
  return ::unlinkat(parent_fd, name.c_str(), AT_REMOVEDIR) == 0;
}

void unlink_entries(const std::string& directory) {
  DIR* dir = ::opendir(directory.c_str());
  if (dir == nullptr) return;
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(dir);
  for (const auto& name : names) ::unlink((directory + "/" + name).c_str());
}

}  // namespace

int sweep_abandoned_staging_dirs(const std::string& target_dir) noexcept {
  try {
    const Fd parent(::open(target_dir.empty() ? "." : target_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (parent.get() < 0) return 0;
    int removed = 0;
    for (const auto& name : names_in(parent.get())) {
      if (is_staging_name(name) && sweep_one(parent.get(), name)) ++removed;
    }
    return removed;
  } catch (...) {
    return 0;  // no memory for the names: the next run sweeps
  }
}

StagingDir::StagingDir(const std::string& target_dir) : target_dir_(target_dir.empty() ? "." : target_dir) {
  sweep_abandoned_staging_dirs(target_dir_);
  const Fd parent(::open(target_dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (parent.get() < 0) {
    throw std::runtime_error("cannot create a download directory in " + target_dir_ + ": " + std::strerror(errno));
  }
  for (int attempt = 0; attempt < kCreationAttempts; ++attempt) {
    std::string pattern = target_dir_ + "/" + std::string(kPrefix) + "XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
      throw std::runtime_error("cannot create a download directory in " + target_dir_ + ": " + std::strerror(errno));
    }
    const std::string name = pattern.substr(pattern.size() - kPrefix.size() - kRandomPart);
    Fd dir(::openat(parent.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (dir.get() < 0) {
      if (errno == ENOENT) continue;  // already swept by another run
      const int error = errno;
      ::unlinkat(parent.get(), name.c_str(), AT_REMOVEDIR);
      throw std::runtime_error("cannot open the download directory " + pattern + ": " + std::strerror(error));
    }
    const int locked = ::flock(dir.get(), LOCK_EX | LOCK_NB);
    // A file system without flock: no sweep can lock it either, so the
    // directory is as safe unlocked.
    const bool sweeping = locked != 0 && errno == EWOULDBLOCK;
    if (sweeping || !still_named(parent.get(), name, dir.get())) continue;
    path_ = pattern;
    lock_fd_ = dir.release();
    return;
  }
  throw std::runtime_error("cannot create a download directory in " + target_dir_ + ": other runs keep removing it");
}

StagingDir::~StagingDir() {
  remove();
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

void StagingDir::remove() noexcept {
  try {
    for (int pass = 0; pass < kRemovalPasses; ++pass) {
      unlink_entries(path_);
      if (::rmdir(path_.c_str()) == 0 || errno == ENOENT) return;
      if (errno != ENOTEMPTY && errno != EEXIST) return;
    }
  } catch (...) {
    // Nothing to do: at worst an empty hidden directory stays behind, and
    // the next run sweeps it.
  }
}

}  // namespace cli
