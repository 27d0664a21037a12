#pragma once

// The compressed form of a run of zero bytes, made without compressing it:
// the material of a zip bomb that expands to GiBs yet costs milliseconds and
// about a thousandth of its size to build.

#include <cstdint>
#include <string>

namespace sim {

// A raw deflate stream (RFC 1951) that inflates to `count` zero bytes: one
// dynamic-Huffman block whose only symbols are the literal 0, a match of 258
// bytes at distance 1 (one bit each) and the end of the block. About 1/1032
// of `count`.
std::string deflate_zeros(std::uint64_t count);

// The CRC-32 (as ZIP uses it) of `count` zero bytes, in O(log count) steps.
std::uint32_t crc32_of_zeros(std::uint64_t count);

}  // namespace sim
