#pragma once

#include <optional>
#include <string>

namespace tavrin {

// Every byte of the file at `path`, or std::nullopt when no file exists there
// (nothing at the path, or a component of it is not a directory). A file that
// exists but cannot be read (no permission, a directory) throws
// std::system_error: callers treat "missing" as an expected outcome and the
// rest as a failure they do not handle.
std::optional<std::string> read_file_if_exists(const std::string& path);

}  // namespace tavrin
