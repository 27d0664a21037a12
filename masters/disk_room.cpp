#include "masters/disk_room.h"

#include <sys/statvfs.h>

#include <cerrno>

#include "core/limits.h"
#include "core/size_text.h"

namespace masters {

bool is_disk_full(int error) {
  return error == ENOSPC || error == EDQUOT;
}

std::optional<std::uint64_t> free_bytes(int folder_fd) {
  struct statvfs info {};
  if (::fstatvfs(folder_fd, &info) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
}

// Leaving limits::kExtractDiskReserve free keeps the rest of the system working even
// when the file is honest about its size.
std::optional<std::string> lack_of_room(std::uint64_t needed, int folder_fd) {
  const auto available = free_bytes(folder_fd);
  if (!available || needed + tavrin::limits::kExtractDiskReserve <= *available) return std::nullopt;
  return "the disk is full: the XML file needs " + tavrin::size_text(needed) + ", " + tavrin::size_text(*available) +
         " is free";
}

}  // namespace masters
