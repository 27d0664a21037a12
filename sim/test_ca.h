#pragma once

#include <string>

namespace sim {

// PEM files of a throw-away certificate authority and a server certificate
// it signed, valid for "localhost" and every loopback address used here.
struct TestCertificates {
  std::string ca_cert_file;      // give to CURL_CA_BUNDLE to trust the server
  std::string server_cert_file;  // chain: server certificate
  std::string server_key_file;
};

// Generates a fresh CA and server certificate into `directory` (created when
// missing). Throws std::runtime_error on failure.
TestCertificates generate_test_certificates(const std::string& directory);

// A self-signed server certificate that no CA vouches for (for the
// "untrusted certificate" cases).
TestCertificates generate_self_signed(const std::string& directory);

}  // namespace sim
