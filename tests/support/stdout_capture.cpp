/*
 * Points descriptor 1 at a temporary file and keeps a duplicate of the old target for the
 * destructor to restore.
 */
#include "support/stdout_capture.h"

#include <cstdio>
#include <iostream>
#include <stdexcept>

#include <fcntl.h>
#include <unistd.h>

#include "support/temp_dir.h"

namespace testing_support {

StdoutCapture::StdoutCapture() {
  std::string pattern = (std::filesystem::temp_directory_path() / "tavrin-stdout-XXXXXX").string();
  const int fd = mkstemp(pattern.data());
  if (fd < 0) throw std::runtime_error("mkstemp failed");
  file_ = pattern;
  // Text buffered before the switch must reach the old target, or it would end up in the capture.
  std::cout.flush();
  std::fflush(stdout);
  saved_fd_ = dup(STDOUT_FILENO);
  dup2(fd, STDOUT_FILENO);
  close(fd);
}

StdoutCapture::~StdoutCapture() {
  std::cout.flush();
  std::fflush(stdout);
  dup2(saved_fd_, STDOUT_FILENO);
  close(saved_fd_);
  std::error_code ignored;
  std::filesystem::remove(file_, ignored);
}

// Flushes both buffers first, since the file holds only what has left them.
std::string StdoutCapture::text() const {
  std::cout.flush();
  std::fflush(stdout);
  return read_file(file_);
}

}  // namespace testing_support
