/*
 * Wraps an OpenSSL digest context that takes bytes in pieces and yields lower-case hex once. A
 * refused piece sets a flag that stays set, so callers may ignore what update() returns:
 * hex_digest() throws instead. Both helpers at the end rely on that, one feeding file blocks, the
 * other a string.
 */
#include "core/sha256.h"

#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace tavrin {

Sha256::Sha256() : context_(EVP_MD_CTX_new()) {
  if (context_ == nullptr || EVP_DigestInit_ex(context_, EVP_sha256(), nullptr) != 1) {
    // The destructor does not run when a constructor throws, so the context is freed here; freeing
    // null does nothing.
    EVP_MD_CTX_free(context_);
    throw std::runtime_error("cannot compute SHA-256: OpenSSL refused to set up the digest");
  }
}

Sha256::~Sha256() {
  EVP_MD_CTX_free(context_);
}

bool Sha256::update(const void* data, std::size_t size) noexcept {
  if (!failed_ && size > 0 && EVP_DigestUpdate(context_, data, size) != 1) failed_ = true;
  return !failed_;
}

std::string Sha256::hex_digest() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (failed_ || EVP_DigestFinal_ex(context_, digest, &length) != 1) {
    throw std::runtime_error("cannot compute SHA-256: OpenSSL refused the data");
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(2 * length);
  for (unsigned int i = 0; i < length; ++i) {
    // High half first: byte 0xA5 gives "a5".
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 0x0F];
  }
  return hex;
}

std::string sha256_of_fd(int fd) {
  constexpr std::size_t kBlock = 256 * 1024;
  std::vector<char> buffer(kBlock);
  Sha256 digest;
  off_t offset = 0;
  for (;;) {
    const ssize_t got = ::pread(fd, buffer.data(), buffer.size(), offset);
    if (got < 0) {
      // Interrupted before anything was read: offset has not moved, so the same block is asked for
      // again.
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "cannot read the file to hash it");
    }
    if (got == 0) break;
    digest.update(buffer.data(), static_cast<std::size_t>(got));
    offset += got;
  }
  return digest.hex_digest();
}

std::string sha256_of_text(const std::string& text) {
  Sha256 digest;
  digest.update(text.data(), text.size());
  return digest.hex_digest();
}

}  // namespace tavrin
