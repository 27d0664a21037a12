#pragma once

#include <cstddef>
#include <string>

namespace repository {

// An archive on its way to disk. The bytes go to a hidden temporary file in
// the target's directory, and commit() renames that file over the target in
// one step: a reader sees the old archive or the whole new one, never a part,
// and a download that fails or a full disk leaves the old archive as it was.
// A temporary file that was not committed is removed when the object goes.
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

  // Makes the target hold exactly the appended bytes (none: an empty file).
  // Throws std::runtime_error when that fails; the target is then untouched.
  void commit();

  // Why creating or writing failed; empty while nothing has.
  const std::string& error() const { return error_; }

 private:
  bool create() noexcept;
  void fail(const char* doing, int error_number) noexcept;
  void discard() noexcept;

  std::string target_;
  std::string temp_path_;
  int fd_ = -1;
  std::string error_;
};

}  // namespace repository
