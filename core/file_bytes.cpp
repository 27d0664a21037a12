/*
 * Opens a path once and lets that opening's check decide between no file, an exception and the
 * bytes read from its descriptor.
 */
#include "core/file_bytes.h"

#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "core/opened_file.h"

namespace tavrin {

namespace {

[[noreturn]] void fail(int error, const std::string& what) {
  throw std::system_error(error, std::generic_category(), what);
}

}  // namespace

FileCheck check_readable_file(const std::string& path) {
  return OpenedFile::open(path)->check();
}

std::optional<std::string> read_file_if_exists(const std::string& path) {
  // A named pipe or a device could hold the worker forever: refused up front.
  const SharedFile file = OpenedFile::open(path);
  // Tested before is_open(): a missing file is not open either and would end in the throw below.
  if (file->check().state == FileCheck::State::Missing) return std::nullopt;
  if (!file->is_open()) {
    // A directory or a pipe has error 0, which as a system error would mean success.
    const int error = file->check().error != 0 ? file->check().error : EINVAL;
    fail(error, "cannot read " + path + ": " + file->check().problem);
  }

  std::string bytes;
  // Only a hint: the loop reads until read() gives 0, whatever the size was at opening.
  bytes.reserve(static_cast<std::size_t>(file->size()));
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t got = ::read(file->fd(), buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      fail(errno, "cannot read " + path);
    }
    if (got == 0) return bytes;
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
}

}  // namespace tavrin
