#pragma once

#include <optional>
#include <string>

#include "sim/test_ca.h"

namespace testing_support {

// Trusts the test program's own CA through CURL_CA_BUNDLE (which net::Session
// reads on every request) while the object lives, then restores the previous
// value, so tests that trust other CAs cannot disturb each other. The CA and
// a server certificate it signed are generated once per test program.
class TrustedTestCa {
 public:
  TrustedTestCa();
  ~TrustedTestCa();
  TrustedTestCa(const TrustedTestCa&) = delete;
  TrustedTestCa& operator=(const TrustedTestCa&) = delete;

  const sim::TestCertificates& certificates() const;

 private:
  std::optional<std::string> previous_;
};

}  // namespace testing_support
