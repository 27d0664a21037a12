#include "core/folder_entries.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string_view>

namespace tavrin {

std::vector<std::string> entry_names(int folder_fd) {
  std::vector<std::string> names;
  // A listing of its own: closedir closes the descriptor it is given.
  const int listing_fd = ::dup(folder_fd);
  if (listing_fd < 0) return names;
  const std::unique_ptr<DIR, int (*)(DIR*)> listing(::fdopendir(listing_fd), &::closedir);
  if (!listing) {
    ::close(listing_fd);
    return names;
  }
  // The duplicate shares the read position of `folder_fd`.
  ::rewinddir(listing.get());
  while (const dirent* entry = ::readdir(listing.get())) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  return names;
}

bool still_named(int folder_fd, const std::string& name, int fd) noexcept {
  struct stat by_name {};
  struct stat by_fd {};
  return ::fstatat(folder_fd, name.c_str(), &by_name, AT_SYMLINK_NOFOLLOW) == 0 && ::fstat(fd, &by_fd) == 0 &&
         by_name.st_dev == by_fd.st_dev && by_name.st_ino == by_fd.st_ino;
}

}  // namespace tavrin
