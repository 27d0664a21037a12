#pragma once

// Hashes and randomness the simulator needs (OpenSSL underneath).

#include <cstddef>
#include <string>
#include <string_view>

namespace sim {

std::string md5_hex(std::string_view bytes);
std::string sha256_hex(std::string_view bytes);

// `byte_count` bytes from OpenSSL's CSPRNG, as lower-case hex.
std::string random_hex(std::size_t byte_count);

}  // namespace sim
