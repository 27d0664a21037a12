#pragma once

// A folder that belongs to one upload alone. Other workers and runs extract
// archives whose members have the same names at the same time; a folder made
// by mkdtemp (mode 0700, a name nobody else gets) is the one place where a
// file written and then read back is surely the same file.

#include <string>
#include <vector>

namespace masters {

class PrivateFolder {
 public:
  // Makes the folder in `parent`; when that is empty, in TMPDIR, or /tmp.
  // Throws std::system_error, its what() naming the parent, when it cannot.
  explicit PrivateFolder(const std::string& parent);
  // Removes the files made here, then the folder.
  ~PrivateFolder();
  PrivateFolder(const PrivateFolder&) = delete;
  PrivateFolder& operator=(const PrivateFolder&) = delete;

  const std::string& path() const { return path_; }
  // The open folder itself: files are made and looked up relative to it, so
  // nothing renamed over its path later changes where they go.
  int fd() const { return fd_; }

  // Makes a new file `name` here, open for reading and writing, and gives
  // its descriptor (the caller closes it). Throws std::system_error.
  int create_file(const std::string& name);

 private:
  std::string path_;
  std::string name_;
  int parent_fd_ = -1;
  int fd_ = -1;
  std::vector<std::string> files_;
};

}  // namespace masters
