#pragma once

#include <openssl/evp.h>

#include <string>

namespace testing_support {

// `bytes` hashed with `md` (EVP_md5(), EVP_sha256()...), in lower-case hex.
// Tests compute expected hashes with this rather than with the simulator's
// own helpers, so a fault there cannot hide itself.
std::string hex_digest(const EVP_MD* md, const std::string& bytes);

}  // namespace testing_support
