#pragma once

#include <filesystem>
#include <string>

namespace testing_support {

// Sends everything written to standard output (file descriptor 1, so C and
// C++ streams alike) to a temporary file while the object lives. Keep the
// scope tight: test failure messages printed meanwhile are captured too.
class StdoutCapture {
 public:
  StdoutCapture();
  ~StdoutCapture();
  StdoutCapture(const StdoutCapture&) = delete;
  StdoutCapture& operator=(const StdoutCapture&) = delete;

  // Everything written so far.
  std::string text() const;

 private:
  int saved_fd_ = -1;
  std::filesystem::path file_;
};

}  // namespace testing_support
