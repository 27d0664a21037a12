#include "sim/generated_body.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "sim/zeros_deflate.h"

namespace {

std::string whole(const sim::GeneratedBody& body) {
  std::string text = body.head;
  for (std::uint64_t i = 0; i < body.repeat; ++i) text += body.unit;
  return text + body.tail;
}

struct SliceCase {
  const char* name;
  sim::GeneratedBody body;
  std::uint64_t offset;
  std::size_t length;
};

class GeneratedBodySlice : public ::testing::TestWithParam<SliceCase> {};

// Every slice a content provider may ask for equals the same slice of the
// body written out in full, across the borders of head, units and tail.
TEST_P(GeneratedBodySlice, MatchesTheBodyWrittenOut) {
  const SliceCase& c = GetParam();
  const std::string expected = whole(c.body);
  ASSERT_EQ(c.body.size(), expected.size());
  // The filler shows up in the comparison if copy() reports more bytes than it wrote.
  std::string out(c.length, '?');
  const std::size_t n = c.body.copy(c.offset, out.data(), out.size());
  out.resize(n);
  // substr() throws for an offset past the end, so that case is handled apart and expects nothing.
  EXPECT_EQ(out, c.offset >= expected.size() ? "" : expected.substr(c.offset, c.length));
}

INSTANTIATE_TEST_SUITE_P(Slices, GeneratedBodySlice,
                         ::testing::Values(SliceCase{"zeros_whole", sim::array_of_zeros(5), 0, 100},
                                           SliceCase{"zeros_head_into_units", sim::array_of_zeros(5), 0, 4},
                                           SliceCase{"zeros_mid_unit_into_tail", sim::array_of_zeros(5), 6, 4},
                                           SliceCase{"zeros_single_value", sim::array_of_zeros(1), 0, 10},
                                           SliceCase{"brackets_from_the_middle", sim::open_brackets(1000), 333, 500},
                                           SliceCase{"brackets_past_the_end", sim::open_brackets(10), 10, 5},
                                           SliceCase{"multi_byte_unit_offset", sim::GeneratedBody{"<", "abc", 4, ">"},
                                                     5, 7}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(GeneratedBody, SizesGrowWithoutHoldingTheBody) {
  EXPECT_EQ(sim::open_brackets(16ull << 20).size(), 16ull << 20);
  const sim::GeneratedBody zeros = sim::array_of_zeros(30ull << 20);
  EXPECT_EQ(zeros.size(), (60ull << 20) + 1);  // "[", then "0," and "0]" for each zero
  std::string last(3, '?');
  ASSERT_EQ(zeros.copy(zeros.size() - 3, last.data(), 3), 3u);
  EXPECT_EQ(last, ",0]");
}

// The CRC-32 of zeros, computed in log steps, against the plain bitwise
// definition.
TEST(ZerosDeflate, CrcOfZerosMatchesTheBitwiseDefinition) {
  for (const std::uint64_t count : {0ull, 1ull, 2ull, 7ull, 258ull, 1000ull, 65537ull}) {
    // The register starts as all ones and is inverted at the end. A zero byte changes nothing when
    // mixed in, so eight shifts per byte are enough. A count of 0 gives 0.
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::uint64_t i = 0; i < count; ++i) {
      for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
    EXPECT_EQ(sim::crc32_of_zeros(count), crc ^ 0xFFFFFFFFu) << count;
  }
  // A fixed value, independent of the loop above, catches a mistake that both calculations share.
  EXPECT_EQ(sim::crc32_of_zeros(1), 0xD202EF8Du);
}

}  // namespace
