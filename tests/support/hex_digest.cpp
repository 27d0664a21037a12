/*
 * Hashes a byte string in one EVP_Digest call and spells each digest byte as two hex digits, so
 * byte 10 becomes "0a"; a failed hash throws.
 */
#include "support/hex_digest.h"

#include <cstdio>
#include <stdexcept>

namespace testing_support {

std::string hex_digest(const EVP_MD* md, const std::string& bytes) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), out, &size, md, nullptr) != 1) throw std::runtime_error("EVP_Digest");
  std::string hex;
  char byte[3];
  for (unsigned int i = 0; i < size; ++i) {
    std::snprintf(byte, sizeof byte, "%02x", out[i]);
    hex += byte;
  }
  return hex;
}

}  // namespace testing_support
