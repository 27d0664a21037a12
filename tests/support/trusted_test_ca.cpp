/*
 * Keeps one CA in static storage for the whole program and swaps an environment variable around
 * it.
 */
#include "support/trusted_test_ca.h"

#include <cstdlib>

#include "support/temp_dir.h"

namespace testing_support {
namespace {

const sim::TestCertificates& program_certificates() {
  // Declared before the certificates, so it is destroyed after them.
  static const TempDir directory;
  static const sim::TestCertificates certificates = sim::generate_test_certificates(directory.path().string());
  return certificates;
}

}  // namespace

TrustedTestCa::TrustedTestCa() {
  if (const char* value = std::getenv("CURL_CA_BUNDLE")) previous_ = value;
  setenv("CURL_CA_BUNDLE", program_certificates().ca_cert_file.c_str(), 1);
}

TrustedTestCa::~TrustedTestCa() {
  // A variable once set to empty text is set again, not removed.
  if (previous_) {
    setenv("CURL_CA_BUNDLE", previous_->c_str(), 1);
  } else {
    unsetenv("CURL_CA_BUNDLE");
  }
}

const sim::TestCertificates& TrustedTestCa::certificates() const {
  return program_certificates();
}

}  // namespace testing_support
