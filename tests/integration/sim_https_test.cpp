// HTTPS serving with the generated certificates, checked by verifying clients.

#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <ctime>
#include <memory>

#include "sim/server.h"
#include "sim/test_ca.h"
#include "support/temp_dir.h"

namespace {

using Certificate = std::unique_ptr<X509, decltype(&X509_free)>;

Certificate read_certificate(const std::string& path) {
  FILE* file = std::fopen(path.c_str(), "r");
  if (file == nullptr) return Certificate(nullptr, X509_free);
  Certificate cert(PEM_read_X509(file, nullptr, nullptr, nullptr), X509_free);
  std::fclose(file);
  return cert;
}

std::unique_ptr<sim::Server> https_server(const sim::TestCertificates& files) {
  sim::Server::Options options;
  options.host = "127.0.0.1";
  options.cert_file = files.server_cert_file;
  options.key_file = files.server_key_file;
  auto server = std::make_unique<sim::Server>(options);
  server->on_get("/ping",
                 [](const httplib::Request&, httplib::Response& res) { res.set_content("pong", "text/plain"); });
  server->start();
  return server;
}

httplib::Result verified_get(const std::string& host, int port, const std::string& ca_file) {
  httplib::SSLClient client(host, port);
  client.enable_server_certificate_verification(true);
  if (!ca_file.empty()) client.set_ca_cert_path(ca_file.c_str());
  return client.Get("/ping");
}

class SimHttpsTest : public ::testing::Test {
 protected:
  testing_support::TempDir dir_;
};

TEST_F(SimHttpsTest, GeneratedCaIsTrustedByName) {
  const auto files = sim::generate_test_certificates((dir_ / "certs").string());
  auto server = https_server(files);
  EXPECT_EQ(server->base_url(), "https://127.0.0.1:" + std::to_string(server->port()));
  for (const char* host : {"127.0.0.1", "localhost"}) {
    auto res = verified_get(host, server->port(), files.ca_cert_file);
    ASSERT_TRUE(res) << host << ": " << httplib::to_string(res.error());
    EXPECT_EQ(res->body, "pong");
  }
  ASSERT_EQ(server->requests().size(), 2u);
  EXPECT_EQ(server->requests()[0].path, "/ping");
}

TEST_F(SimHttpsTest, CertificateNamesAndValidity) {
  const auto files = sim::generate_test_certificates(dir_.path().string());
  auto ca = read_certificate(files.ca_cert_file);
  auto server = read_certificate(files.server_cert_file);
  ASSERT_TRUE(ca && server);
  EXPECT_EQ(X509_check_host(server.get(), "localhost", 0, 0, nullptr), 1);
  EXPECT_EQ(X509_check_ip_asc(server.get(), "127.0.0.1", 0), 1);
  EXPECT_EQ(X509_check_ip_asc(server.get(), "::1", 0), 1);
  EXPECT_NE(X509_check_ip_asc(server.get(), "127.81.1.1", 0), 1);
  EXPECT_EQ(X509_check_issued(ca.get(), server.get()), X509_V_OK);
  EXPECT_EQ(X509_check_ca(ca.get()), 1);
  EXPECT_EQ(X509_check_ca(server.get()), 0);

  const std::time_t now = std::time(nullptr);
  std::time_t half_a_day_ago = now - 12 * 3600;
  std::time_t in_eleven_months = now + 330L * 24 * 3600;
  // Already valid half a day ago, still valid in eleven months.
  EXPECT_LT(X509_cmp_time(X509_get0_notBefore(server.get()), &half_a_day_ago), 0);
  EXPECT_GT(X509_cmp_time(X509_get0_notAfter(server.get()), &in_eleven_months), 0);
  EXPECT_EQ(std::filesystem::status(files.server_key_file).permissions() & std::filesystem::perms::others_read,
            std::filesystem::perms::none);
}

struct Untrusted {
  const char* name;
  bool self_signed;  // else: the CA's server, but the client trusts another CA
};
void PrintTo(const Untrusted& c, std::ostream* out) {
  *out << c.name;
}

class SimUntrustedTest : public SimHttpsTest, public ::testing::WithParamInterface<Untrusted> {};

TEST_P(SimUntrustedTest, VerifyingClientRefuses) {
  const auto trusted = sim::generate_test_certificates((dir_ / "trusted").string());
  const auto served = GetParam().self_signed ? sim::generate_self_signed((dir_ / "self").string())
                                             : sim::generate_test_certificates((dir_ / "other").string());
  auto server = https_server(served);
  auto res = verified_get("127.0.0.1", server->port(), trusted.ca_cert_file);
  EXPECT_FALSE(res);
  EXPECT_EQ(res.error(), httplib::Error::SSLServerVerification);
  EXPECT_TRUE(server->requests().empty());
}

INSTANTIATE_TEST_SUITE_P(Certificates, SimUntrustedTest,
                         ::testing::Values(Untrusted{"SelfSigned", true}, Untrusted{"OtherCa", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SimHttpsTest, SelfSignedCanBePinned) {
  const auto files = sim::generate_self_signed(dir_.path().string());
  auto server = https_server(files);
  auto res = verified_get("localhost", server->port(), files.ca_cert_file);
  ASSERT_TRUE(res) << httplib::to_string(res.error());
  EXPECT_EQ(res->body, "pong");
}

TEST_F(SimHttpsTest, MissingCertificateFailsTheStart) {
  sim::Server::Options options;
  options.host = "127.0.0.1";
  options.cert_file = (dir_ / "absent.pem").string();
  options.key_file = (dir_ / "absent-key.pem").string();
  sim::Server server(options);
  EXPECT_THROW(server.start(), std::runtime_error);
}

}  // namespace
