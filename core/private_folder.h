#pragma once

// A folder that belongs to one process alone: made by mkdtemp (mode 0700, a
// name nobody else gets), so a file written there and read back is surely
// the same file, and removed with everything in it on every way out.
//
// A process killed outright (SIGKILL, a power cut) cannot remove its
// folders. Each folder therefore holds an flock for its whole life, and
// sweep_abandoned_private_folders() removes those whose lock it can take:
// the kernel drops a lock when its holder dies, so a free lock means nobody
// writes there any more.

#include <atomic>
#include <cstddef>
#include <string>
#include <string_view>
#include <system_error>

#include "core/unique_fd.h"

namespace tavrin {

class PrivateFolderError : public std::system_error {
 public:
  enum class Step {
    Make,     // mkdtemp failed in the parent (or the parent cannot be opened)
    Open,     // the folder was made but cannot be opened; path() names it
    Removed,  // other processes' sweeps kept taking every folder made
  };
  PrivateFolderError(Step step, int error, std::string path);
  Step step() const noexcept { return step_; }
  const std::string& path() const noexcept { return path_; }

 private:
  Step step_;
  std::string path_;
};

class PrivateFolder {
 public:
  // Makes "{prefix}XXXXXX" in `parent` ("" for the working directory) and
  // locks it. Throws PrivateFolderError.
  PrivateFolder(const std::string& parent, std::string_view prefix);
  // remove().
  ~PrivateFolder();
  PrivateFolder(const PrivateFolder&) = delete;
  PrivateFolder& operator=(const PrivateFolder&) = delete;

  // "{parent}/{name}".
  const std::string& path() const noexcept { return path_; }
  const std::string& name() const noexcept { return name_; }
  // The open folder itself: files are made and looked up relative to it, so
  // nothing renamed over its path later changes where they go.
  int fd() const noexcept { return fd_.get(); }

  // Makes a new file `name` here (mode 0600), open for reading and writing.
  // Throws std::system_error ("cannot write {path}/{name}").
  UniqueFd create_file(const std::string& name) const;

  // Deletes everything in it (its folders too, never following a link) and
  // then the folder itself, going on while writers add files; afterwards
  // nothing can be created in it. Safe to call more than once, and from
  // another thread than the writers'.
  void remove() noexcept;

 private:
  std::string path_;
  std::string name_;
  UniqueFd parent_fd_;
  UniqueFd fd_;  // flocked while the folder lives
  std::atomic<bool> removed_{false};
};

// Whether `name` is "{prefix}" followed by mkdtemp's six letters or digits.
bool is_private_folder_name(std::string_view name, std::string_view prefix);

// Removes from `parent` ("" for the working directory) the folders named
// "{prefix}XXXXXX" of processes that are gone: real folders (never a link),
// owned by this user, whose lock is free, holding files and, when
// `nested_prefix` is given, folders "{nested_prefix}XXXXXX" of the same
// kind holding files. Anything else inside says the folder is not ours, and
// it stays. Returns how many folders were removed; never throws.
std::size_t sweep_abandoned_private_folders(const std::string& parent, std::string_view prefix,
                                            std::string_view nested_prefix = {}) noexcept;

}  // namespace tavrin
