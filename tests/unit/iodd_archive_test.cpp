#include "sim/iodd_archive.h"

#include <gtest/gtest.h>
#include <zip.h>

#include "sim/generated_archive.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

// Reads every member of an in-memory archive, in central-directory order.
std::vector<std::pair<std::string, std::string>> members_of(const std::string& bytes) {
  zip_error_t error;
  zip_error_init(&error);
  // The 0 tells libzip not to free the buffer, which still belongs to the caller's string.
  // ZIP_CHECKCONS makes the open below fail when the archive's headers disagree with each other.
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  zip_t* archive = source == nullptr ? nullptr : zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error);
  zip_error_fini(&error);
  if (archive == nullptr) {
    // A failed open leaves the source with the caller; after a successful one the archive owns it
    // and zip_close releases it.
    if (source != nullptr) zip_source_free(source);
    throw std::runtime_error("not a ZIP archive");
  }
  std::vector<std::pair<std::string, std::string>> members;
  for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
    zip_stat_t stat;
    zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &stat);
    std::string content(stat.size, '\0');
    zip_file_t* file = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0);
    const zip_int64_t read = zip_fread(file, content.data(), content.size());
    zip_fclose(file);
    // A failed read returns -1 and a short one a smaller count, so both show up here as a
    // mismatch.
    EXPECT_EQ(read, static_cast<zip_int64_t>(stat.size));
    members.emplace_back(stat.name, content);
  }
  zip_close(archive);
  return members;
}

TEST(IoddArchive, HoldsOneIoddDocumentNamingTheProduct) {
  const std::string product = "DT-50 <Q&A>";
  const auto members = members_of(sim::make_iodd_zip(product));
  ASSERT_EQ(members.size(), 1u);
  EXPECT_EQ(members[0].first, "ORVEL-DT-50--Q-A--20230511-IODD1.1.xml");
  EXPECT_EQ(members[0].first, sim::iodd_member_name(product));
  EXPECT_EQ(members[0].second, sim::make_iodd_xml(product));
  EXPECT_NE(members[0].second.find("<IODevice "), std::string::npos);
  // The name is escaped wherever the document carries it.
  EXPECT_NE(members[0].second.find(R"(<Text id="TI_ProductName" value="DT-50 &lt;Q&amp;A&gt;"/>)"), std::string::npos);
  EXPECT_EQ(members[0].second.find("<Q&A>"), std::string::npos);
}

TEST(IoddArchive, MemberCanBeNamedAtWill) {
  const auto members = members_of(sim::make_iodd_zip("OD 100", "IODD.xml"));
  ASSERT_EQ(members.size(), 1u);
  EXPECT_EQ(members[0].first, "IODD.xml");
  EXPECT_EQ(members[0].second, sim::make_iodd_xml("OD 100"));
}

TEST(GeneratedArchive, IsAConsistentArchiveOfExactlyItsSizeWithTheXmlMemberFirst) {
  // 1048576 + 17 = 1048593 bytes, off any round block size. Reads that run past the end are cut
  // short without an error: the first asks for 100 bytes too many, the second for 100 where ten
  // remain.
  constexpr std::uint64_t kSize = 1024 * 1024 + 17;
  const sim::GeneratedArchive archive("Big", "IODD.xml", kSize);
  ASSERT_EQ(archive.size(), kSize);
  const std::string bytes = archive.bytes(0, kSize + 100);
  ASSERT_EQ(bytes.size(), kSize);
  EXPECT_EQ(archive.bytes(kSize - 10, 100), bytes.substr(kSize - 10));

  // members_of reads every member to its end, where libzip checks the CRC.
  const auto members = members_of(bytes);
  ASSERT_EQ(members.size(), 2u);
  EXPECT_EQ(members[0].first, "IODD.xml");
  EXPECT_EQ(members[0].second, sim::make_iodd_xml("Big"));
  // Headers and the XML member together must take less than 16 KiB, which leaves more than 1032209
  // bytes for the second member.
  EXPECT_GT(members[1].second.size(), kSize - 16 * 1024) << "the filler makes up the size";
}

TEST(GeneratedArchive, TooSmallForItsXmlMemberIsRefused) {
  EXPECT_THROW(sim::GeneratedArchive("Big", "IODD.xml", 100), std::invalid_argument);
}

TEST(IoddArchive, IsTheSameForTheSameProductAndDiffersBetweenProducts) {
  EXPECT_EQ(sim::make_iodd_zip("OD 100"), sim::make_iodd_zip("OD 100"));
  EXPECT_NE(sim::make_iodd_zip("OD 100"), sim::make_iodd_zip("OD 101"));
}

}  // namespace

namespace zip_bomb {

using Archive = std::unique_ptr<zip_t, decltype(&zip_discard)>;

// The result is null when the bytes are no consistent archive, so callers test it before use.
// zip_discard closes without writing anything back, and unique_ptr skips it for a null pointer.
Archive open_archive(const std::string& bytes) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  zip_t* archive = source == nullptr ? nullptr : zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error);
  zip_error_fini(&error);
  if (archive == nullptr && source != nullptr) zip_source_free(source);
  return Archive(archive, &zip_discard);
}

