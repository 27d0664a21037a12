/*
 * Wraps OpenSSL's digests and random generator, returning the bytes as hex text and throwing
 * std::runtime_error when OpenSSL reports failure.
 */
#include "sim/crypto.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <stdexcept>
#include <vector>

namespace sim {
namespace {

std::string to_hex(const unsigned char* bytes, std::size_t size) {
  static constexpr char DIGITS[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    // The high half goes first: byte 0x3A gives '3', then 'a'.
    hex.push_back(DIGITS[bytes[i] >> 4]);
    hex.push_back(DIGITS[bytes[i] & 0x0f]);
  }
  return hex;
}

std::string digest_hex(const EVP_MD* md, std::string_view bytes) {
  // The buffer fits OpenSSL's largest digest; `size` then tells how many bytes were filled, 16 for
  // MD5 and 32 for SHA-256.
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), out, &size, md, nullptr) != 1) {
    throw std::runtime_error("EVP_Digest failed");
  }
  return to_hex(out, size);
}

}  // namespace

std::string md5_hex(std::string_view bytes) {
  return digest_hex(EVP_md5(), bytes);
}

std::string sha256_hex(std::string_view bytes) {
  return digest_hex(EVP_sha256(), bytes);
}

std::string random_hex(std::size_t byte_count) {
  std::vector<unsigned char> bytes(byte_count);
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) throw std::runtime_error("RAND_bytes failed");
  return to_hex(bytes.data(), bytes.size());
}

}  // namespace sim
