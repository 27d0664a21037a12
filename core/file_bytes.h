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

// Whether the file at `path` can be read from start to end, found out without
// reading it and without blocking: a named pipe or a device is refused before
// it is opened, since opening one can wait forever for a writer.
// OpenedFile::open (core/opened_file.h) is the one place that finds it out.
struct FileCheck {
  enum class State {
    Readable,
    Missing,     // nothing at the path, or a component of it is not a directory
    Unreadable,  // something is there but cannot be read as a file
    TooLarge,    // larger than the opener's limit (OpenRules::most_bytes)
  };
  State state = State::Readable;
  // Why it is unreadable, e.g. "Permission denied", "Is a directory",
  // "not a regular file (a named pipe)", "a symbolic link, which is not
  // followed". Empty otherwise.
  std::string problem;
  // The system's error number (errno) when the path could not be looked at,
  // opened or read, Missing included; 0 when the file is readable or when
  // something other than a regular file is there (a directory, a pipe).
  int error = 0;
};
FileCheck check_readable_file(const std::string& path);

}  // namespace tavrin