// Inflates the only member in blocks, as a streaming extractor would: how
// many bytes came out, whether all were zeros, and whether the read ended
// cleanly (libzip checks the CRC-32 at the end).
struct Inflated {
  std::uint64_t bytes = 0;
  bool all_zero = true;
  bool clean_end = false;
};

// Reuses one 1 MiB block, so memory stays the same however large the member is. A member that
// cannot be opened gives the default result, and a read error leaves clean_end false while keeping
// the bytes counted so far.
Inflated inflate_member(zip_t* archive) {
  Inflated result;
  zip_file_t* file = zip_fopen_index(archive, 0, 0);
  if (file == nullptr) return result;
  std::string block(1 << 20, '\0');
  for (;;) {
    const zip_int64_t n = zip_fread(file, block.data(), block.size());
    if (n < 0) break;
    if (n == 0) {
      result.clean_end = true;
      break;
    }
    result.bytes += static_cast<std::uint64_t>(n);
    for (zip_int64_t i = 0; i < n; ++i) result.all_zero = result.all_zero && block[static_cast<std::size_t>(i)] == 0;
  }
  zip_fclose(file);
  return result;
}

struct BombCase {
  const char* name;
  std::uint64_t expanded;
};

class ZipBomb : public ::testing::TestWithParam<BombCase> {};

// Around the 258-byte match length the stream ends in literals or not at all.
TEST_P(ZipBomb, InflatesToExactlyTheZerosItDeclaresWithACorrectCrc) {
  const std::uint64_t expanded = GetParam().expanded;
  // Declared before the archive and so destroyed after it, as the borrowed buffer requires.
  const std::string bytes = sim::make_zip_bomb(expanded);
  const Archive archive = open_archive(bytes);
  ASSERT_TRUE(archive);
  ASSERT_EQ(zip_get_num_entries(archive.get(), 0), 1);
  zip_stat_t stat;
  ASSERT_EQ(zip_stat_index(archive.get(), 0, 0, &stat), 0);
  EXPECT_STREQ(stat.name, sim::iodd_member_name("Zip Bomb").c_str());
  EXPECT_EQ(stat.size, expanded);
  EXPECT_EQ(stat.comp_method, ZIP_CM_DEFLATE);

  const Inflated inflated = inflate_member(archive.get());
  EXPECT_TRUE(inflated.clean_end) << "a wrong CRC-32 or a broken stream fails the read";
  EXPECT_EQ(inflated.bytes, expanded);
  EXPECT_TRUE(inflated.all_zero);
}

// A deflate match copies at most 258 bytes and needs an earlier byte to copy from, so 259 zeros
// are one literal and one full match. 458 leaves a remainder too short for a second full match,
// and 10485763 needs more than ten 1 MiB reads.
INSTANTIATE_TEST_SUITE_P(Sizes, ZipBomb,
                         ::testing::Values(BombCase{"empty", 0}, BombCase{"one_byte", 1}, BombCase{"one_match", 259},
                                           BombCase{"match_and_literals", 258 + 200},
                                           BombCase{"ten_mib_and_odd", 10 * 1024 * 1024 + 3}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ZipBombSize, FiveGibibytesFitInAFewMibibytesAndDeclareZip64Sizes) {
  // 5368709120 bytes exceed the 4294967295 that a 32-bit size field can hold, so stat.size is
  // right only if the ZIP64 size is written and read.
  const std::uint64_t expanded = 5ull << 30;
  const std::string bytes = sim::make_zip_bomb(expanded, "bomb.xml");
  // The bound is 5368709 bytes. Deflate reaches at most about 1032:1, roughly 5.2 million bytes
  // here, so only a nearly ideal stream passes.
  EXPECT_LT(bytes.size(), expanded / 1000);
  const Archive archive = open_archive(bytes);
  ASSERT_TRUE(archive);
  zip_stat_t stat;
  ASSERT_EQ(zip_stat_index(archive.get(), 0, 0, &stat), 0);
  EXPECT_STREQ(stat.name, "bomb.xml");
  EXPECT_EQ(stat.size, expanded);
  // The first MiB inflates to zeros like the rest; reading all 5 GiB is the
  // extractor's test, not this one.
  zip_file_t* file = zip_fopen_index(archive.get(), 0, 0);
  ASSERT_NE(file, nullptr);
  // Filled with 'x' so that the zeros compared below must have come from the read.
  std::string block(1 << 20, 'x');
  EXPECT_EQ(zip_fread(file, block.data(), block.size()), static_cast<zip_int64_t>(block.size()));
  EXPECT_EQ(block, std::string(block.size(), '\0'));
  zip_fclose(file);
}

}  // namespace zip_bomb
