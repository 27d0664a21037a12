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
// missing): ca.pem, server.pem, server-key.pem (mode 0600). P-256 keys,
// SHA-256 signatures, valid from a day ago for a year; the server
// certificate names DNS:localhost, IP:127.0.0.1 and IP:::1 (so HTTPS peers
// listen on 127.0.0.1, not on 127.<octet>.x.y). Throws std::runtime_error
// on failure.
TestCertificates generate_test_certificates(const std::string& directory);

// A self-signed server certificate that no CA vouches for (for the
// "untrusted certificate" cases): self-signed.pem, self-signed-key.pem.
// Its ca_cert_file is the certificate itself, for a client that pins it.
TestCertificates generate_self_signed(const std::string& directory);

}  // namespace sim
