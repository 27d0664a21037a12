#include "core/file_bytes.h"

#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tavrin {

namespace {

struct FileCloser {
  void operator()(std::FILE* file) const noexcept { std::fclose(file); }
};
using ReadOnlyFile = std::unique_ptr<std::FILE, FileCloser>;

[[noreturn]] void fail(int error, const std::string& what) {
  throw std::system_error(error, std::generic_category(), what);
}

// strerror's text, from a function that is safe on any thread.
std::string error_text(int error) { return std::generic_category().message(error); }

const char* kind_of(mode_t mode) {
  if (S_ISFIFO(mode)) return "a named pipe";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  return "not a file";
}

FileCheck unreadable(std::string problem) { return {FileCheck::State::Unreadable, std::move(problem)}; }

// Closes the descriptor on every way out.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

FileCheck check_readable_file(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    const int error = errno;
    if (error == ENOENT || error == ENOTDIR) return {FileCheck::State::Missing, {}};
    return unreadable(error_text(error));
  }
  if (S_ISDIR(info.st_mode)) return unreadable(error_text(EISDIR));
  if (!S_ISREG(info.st_mode)) return unreadable(std::string("not a regular file (") + kind_of(info.st_mode) + ")");

  // O_NONBLOCK: should the path have turned into a pipe since the stat, the
  // open still returns at once and the fstat below refuses it.
  const Descriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (file.get() < 0) {
    const int error = errno;
    if (error == ENOENT || error == ENOTDIR) return {FileCheck::State::Missing, {}};
    return unreadable(error_text(error));
  }
  if (::fstat(file.get(), &info) != 0) return unreadable(error_text(errno));
  if (!S_ISREG(info.st_mode)) return unreadable(std::string("not a regular file (") + kind_of(info.st_mode) + ")");
  // Opening can succeed where reading fails (a file system that lost its
  // device, a file locked by another program on a network share).
  char byte = 0;
  if (::pread(file.get(), &byte, 1, 0) < 0) return unreadable(error_text(errno));
  return {};
}

std::optional<std::string> read_file_if_exists(const std::string& path) {
  // fopen on a named pipe or a device blocks until something writes to it,
  // which could hold the worker forever: refuse anything else up front.
  struct stat kind {};
  if (stat(path.c_str(), &kind) == 0 && !S_ISREG(kind.st_mode) && !S_ISDIR(kind.st_mode)) {
    fail(EINVAL, "cannot read " + path + ": not a regular file");
  }
  errno = 0;
  // "e": close-on-exec, so a file open on one worker never leaks into a child.
  ReadOnlyFile file(std::fopen(path.c_str(), "rbe"));
  if (!file) {
    const int error = errno;
    if (error == ENOENT || error == ENOTDIR) return std::nullopt;
    fail(error, "cannot open " + path);
  }

  struct stat info {};
  if (fstat(fileno(file.get()), &info) != 0) fail(errno, "cannot examine " + path);
  // fopen happily opens a directory for reading; only the read would fail.
  if (S_ISDIR(info.st_mode)) fail(EISDIR, "cannot read " + path);

  std::string bytes;
  if (S_ISREG(info.st_mode) && info.st_size > 0) bytes.reserve(static_cast<std::size_t>(info.st_size));
  char buffer[64 * 1024];
  errno = 0;
  for (;;) {
    const std::size_t got = std::fread(buffer, 1, sizeof buffer, file.get());
    bytes.append(buffer, got);
    if (got < sizeof buffer) break;
  }
  if (std::ferror(file.get())) fail(errno != 0 ? errno : EIO, "cannot read " + path);
  return bytes;
}

}  // namespace tavrin
