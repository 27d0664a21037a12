#pragma once

// The answer of a check that says why not: passed, or failed with the
// reason the user is told. One shape for every "why not" in the program.

#include <string>
#include <utility>

namespace tavrin {

class Check {
 public:
  static Check pass() { return Check(); }
  static Check fail(std::string reason) { return Check(std::move(reason)); }

  bool passed() const noexcept { return !failed_; }
  explicit operator bool() const noexcept { return passed(); }
  // Why it failed; empty when it passed.
  const std::string& reason() const noexcept { return reason_; }

 private:
  Check() = default;
  explicit Check(std::string reason) : failed_(true), reason_(std::move(reason)) {}
  bool failed_ = false;
  std::string reason_;
};

}  // namespace tavrin
