#include "core/opened_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <system_error>
#include <utility>

namespace tavrin {
namespace {

// strerror's text, from a function that is safe on any thread.
std::string error_text(int error) {
  return std::generic_category().message(error);
}

FileCheck cannot_read(int error) {
  return {FileCheck::State::Unreadable, error_text(error), error};
}

// The path or a component of it could not be looked at or opened.
FileCheck cannot_reach(int error) {
  if (error == ENOENT || error == ENOTDIR) return {FileCheck::State::Missing, {}, error};
  return cannot_read(error);
}

FileCheck not_regular(mode_t mode) {
  if (S_ISDIR(mode)) return {FileCheck::State::Unreadable, error_text(EISDIR), 0};
  if (S_ISLNK(mode)) return {FileCheck::State::Unreadable, "a symbolic link, which is not followed", 0};
  const char* kind = "not a file";
  if (S_ISFIFO(mode)) kind = "a named pipe";
  if (S_ISSOCK(mode)) kind = "a socket";
  if (S_ISCHR(mode) || S_ISBLK(mode)) kind = "a device";
  return {FileCheck::State::Unreadable, std::string("not a regular file (") + kind + ")", 0};
}

FileCheck too_large(std::uint64_t most_bytes) {
  return {FileCheck::State::TooLarge, "larger than " + std::to_string(most_bytes) + " bytes", 0};
}

// The folder that holds the last component of `path` and that component's
// name, reached from `folder_fd` without following a link on the way: one
// folder open at a time besides the next. A missing folder is ENOENT, a
// link ELOOP (in errno, with a closed descriptor).
UniqueFd folder_without_links(int folder_fd, const std::string& path, std::string& last) {
  std::size_t start = 0;
  UniqueFd here;
  int at = folder_fd;
  if (!path.empty() && path.front() == '/') {
    here.reset(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!here) return here;
    at = here.get();
    start = path.find_first_not_of('/');
  }
  for (;;) {
    const std::size_t end = path.find('/', start);
    if (end == std::string::npos) {
      last = path.substr(start);
      break;
    }
    const std::string component = path.substr(start, end - start);
    start = end + 1;
    if (component.empty() || component == ".") continue;
    UniqueFd next(::openat(at, component.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next) {
      // O_DIRECTORY answers a link with ENOTDIR, which reads as "missing".
      struct stat info {};
      const int error = errno;
      errno =
          ::fstatat(at, component.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode) ? ELOOP : error;
      return next;
    }
    here = std::move(next);
    at = here.get();
  }
  // The caller's folder itself is borrowed, never owned: opened again ("."
  // also serves AT_FDCWD, which no descriptor call takes).
  if (!here) here.reset(::openat(at, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return here;
}

}  // namespace

UniqueFd open_without_blocking(int folder_fd, const std::string& path, int flags) {
  return UniqueFd(::openat(folder_fd, path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | flags));
}

OpenedFile::OpenedFile(int fd, std::string path, FileCheck check)
    : fd_(fd), path_(std::move(path)), check_(std::move(check)) {}

OpenedFile::~OpenedFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::shared_ptr<const OpenedFile> OpenedFile::open(const std::string& path, const OpenRules& rules) {
  return open_at(AT_FDCWD, path, path, rules);
}

std::shared_ptr<const OpenedFile> OpenedFile::open_at(int folder_fd, const std::string& name, std::string path,
                                                      const OpenRules& rules) {
  const auto not_open = [&](FileCheck check) {
    return std::shared_ptr<const OpenedFile>(new OpenedFile(-1, path, std::move(check)));
  };
  UniqueFd walked;
  std::string last = name;
  if (rules.links == Links::RefuseAny) {
    walked = folder_without_links(folder_fd, name, last);
    if (!walked) return not_open(errno == ELOOP ? not_regular(S_IFLNK) : cannot_reach(errno));
    folder_fd = walked.get();
  }
  const bool follow = rules.links == Links::Follow;
  // Looked at before it is opened: opening a named pipe can wait forever for
  // a writer, and opening a device can have effects of its own.
  struct stat info {};
  if (::fstatat(folder_fd, last.c_str(), &info, follow ? 0 : AT_SYMLINK_NOFOLLOW) != 0) {
    return not_open(cannot_reach(errno));
  }
  if (!S_ISREG(info.st_mode)) return not_open(not_regular(info.st_mode));

  // O_NONBLOCK: should the path have turned into a pipe since the stat, the
  // open still returns at once and the fstat below refuses it.
  UniqueFd fd = open_without_blocking(folder_fd, last, follow ? 0 : O_NOFOLLOW);
  if (!fd) return not_open(cannot_reach(errno));
  if (::fstat(fd.get(), &info) != 0) return not_open(cannot_read(errno));
  if (!S_ISREG(info.st_mode)) return not_open(not_regular(info.st_mode));
  if (rules.most_bytes != 0 && static_cast<std::uint64_t>(info.st_size) > rules.most_bytes) {
    return not_open(too_large(rules.most_bytes));
  }
  // Opening can succeed where reading fails (a file system that lost its
  // device, a file locked by another program on a network share).
  char byte = 0;
  if (::pread(fd.get(), &byte, 1, 0) < 0) return not_open(cannot_read(errno));
  // Reads block as files do; only the open was to be kept from waiting.
  ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
  return std::shared_ptr<const OpenedFile>(new OpenedFile(fd.release(), std::move(path), {}));
}

std::shared_ptr<const OpenedFile> OpenedFile::adopt(int fd, std::string path) {
  return std::shared_ptr<const OpenedFile>(new OpenedFile(fd, std::move(path), {}));
}

std::string OpenedFile::reopen_path() const {
  return "/proc/self/fd/" + std::to_string(fd_);
}

std::uint64_t OpenedFile::size() const {
  struct stat info {};
  if (fd_ < 0 || ::fstat(fd_, &info) != 0) return 0;
  return static_cast<std::uint64_t>(info.st_size);
}

}  // namespace tavrin
