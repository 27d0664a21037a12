#pragma once

// A file opened once and read only through that opening. An upload that
// opens its archive at the start reads exactly those bytes to the end, even
// when another job, worker or run renames a different archive over the same
// name meanwhile: every archive write in this program replaces the file by a
// rename, never in place, so an open file's bytes do not change under it.

#include <cstdint>
#include <memory>
#include <string>

#include "core/file_bytes.h"

namespace tavrin {

class OpenedFile {
 public:
  // Opens `path` for reading (a regular file only: never blocks on a pipe or
  // a device). On failure the returned file is not open and check() says why;
  // check_readable_file() is this check alone.
  static std::shared_ptr<const OpenedFile> open(const std::string& path);
  // Takes over an open descriptor of a regular file; `path` names it in messages.
  static std::shared_ptr<const OpenedFile> adopt(int fd, std::string path);

  ~OpenedFile();
  OpenedFile(const OpenedFile&) = delete;
  OpenedFile& operator=(const OpenedFile&) = delete;

  bool is_open() const { return fd_ >= 0; }
  const FileCheck& check() const { return check_; }
  int fd() const { return fd_; }
  // The name the file was opened by, for messages only.
  const std::string& path() const { return path_; }
  // "/proc/self/fd/{fd}": a path that opens this same file again, for
  // libraries that take a path (libcurl's file parts, libzip).
  std::string reopen_path() const;
  // Bytes in the file now.
  std::uint64_t size() const;

 private:
  OpenedFile(int fd, std::string path, FileCheck check);
  int fd_ = -1;
  std::string path_;
  FileCheck check_;
};

using SharedFile = std::shared_ptr<const OpenedFile>;

}  // namespace tavrin
