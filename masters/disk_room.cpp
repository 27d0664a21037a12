#include "masters/disk_room.h"

#include <sys/statvfs.h>

#include <cerrno>
#include <cstdio>

#include "masters/orvel20_transaction.h"

namespace masters {

std::string size_text(std::uint64_t bytes) {
  constexpr std::uint64_t kMiB = 1024 * 1024;
  if (bytes < 1024) return std::to_string(bytes) + " bytes";
  if (bytes % kMiB == 0) return std::to_string(bytes / kMiB) + " MiB";
  char text[32];
  if (bytes < kMiB) {
    std::snprintf(text, sizeof text, "%.1f KiB", static_cast<double>(bytes) / 1024.0);
  } else {
    std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(bytes) / (1024.0 * 1024.0));
  }
  return text;
}

bool is_disk_full(int error) { return error == ENOSPC || error == EDQUOT; }

std::optional<std::uint64_t> free_bytes(int folder_fd) {
  struct statvfs info {};
  if (::fstatvfs(folder_fd, &info) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
}

// Leaving kExtractDiskReserve free keeps the rest of the system working even
// when the file is honest about its size.
std::optional<std::string> lack_of_room(std::uint64_t needed, int folder_fd) {
  const auto available = free_bytes(folder_fd);
  if (!available || needed + kExtractDiskReserve <= *available) return std::nullopt;
  return "the disk is full: the XML file needs " + size_text(needed) + ", " + size_text(*available) + " is free";
}

}  // namespace masters
