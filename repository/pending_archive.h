#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "core/atomic_file.h"
#include "core/opened_file.h"
#include "core/sha256.h"
#include "core/unique_fd.h"

namespace repository {

// An archive on its way to disk. The bytes go to a hidden temporary file in
// the target's directory, and commit() renames that file over the target in
// one step: a reader sees the old archive or the whole new one, never a part,
// and a download that fails or a full disk leaves the old archive as it was.
// A temporary file that was not committed is removed when the object goes.
//
// The temporary file is named ".iodd_download-{random}.part" and holds an
// exclusive flock(2) while it is written, so a program killed mid-download
// leaves a file that nobody holds: the next download into that directory
// removes it (sweep_abandoned_downloads), while a download still running in
// this or another Tavrin process keeps its own.
class PendingArchive {
 public:
  explicit PendingArchive(std::string target);
  ~PendingArchive();
  PendingArchive(const PendingArchive&) = delete;
  PendingArchive& operator=(const PendingArchive&) = delete;

  // Appends bytes, creating the temporary file on first use. False when it
  // cannot be created or written; error() says why. Never throws, so it can
  // run inside libcurl's write callback.
  bool append(const char* data, std::size_t size) noexcept;

  // Opens the appended bytes (none: an empty file) for reading, once the
  // last byte is in. The descriptor is the temporary file's own: whatever is
  // renamed over any name later, it reads these bytes, so a check made
  // through it and an upload from it see the same archive. Throws
  // std::runtime_error (error() says why) when that fails; appending
  // afterwards fails.
  tavrin::SharedFile open_for_reading();

  // Lower-case hex SHA-256 and size of the appended bytes, hashed as they
  // came; set by open_for_reading().
  const std::string& sha256() const { return sha256_; }
  std::uint64_t size() const { return size_; }

  // Makes the target hold exactly the appended bytes (none: an empty file).
  // Throws std::runtime_error when that fails; the target is then untouched.
  void commit();

  // Why creating or writing failed, naming the target and the cause
  // ("cannot write iodd_file_X.zip: No space left on device"); empty while
  // nothing has.
  const std::string& error() const { return error_; }

 private:
  bool create() noexcept;
  void fail(const char* doing, int error_number) noexcept;
  void discard() noexcept;

  std::string target_;
  tavrin::UniqueFd folder_;  // the target's directory, while the temporary file lives
  std::unique_ptr<tavrin::AtomicFile> file_;
  std::string error_;
  tavrin::Sha256 digest_;
  std::string sha256_;
  std::uint64_t size_ = 0;
};

// Removes every ".iodd_download-*.part" in `directory` ("" for the working
// directory) that no running download holds, and returns how many it
// removed. Never throws; a file it cannot examine is left alone.
std::size_t sweep_abandoned_downloads(const std::string& directory) noexcept;

}  // namespace repository
