#pragma once

// The pieces of the stamp check that IoddDocument puts together: the CRC-32
// of a document with the digits of its Stamp's crc left out, computed as the
// bytes stream past, and the crc attribute found in the raw bytes of the
// Stamp's start tag.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavrin {

// zlib's crc32 over every byte fed except one range (the crc's digits), which
// is known only once the parser reaches the Stamp, later than its bytes were
// fed. So the bytes are held from the last point the parser has passed
// (commit_to) until the CRC takes them: a real IODD holds a few KiB here.
class StampCrc {
 public:
  void feed(const char* data, std::size_t size);
  // Every byte before `offset` (counted from the document's first byte) is
  // taken into the CRC, except the left-out range once it is set.
  void commit_to(std::uint64_t offset);
  // The bytes [begin, end) are left out. Once, before the CRC has passed
  // `begin`; a later call is ignored, as is one the CRC has already passed.
  void leave_out(std::uint64_t begin, std::uint64_t end);
  // The CRC of all bytes fed, less the range left out.
  std::uint32_t finish();

  // The held bytes [offset, offset + length): those of the tag the parser
  // is at, which the CRC has not yet taken. Empty when not all are held.
  std::string_view held_bytes(std::uint64_t offset, std::size_t length) const;

  std::uint64_t fed() const { return fed_; }
  std::size_t held() const { return held_.size() - used_; }

 private:
  void take(std::uint64_t upto);
  std::string held_;      // bytes [committed_, fed_), from used_ on
  std::size_t used_ = 0;  // bytes at the front of held_ already taken
  std::uint64_t committed_ = 0;
  std::uint64_t fed_ = 0;
  std::optional<std::pair<std::uint64_t, std::uint64_t>> left_out_;
  unsigned long crc_ = 0;
};

// Where the value of the start tag's `crc` attribute lies in `tag` (the raw
// bytes of a well-formed start tag, from '<' to '>'): from just after its
// opening quote to its closing quote. Whatever blanks surround '=' and
// whichever quote is used, as the parser read it. nullopt without one.
struct AttributeSpan {
  std::size_t begin = 0;
  std::size_t end = 0;
};
std::optional<AttributeSpan> find_attribute_value(std::string_view tag, std::string_view name);

// The stamp's number when `digits` is 1 to 10 decimal digits of at most
// 4294967295; nullopt otherwise.
std::optional<std::uint32_t> stamp_number(std::string_view digits);

}  // namespace tavrin
