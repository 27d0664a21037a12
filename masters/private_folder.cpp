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
  std::string pattern = where + (where.back() == '/' ? "" : "/") + "tavrin-xml-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::system_error(errno, std::generic_category(), "cannot make a private folder in " + where);
  }
  fd_ = ::open(pattern.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd_ < 0) {
    const int error = errno;
    ::rmdir(pattern.c_str());
    throw std::system_error(error, std::generic_category(), "cannot open the private folder " + pattern);
  }
  path_ = std::move(pattern);
}

PrivateFolder::~PrivateFolder() {
  for (const std::string& name : files_) ::unlinkat(fd_, name.c_str(), 0);
  ::close(fd_);
  ::rmdir(path_.c_str());
}

int PrivateFolder::create_file(const std::string& name) {
  const int fd = ::openat(fd_, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "cannot write " + path_ + "/" + name);
  try {
    files_.push_back(name);
  } catch (...) {
    ::close(fd);
    ::unlinkat(fd_, name.c_str(), 0);
    throw;
  }
  return fd;
}

}  // namespace masters
