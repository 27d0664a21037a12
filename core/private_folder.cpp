#include "core/private_folder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "core/folder_entries.h"

namespace tavrin {
namespace {

constexpr std::size_t kRandomPart = 6;  // mkdtemp's XXXXXX
// A sweep of another process may take a folder just made, before its maker
// could lock it; the maker then makes another.
constexpr int kCreationAttempts = 100;
// Writers that keep adding files cannot hold the folder for ever: each pass
// removes what is there, and a writer adds one file at a time.
constexpr int kRemovalPasses = 1000;
// This process makes folders two deep at most; deeper ones are removed all
// the same, up to here, without a stack that grows with a hostile tree.
constexpr int kRemovalDepth = 8;

bool is_folder(int parent_fd, const std::string& name) {
  struct stat info {};
  return ::fstatat(parent_fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode);
}

// Everything in the open folder `folder_fd`. unlinkat without AT_REMOVEDIR
// removes a link itself, never its target.
void remove_contents(int folder_fd, int depth) {
  for (const std::string& name : entry_names(folder_fd)) {
    if (depth < kRemovalDepth && is_folder(folder_fd, name)) {
      const UniqueFd inner(::openat(folder_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (inner) remove_contents(inner.get(), depth + 1);
      ::unlinkat(folder_fd, name.c_str(), AT_REMOVEDIR);
    } else {
      ::unlinkat(folder_fd, name.c_str(), 0);
    }
  }
}

// The folder `name` in `parent_fd`, opened without following a link, when it
// is this user's and nobody holds its lock (which the caller then holds).
UniqueFd take_abandoned(int parent_fd, const std::string& name) {
  UniqueFd folder(::openat(parent_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder) return folder;
  struct stat info {};
  if (::fstat(folder.get(), &info) != 0 || info.st_uid != ::geteuid()) return {};
  if (::flock(folder.get(), LOCK_EX | LOCK_NB) != 0) return {};  // a live process's
  if (!still_named(parent_fd, name, folder.get())) return {};
  return folder;
}

// Whether every entry of `folder_fd` is a file, or (with a nested prefix) an
// abandoned nested folder holding files only.
bool holds_only_ours(int folder_fd, std::string_view nested_prefix, std::vector<UniqueFd>& nested_locks) {
  for (const std::string& name : entry_names(folder_fd)) {
    if (!is_folder(folder_fd, name)) continue;
    if (nested_prefix.empty() || !is_private_folder_name(name, nested_prefix)) return false;
    UniqueFd nested = take_abandoned(folder_fd, name);
    if (!nested || !holds_only_ours(nested.get(), {}, nested_locks)) return false;
    nested_locks.push_back(std::move(nested));
  }
  return true;
}

bool sweep_one(int parent_fd, const std::string& name, std::string_view nested_prefix) {
  const UniqueFd folder = take_abandoned(parent_fd, name);
  if (!folder) return false;
  // Held until the removal is done, so no other sweep meets them half-empty.
  std::vector<UniqueFd> nested_locks;
  if (!holds_only_ours(folder.get(), nested_prefix, nested_locks)) return false;
  // Through the folder's descriptor, so a rename of the name meanwhile
  // cannot turn the removal onto another folder.
  remove_contents(folder.get(), 1);
  return ::unlinkat(parent_fd, name.c_str(), AT_REMOVEDIR) == 0;
}

}  // namespace

PrivateFolderError::PrivateFolderError(Step step, int error, std::string path)
    : std::system_error(error, std::generic_category()), step_(step), path_(std::move(path)) {}

bool is_private_folder_name(std::string_view name, std::string_view prefix) {
  return name.size() == prefix.size() + kRandomPart && name.starts_with(prefix) &&
         std::all_of(name.begin() + static_cast<long>(prefix.size()), name.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); });
}

std::size_t sweep_abandoned_private_folders(const std::string& parent, std::string_view prefix,
                                            std::string_view nested_prefix) noexcept {
  try {
    const UniqueFd parent_fd(::open(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!parent_fd) return 0;
    std::size_t removed = 0;
    for (const std::string& name : entry_names(parent_fd.get())) {
      if (is_private_folder_name(name, prefix) && sweep_one(parent_fd.get(), name, nested_prefix)) ++removed;
    }
    return removed;
  } catch (...) {
    return 0;  // no memory for the names: a later sweep removes them
  }
}

PrivateFolder::PrivateFolder(const std::string& parent, std::string_view prefix) {
  const std::string where = parent.empty() ? "." : parent;
  parent_fd_.reset(::open(where.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!parent_fd_) throw PrivateFolderError(PrivateFolderError::Step::Make, errno, where);
  for (int attempt = 0; attempt < kCreationAttempts; ++attempt) {
    std::string pattern = where + (where.back() == '/' ? "" : "/") + std::string(prefix) + "XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) throw PrivateFolderError(PrivateFolderError::Step::Make, errno, where);
    std::string name = pattern.substr(pattern.size() - prefix.size() - kRandomPart);
    // Opened and later removed relative to the parent as opened now, so
    // neither a change of working directory nor a rename of the parent's
    // path makes either miss it.
    UniqueFd folder(::openat(parent_fd_.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder) {
      if (errno == ENOENT) continue;  // already swept by another process
      const int error = errno;
      ::unlinkat(parent_fd_.get(), name.c_str(), AT_REMOVEDIR);
      throw PrivateFolderError(PrivateFolderError::Step::Open, error, pattern);
    }
    // A file system without flock: no sweep can lock it either, so the
    // folder is as safe unlocked.
    const bool sweeping = ::flock(folder.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    if (sweeping || !still_named(parent_fd_.get(), name, folder.get())) continue;
    path_ = std::move(pattern);
    name_ = std::move(name);
    fd_ = std::move(folder);
    return;
  }
  throw PrivateFolderError(PrivateFolderError::Step::Removed, EAGAIN, where);
}

PrivateFolder::~PrivateFolder() {
  remove();
}

UniqueFd PrivateFolder::create_file(const std::string& name) const {
  UniqueFd file(::openat(fd_.get(), name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!file) throw std::system_error(errno, std::generic_category(), "cannot write " + path_ + "/" + name);
  return file;
}

void PrivateFolder::remove() noexcept {
  // Once only: another process may have made a folder of the same name since.
  if (removed_.exchange(true)) return;
  try {
    std::vector<std::string> left_last_pass;
    for (int pass = 0; pass < kRemovalPasses; ++pass) {
      remove_contents(fd_.get(), 1);
      if (::unlinkat(parent_fd_.get(), name_.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT) return;
      if (errno != ENOTEMPTY && errno != EEXIST) return;
      // What a pass could not remove (too deep, no permission) the next one
      // cannot either: stop rather than list the folder a thousand times.
      std::vector<std::string> left = entry_names(fd_.get());
      if (left == left_last_pass) return;
      left_last_pass = std::move(left);
    }
  } catch (...) {
    // No memory for the names: at worst an empty folder stays behind, and
    // the next sweep takes it.
  }
}

}  // namespace tavrin
