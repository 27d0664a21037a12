#include "core/opened_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>
#include <utility>

namespace tavrin {

OpenedFile::OpenedFile(int fd, std::string path, FileCheck check)
    : fd_(fd), path_(std::move(path)), check_(std::move(check)) {}

OpenedFile::~OpenedFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::shared_ptr<const OpenedFile> OpenedFile::open(const std::string& path) {
  FileCheck check = check_readable_file(path);
  if (check.state != FileCheck::State::Readable) {
    return std::shared_ptr<const OpenedFile>(new OpenedFile(-1, path, std::move(check)));
  }
  // O_NONBLOCK: should the path have turned into a pipe since the check,
  // the open returns at once and the fstat refuses it.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    const auto state = error == ENOENT || error == ENOTDIR ? FileCheck::State::Missing : FileCheck::State::Unreadable;
    return std::shared_ptr<const OpenedFile>(
        new OpenedFile(-1, path, {state, state == FileCheck::State::Missing ? "" : std::generic_category().message(error)}));
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return std::shared_ptr<const OpenedFile>(
        new OpenedFile(-1, path, {FileCheck::State::Unreadable, "not a regular file"}));
  }
  // Reads block as files do; only the open was to be kept from waiting.
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return std::shared_ptr<const OpenedFile>(new OpenedFile(fd, path, {}));
}

std::shared_ptr<const OpenedFile> OpenedFile::adopt(int fd, std::string path) {
  return std::shared_ptr<const OpenedFile>(new OpenedFile(fd, std::move(path), {}));
}

std::string OpenedFile::reopen_path() const { return "/proc/self/fd/" + std::to_string(fd_); }

std::uint64_t OpenedFile::size() const {
  struct stat info {};
  if (fd_ < 0 || ::fstat(fd_, &info) != 0) return 0;
  return static_cast<std::uint64_t>(info.st_size);
}

}  // namespace tavrin
