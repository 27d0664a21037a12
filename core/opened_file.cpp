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
  const char* kind = "not a file";
  if (S_ISFIFO(mode)) kind = "a named pipe";
  if (S_ISSOCK(mode)) kind = "a socket";
  if (S_ISCHR(mode) || S_ISBLK(mode)) kind = "a device";
  return {FileCheck::State::Unreadable, std::string("not a regular file (") + kind + ")", 0};
}

}  // namespace

OpenedFile::OpenedFile(int fd, std::string path, FileCheck check)
    : fd_(fd), path_(std::move(path)), check_(std::move(check)) {}

OpenedFile::~OpenedFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::shared_ptr<const OpenedFile> OpenedFile::open(const std::string& path) {
  const auto not_open = [&](FileCheck check) {
    return std::shared_ptr<const OpenedFile>(new OpenedFile(-1, path, std::move(check)));
  };
  // Looked at before it is opened: opening a named pipe can wait forever for
  // a writer, and opening a device can have effects of its own.
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return not_open(cannot_reach(errno));
  if (!S_ISREG(info.st_mode)) return not_open(not_regular(info.st_mode));

  // O_NONBLOCK: should the path have turned into a pipe since the stat, the
  // open still returns at once and the fstat below refuses it.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return not_open(cannot_reach(errno));
  const auto close_and = [&](FileCheck check) {
    ::close(fd);
    return not_open(std::move(check));
  };
  if (::fstat(fd, &info) != 0) return close_and(cannot_read(errno));
  if (!S_ISREG(info.st_mode)) return close_and(not_regular(info.st_mode));
  // Opening can succeed where reading fails (a file system that lost its
  // device, a file locked by another program on a network share).
  char byte = 0;
  if (::pread(fd, &byte, 1, 0) < 0) return close_and(cannot_read(errno));
  // Reads block as files do; only the open was to be kept from waiting.
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return std::shared_ptr<const OpenedFile>(new OpenedFile(fd, path, {}));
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
