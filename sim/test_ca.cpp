/*
 * Makes fresh P-256 keys and X.509 certificates with OpenSSL and writes them as PEM files into a
 * given directory. One entry point creates a CA and a server certificate signed by it; the other
 * creates a single certificate that signs itself. Both prepare the directory, make keys, build
 * certificates through make_certificate, and then write the files. OpenSSL failures become
 * exceptions through require(), and unique_ptr holders free the objects on the way out.
 */
#include "sim/test_ca.h"

#include <fcntl.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

namespace sim {
namespace {

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Certificate = std::unique_ptr<X509, decltype(&X509_free)>;

// In seconds, the unit X509_gmtime_adj expects: 86,400.
constexpr long ONE_DAY = 24L * 60 * 60;
// Every name a test or demo reaches a simulated HTTPS peer by.
constexpr const char* SERVER_NAMES = "DNS:localhost,IP:127.0.0.1,IP:::1";

// Turns a failed step into an exception such as "test certificate: serial failed". Callers must
// compare with the success value of the OpenSSL function in question, which is not the same for
// all of them.
void require(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test certificate: ") + what + " failed");
}

// P-256 keys take microseconds to make where RSA takes tens of milliseconds
// per test; every TLS stack in use accepts them.
Key make_key() {
  Key key(EVP_EC_gen("P-256"), EVP_PKEY_free);
  require(key != nullptr, "key generation");
  return key;
}

// `value` uses OpenSSL's configuration syntax, where a leading "critical," marks the extension as
// one a client must understand or reject the certificate.
struct Extension {
  int nid;
  const char* value;
};

// Signs `subject_key`'s certificate with `issuer_key`; a null issuer makes it
// self-signed.
Certificate make_certificate(EVP_PKEY* subject_key, const std::string& common_name, X509* issuer, EVP_PKEY* issuer_key,
                             const std::vector<Extension>& extensions) {
  Certificate cert(X509_new(), X509_free);
  require(cert != nullptr, "X509_new");
  // The field counts from zero, so 2 means X.509 v3, the version that allows extensions.
  require(X509_set_version(cert.get(), 2) == 1, "version");

  std::unique_ptr<BIGNUM, decltype(&BN_free)> serial(BN_new(), BN_free);
  // 63 random bits keep the serial positive and within 8 bytes. Fresh serials matter because the
  // CA has the same name on each run, and clients may tell certificates apart by issuer and
  // serial.
  require(serial && BN_rand(serial.get(), 63, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) == 1, "serial");
  require(BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert.get())) != nullptr, "serial");

  // A day back, so a clock a little behind does not see it as not yet valid.
  require(X509_gmtime_adj(X509_getm_notBefore(cert.get()), -ONE_DAY) != nullptr, "notBefore");
  // Counted from now, not from notBefore, so the whole validity span is 366 days.
  require(X509_gmtime_adj(X509_getm_notAfter(cert.get()), 365 * ONE_DAY) != nullptr, "notAfter");
  // Has to precede the extensions: the "hash" subject key identifier is computed from the key
  // stored in the certificate.
  require(X509_set_pubkey(cert.get(), subject_key) == 1, "public key");

  X509_NAME* name = X509_get_subject_name(cert.get());
  const auto add_entry = [name](const char* field, const std::string& value) {
    // The first -1 lets OpenSSL measure the string, the second appends the entry after the
    // existing ones, and 0 puts it in a name component of its own.
    require(X509_NAME_add_entry_by_txt(name, field, MBSTRING_ASC, reinterpret_cast<const unsigned char*>(value.c_str()),
                                       -1, -1, 0) == 1,
            "subject name");
  };
  add_entry("O", "Tavrin simulator");
  add_entry("CN", common_name);
  // The name is copied, so a self-signed certificate needs its own subject entries complete by
  // this point.
  require(X509_set_issuer_name(cert.get(), issuer != nullptr ? X509_get_subject_name(issuer) : name) == 1,
          "issuer name");

  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  // The context tells extension values where to look: "keyid,issuer" is filled from the issuer
  // certificate, which is why the CA carries a subject key identifier. A self-signed certificate
  // stands in as its own issuer.
  X509V3_set_ctx(&context, issuer != nullptr ? issuer : cert.get(), cert.get(), nullptr, nullptr, 0);
  for (const auto& extension : extensions) {
    X509_EXTENSION* made = X509V3_EXT_conf_nid(nullptr, &context, extension.nid, extension.value);
    require(made != nullptr, "extension");
    // X509_add_ext stores a copy, so `made` is still ours to free. The result is kept in `added`
    // so that the free happens before require() can throw.
    const bool added = X509_add_ext(cert.get(), made, -1) == 1;
    X509_EXTENSION_free(made);
    require(added, "extension");
  }
  // Comes last because the signature covers everything set above. X509_sign returns the
  // signature's length, hence the test for > 0.
  require(X509_sign(cert.get(), issuer_key != nullptr ? issuer_key : subject_key, EVP_sha256()) > 0, "signing");
  return cert;
}

