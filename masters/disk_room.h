#pragma once

// Whether the disk has room for an extracted XML file, in the words the log
// uses for it.

#include <cstdint>
#include <optional>
#include <string>

namespace masters {

// The write failed because the disk (or this user's quota) is full.
bool is_disk_full(int error);

// Bytes free for this user in the file system that holds the open folder
// `folder_fd`, or nothing when that cannot be told (the writes then find out).
std::optional<std::uint64_t> free_bytes(int folder_fd);

// Why `needed` more bytes do not fit beside `folder_fd` while leaving
// limits::kExtractDiskReserve free ("the disk is full: ..."), or nothing when they do.
std::optional<std::string> lack_of_room(std::uint64_t needed, int folder_fd);

}  // namespace masters
