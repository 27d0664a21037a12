#pragma once

#include <cstddef>

namespace tavrin {

// Writes every byte to `fd`, going on after short writes and interrupted
// ones. Returns 0, or the errno of the write that failed.
int write_all(int fd, const void* data, std::size_t size) noexcept;

}  // namespace tavrin
