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
#include "core/unique_fd.h"

namespace tavrin {

// How an open treats symbolic links on the way to the file.
enum class Links {
  Follow,      // as any program does
  RefuseLast,  // the file's own name must not be a link
  RefuseAny,   // no component of the path may be a link
};

struct OpenRules {
  Links links = Links::Follow;
  // A file larger than this is refused (FileCheck::State::TooLarge); 0: any size.
  std::uint64_t most_bytes = 0;
};

// Opens `path` (relative to the open folder `folder_fd`, or AT_FDCWD) with
// O_NONBLOCK, so that neither a named pipe without a writer nor a device
// can keep the open waiting; the descriptor stays non-blocking. On failure
// the descriptor is not open and errno says why. For readers that take any
// kind of file (an inventory may come through a pipe); a regular file is
// opened through OpenedFile.
UniqueFd open_without_blocking(int folder_fd, const std::string& path, int flags = 0);

class OpenedFile {
 public:
  // Opens `path` for reading (a regular file only: never blocks on a pipe or
  // a device). On failure the returned file is not open and check() says why;
  // check_readable_file() is this check alone.
  static std::shared_ptr<const OpenedFile> open(const std::string& path, const OpenRules& rules = {});
  // The same for `name` in the open folder `folder_fd`; `path` names it in
  // messages.
  static std::shared_ptr<const OpenedFile> open_at(int folder_fd, const std::string& name, std::string path,
                                                   const OpenRules& rules = {});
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
