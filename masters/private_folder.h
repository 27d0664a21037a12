#pragma once

// A folder that belongs to one upload alone. Other workers and runs extract
// archives whose members have the same names at the same time; a folder made
// by mkdtemp (mode 0700, a name nobody else gets) is the one place where a
// file written and then read back is surely the same file.
//
// The folder is "tavrin-xml-XXXXXX" and holds a lock for its life
// (core/private_folder.h); the first one a process makes in TMPDIR first
// sweeps from there those that processes of this user left when they died.

#include <string>

#include "core/private_folder.h"

namespace masters {

class PrivateFolder {
 public:
  // Makes the folder in `parent`; when that is empty, in TMPDIR, or /tmp.
  // Throws std::system_error, its what() naming the parent, when it cannot.
  explicit PrivateFolder(const std::string& parent);
  // Removes the files made here, then the folder.
  ~PrivateFolder() = default;
  PrivateFolder(const PrivateFolder&) = delete;
  PrivateFolder& operator=(const PrivateFolder&) = delete;

  const std::string& path() const { return folder_.path(); }
  // The open folder itself: files are made and looked up relative to it, so
  // nothing renamed over its path later changes where they go.
  int fd() const { return folder_.fd(); }

  // Makes a new file `name` here, open for reading and writing, and gives
  // its descriptor (the caller closes it). Throws std::system_error.
  int create_file(const std::string& name);

 private:
  tavrin::PrivateFolder folder_;
};

// The name every private XML folder starts with, nested in a run's folder
// or in TMPDIR.
inline constexpr const char* kPrivateFolderPrefix = "tavrin-xml-";

}  // namespace masters
