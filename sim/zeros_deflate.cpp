#include "sim/zeros_deflate.h"

#include <array>
#include <cstddef>
#include <utility>

namespace sim {
namespace {

// Deflate packs fields from the least significant bit of each byte on;
// Huffman codes go most significant bit first.
class BitWriter {
 public:
  void bits(std::uint32_t value, int count) {
    for (int i = 0; i < count; ++i) bit((value >> i) & 1u);
  }
  void code(std::uint32_t value, int length) {
    for (int i = length - 1; i >= 0; --i) bit((value >> i) & 1u);
  }
  // `count` zero bits, whole bytes at a time.
  void zeros(std::uint64_t count) {
    while (count > 0 && used_ != 0) {
      bit(0);
      --count;
    }
    out_.append(static_cast<std::size_t>(count / 8), '\0');
    for (std::uint64_t i = 0; i < count % 8; ++i) bit(0);
  }
  std::string finish() {
    if (used_ != 0) out_.push_back(static_cast<char>(partial_));
    used_ = 0;
    partial_ = 0;
    return std::move(out_);
  }

 private:
  void bit(std::uint32_t b) {
    partial_ |= b << used_;
    if (++used_ == 8) {
      out_.push_back(static_cast<char>(partial_));
      partial_ = 0;
      used_ = 0;
    }
  }
  std::string out_;
  std::uint32_t partial_ = 0;
  int used_ = 0;
};

constexpr int kMaxMatch = 258;

// The three Huffman codes of the block. Code-length alphabet: 18 (a run of
// zero lengths) "0", length 1 "10", length 2 "11". Literal/length alphabet:
// symbol 285 (a match of 258) "0", literal 0 "10", end of block "11".
// Distance alphabet: only distance 1 (code 0), "0".
constexpr std::uint32_t kRunOfZeroLengths = 0b0;
constexpr std::uint32_t kLengthOne = 0b10;
constexpr std::uint32_t kLengthTwo = 0b11;
constexpr std::uint32_t kLiteralZero = 0b10;
constexpr std::uint32_t kEndOfBlock = 0b11;

void run_of_zero_lengths(BitWriter& out, int count) {
  out.code(kRunOfZeroLengths, 1);
  out.bits(static_cast<std::uint32_t>(count - 11), 7);  // 18 repeats 11 to 138 times
}

void block_header(BitWriter& out) {
  out.bits(1, 1);          // BFINAL: the only block
  out.bits(2, 2);          // BTYPE: dynamic Huffman codes
  out.bits(286 - 257, 5);  // HLIT: literal/length lengths 0..285
  out.bits(1 - 1, 5);      // HDIST: one distance length
  out.bits(18 - 4, 4);     // HCLEN: code-length lengths up to symbol 1's slot
  // Code-length code lengths in the order 16 17 18 0 8 7 9 6 10 5 11 4 12 3 13 2 14 1.
  constexpr std::array<std::uint32_t, 18> kOrder{0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 2};
  for (const std::uint32_t length : kOrder) out.bits(length, 3);
  // Literal/length lengths: 0 -> 2, 1..255 -> 0, 256 -> 2, 257..284 -> 0, 285 -> 1.
  out.code(kLengthTwo, 2);
  run_of_zero_lengths(out, 138);
  run_of_zero_lengths(out, 117);
  out.code(kLengthTwo, 2);
  run_of_zero_lengths(out, 28);
  out.code(kLengthOne, 2);
  // Distance lengths: distance code 0 (distance 1) -> 1.
  out.code(kLengthOne, 2);
}

// zlib's multiplication modulo the CRC-32 polynomial, bit-reflected.
std::uint32_t multiply_mod_p(std::uint32_t a, std::uint32_t b) {
  std::uint32_t m = 1u << 31;
  std::uint32_t product = 0;
  for (;;) {
    if (a & m) {
      product ^= b;
      if ((a & (m - 1)) == 0) break;
    }
    m >>= 1;
    b = (b & 1) ? (b >> 1) ^ 0xEDB88320u : b >> 1;
  }
  return product;
}

}  // namespace

std::string deflate_zeros(std::uint64_t count) {
  BitWriter out;
  block_header(out);
  if (count > 0) {
    out.code(kLiteralZero, 2);
    const std::uint64_t matches = (count - 1) / kMaxMatch;
    out.zeros(2 * matches);  // each match: length code "0", distance code "0"
    for (std::uint64_t i = 0; i < (count - 1) % kMaxMatch; ++i) out.code(kLiteralZero, 2);
  }
  out.code(kEndOfBlock, 2);
  return out.finish();
}

std::uint32_t crc32_of_zeros(std::uint64_t count) {
  // Feeding a zero byte multiplies the CRC register by x^8 modulo P, so
  // `count` of them multiply it by x^(8 count), built from squares.
  std::uint32_t power = 1u << 30;      // x^1
  std::uint32_t register_ = 1u << 31;  // x^0
  for (std::uint64_t n = count * 8; n > 0; n >>= 1) {
    if (n & 1) register_ = multiply_mod_p(power, register_);
    power = multiply_mod_p(power, power);
  }
  return multiply_mod_p(register_, 0xFFFFFFFFu) ^ 0xFFFFFFFFu;
}

}  // namespace sim