using File = std::unique_ptr<FILE, decltype(&fclose)>;

File open_for_writing(const std::filesystem::path& path, mode_t mode) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  require(fd >= 0, ("creating " + path.string()).c_str());
  FILE* file = fdopen(fd, "w");
  // Until fdopen succeeds nothing owns the descriptor, so it is closed here before require()
  // throws; afterwards fclose closes both.
  if (file == nullptr) ::close(fd);
  require(file != nullptr, "fdopen");
  return File(file, fclose);
}

void write_certificate(const std::filesystem::path& path, X509* cert) {
  File file = open_for_writing(path, 0644);
  require(PEM_write_X509(file.get(), cert) == 1, ("writing " + path.string()).c_str());
}

void write_key(const std::filesystem::path& path, EVP_PKEY* key) {
  // Throw-away keys, but keys all the same: readable by the owner only.
  File file = open_for_writing(path, 0600);
  // No cipher and no passphrase: the key is stored unencrypted, so a server can load it without a
  // prompt.
  require(PEM_write_PrivateKey(file.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1,
          ("writing " + path.string()).c_str());
}

std::filesystem::path prepare(const std::string& directory) {
  std::filesystem::path dir(directory);
  std::filesystem::create_directories(dir);
  return dir;
}

}  // namespace

// The CA comes first, as its certificate and key are needed to sign the server's. Its private key
// is never written and is gone on return, so another call produces a new CA and overwrites the
// files; clients must then load the new ca.pem.
TestCertificates generate_test_certificates(const std::string& directory) {
  const std::filesystem::path dir = prepare(directory);
  Key ca_key = make_key();
  Certificate ca = make_certificate(ca_key.get(), "Tavrin simulator test CA", nullptr, nullptr,
                                    {{NID_basic_constraints, "critical,CA:TRUE"},
                                     {NID_key_usage, "critical,keyCertSign,cRLSign"},
                                     {NID_subject_key_identifier, "hash"}});
  Key server_key = make_key();
  Certificate server = make_certificate(server_key.get(), "localhost", ca.get(), ca_key.get(),
                                        {{NID_basic_constraints, "critical,CA:FALSE"},
                                         {NID_key_usage, "critical,digitalSignature,keyEncipherment"},
                                         {NID_ext_key_usage, "serverAuth"},
                                         {NID_subject_key_identifier, "hash"},
                                         {NID_authority_key_identifier, "keyid,issuer"},
                                         {NID_subject_alt_name, SERVER_NAMES}});

  TestCertificates files{(dir / "ca.pem").string(), (dir / "server.pem").string(), (dir / "server-key.pem").string()};
  write_certificate(files.ca_cert_file, ca.get());
  write_certificate(files.server_cert_file, server.get());
  write_key(files.server_key_file, server_key.get());
  return files;
}

TestCertificates generate_self_signed(const std::string& directory) {
  const std::filesystem::path dir = prepare(directory);
  Key key = make_key();
  // keyCertSign lets a client that chooses to pin this very certificate
  // verify its signature; nobody else vouches for it.
  Certificate cert = make_certificate(key.get(), "localhost", nullptr, nullptr,
                                      {{NID_basic_constraints, "critical,CA:FALSE"},
                                       {NID_key_usage, "critical,digitalSignature,keyEncipherment,keyCertSign"},
                                       {NID_ext_key_usage, "serverAuth"},
                                       {NID_subject_key_identifier, "hash"},
                                       {NID_subject_alt_name, SERVER_NAMES}});
  // The same path serves as CA file and server certificate, because a client can trust this
  // certificate only by being given the certificate itself. It is therefore written once.
  TestCertificates files{(dir / "self-signed.pem").string(), (dir / "self-signed.pem").string(),
                         (dir / "self-signed-key.pem").string()};
  write_certificate(files.server_cert_file, cert.get());
  write_key(files.server_key_file, key.get());
  return files;
}

}  // namespace sim
