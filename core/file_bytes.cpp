#include "core/file_bytes.h"

#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>
#include <system_error>

#include <sys/stat.h>

#include "core/opened_file.h"

namespace tavrin {

namespace {

struct FileCloser {
  void operator()(std::FILE* file) const noexcept { std::fclose(file); }
};
using ReadOnlyFile = std::unique_ptr<std::FILE, FileCloser>;

[[noreturn]] void fail(int error, const std::string& what) {
  throw std::system_error(error, std::generic_category(), what);
}

}  // namespace

FileCheck check_readable_file(const std::string& path) {
  return OpenedFile::open(path)->check();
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
