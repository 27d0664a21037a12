#pragma once

// A file that appears under its name whole or not at all. The bytes go to a
// hidden temporary file beside the target, and commit() renames it over the
// target in one step: a reader sees the old file or the whole new one, and a
// failure or a full disk leaves the old file as it was.
//
// Every temporary name is "{prefix}{16 random digits}{suffix}", the prefix
// starting with a dot. The temporary file holds an exclusive flock(2) from
// its creation until it is renamed or removed, so a program killed meanwhile
// leaves a file that nobody holds, and sweep_unheld_temporaries() tells it
// from one still being written by this or another process.

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <system_error>

#include "core/unique_fd.h"

namespace tavrin {

struct TempName {
  std::string_view prefix;  // starts with '.', so the file stays hidden
  std::string_view suffix;
};

// A fresh random name of that pattern.
std::string random_temp_name(const TempName& pattern);
bool is_temp_name(std::string_view name, const TempName& pattern);

// Removes from the open folder `folder_fd` every regular file named after
// `pattern` whose lock nobody holds, never following a link; returns how
// many went. Never throws; what it cannot examine stays.
std::size_t sweep_unheld_temporaries(int folder_fd, const TempName& pattern) noexcept;

class AtomicFileError : public std::system_error {
 public:
  enum class Step {
    Create,         // the temporary file could not be made
    Write,          // a write, or flushing the bytes to the disk, failed
    Rename,         // the target was not replaced
    SyncDirectory,  // the target was replaced; flushing its folder failed
  };
  AtomicFileError(Step step, int error);
  Step step() const noexcept { return step_; }

 private:
  Step step_;
};

class AtomicFile {
 public:
  // Creates the temporary file in the open folder `folder_fd`, which must
  // stay open while this object lives, for the file `target` in that folder.
  // `mode` is taken under the umask (0666: the permissions any other file
  // the user saves there gets). Throws AtomicFileError (Create).
  AtomicFile(int folder_fd, std::string target, const TempName& pattern, mode_t mode = 0666);
  // Removes the temporary file unless it was committed.
  ~AtomicFile();
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  const std::string& temp_name() const noexcept { return name_; }
  const std::string& target() const noexcept { return target_; }
  // The temporary file, open for writing; -1 once committed or discarded.
  int fd() const noexcept { return fd_.get(); }

  // Appends every byte; 0 or the errno of the failure. Never throws, so it
  // can run inside a library's callback.
  int append(const void* data, std::size_t size) noexcept;
  // The same, throwing AtomicFileError (Write).
  void write_all(std::string_view bytes);

  // A second descriptor of the temporary file, open for reading: whatever is
  // renamed over any name later, it reads these bytes. Throws
  // AtomicFileError (Write) when it cannot.
  UniqueFd open_for_reading() const;

  // Flushes the bytes to the disk, renames the temporary file over the
  // target (still open and locked, so a sweep never meets it unlocked),
  // then flushes the folder, where the rename lives. Throws AtomicFileError;
  // after SyncDirectory the target holds the bytes all the same.
  void commit();
  // Removes the temporary file now. Never throws.
  void discard() noexcept;

 private:
  int folder_fd_;
  std::string target_;
  std::string name_;  // empty once renamed or removed
  UniqueFd fd_;
};

}  // namespace tavrin
