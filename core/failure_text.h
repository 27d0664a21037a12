#pragma once

#include <exception>
#include <string>

namespace tavrin {

// The description of a failure, for a log line: what() of a std::exception,
// "unknown failure" for anything else.
std::string failure_text(const std::exception_ptr& failure);

// The same for the exception being handled; call only inside a catch block.
inline std::string current_failure_text() {
  return failure_text(std::current_exception());
}

}  // namespace tavrin
