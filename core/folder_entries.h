#pragma once

// Looking into an open folder by its descriptor, so a rename of its path
// meanwhile cannot turn the look onto another folder.

#include <string>
#include <vector>

namespace tavrin {

// The names in the open folder `folder_fd`, "." and ".." left out; empty
// when it cannot be listed. Throws std::bad_alloc only.
std::vector<std::string> entry_names(int folder_fd);

// Whether `name` in `folder_fd` is still the file open at `fd` (never
// following a link): between an open and a lock, another process may have
// removed the name or put something else there.
bool still_named(int folder_fd, const std::string& name, int fd) noexcept;

}  // namespace tavrin
