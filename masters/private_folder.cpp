/*
 * Makes a uniquely named directory, holds descriptors to it and its parent, and creates files
 * relative to it. The destructor unlinks the recorded files before the directory, because a
 * directory must be empty to be removed.
 */
#include "masters/private_folder.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>
#include <utility>

namespace masters {

namespace {

std::string parent_or_default(const std::string& parent) {
  if (!parent.empty()) return parent;
  const char* tmpdir = std::getenv("TMPDIR");
  return tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp";
}

}  // namespace

PrivateFolder::PrivateFolder(const std::string& parent) {
  const std::string where = parent_or_default(parent);
  // With "/tmp" or "/tmp/" the pattern is "/tmp/tavrin-xml-XXXXXX"; mkdtemp overwrites the X's in
  // place, so the string then holds the real path.
  std::string pattern = where + (where.back() == '/' ? "" : "/") + "tavrin-xml-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::system_error(errno, std::generic_category(), "cannot make a private folder in " + where);
  }
  // The folder is removed relative to its parent as opened now, so neither a
  // change of working directory nor a rename of the parent's path makes the
  // removal miss it.
  const std::string name = pattern.substr(pattern.rfind('/') + 1);
  parent_fd_ = ::open(where.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  fd_ = parent_fd_ < 0 ? -1 : ::openat(parent_fd_, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd_ < 0) {
    // Saved first, as the cleanup calls may change errno. The destructor does not run when the
    // constructor throws, so the cleanup happens here.
    const int error = errno;
    if (parent_fd_ >= 0) ::close(parent_fd_);
    ::rmdir(pattern.c_str());
    throw std::system_error(error, std::generic_category(), "cannot open the private folder " + pattern);
  }
  path_ = std::move(pattern);
  name_ = name;
}

PrivateFolder::~PrivateFolder() {
  for (const std::string& file : files_) ::unlinkat(fd_, file.c_str(), 0);
  ::close(fd_);
  ::unlinkat(parent_fd_, name_.c_str(), AT_REMOVEDIR);
  ::close(parent_fd_);
}

int PrivateFolder::create_file(const std::string& name) {
  // O_EXCL makes an existing name fail instead of being reused. The caller must close the returned
  // descriptor.
  const int fd = ::openat(fd_, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "cannot write " + path_ + "/" + name);
  try {
    // If recording the name throws, the file is removed at once; left unrecorded, it would block
    // the folder's removal.
    files_.push_back(name);
  } catch (...) {
    ::close(fd);
    ::unlinkat(fd_, name.c_str(), 0);
    throw;
  }
  return fd;
}

}  // namespace masters
