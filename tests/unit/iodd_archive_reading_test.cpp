// read_iodd_archive: which member is the IODD, every member read to its end,
// and the archives refused, each built from a table of members.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/iodd.h"
#include "core/opened_file.h"
#include "sim/iodd_archive.h"
#include "sim/iodd_document.h"
#include "support/temp_dir.h"
#include "support/zip_builder.h"

namespace {

using testing_support::ZipMember;

constexpr const char* kMain = "ORVEL-DT-50-20230511-IODD1.1.xml";
constexpr const char* kGerman = "ORVEL-DT-50-20230511-IODD1.1-de.xml";

sim::IoddFacts dt50() {
  return sim::iodd_facts_for("DT-50");
}

class IoddArchiveReading : public ::testing::Test {
 protected:
  tavrin::IoddArchive read(const std::vector<ZipMember>& members, std::string* copy = nullptr) {
    const auto path = dir_ / ("archive" + std::to_string(++count_) + ".zip");
    testing_support::write_zip(path, members);
    const auto file = tavrin::OpenedFile::open(path.string());
    tavrin::IoddBytesSink sink;
    if (copy != nullptr) {
      sink = [copy](const char* data, std::size_t size, std::string&) {
        copy->append(data, size);
        return true;
      };
    }
    return tavrin::read_iodd_archive(*file, sink);
  }

  testing_support::TempDir dir_;
  int count_ = 0;
};

TEST_F(IoddArchiveReading, TakesTheIoddAfterALanguageFileAndCopiesExactlyItsBytes) {
  const std::string main = sim::make_iodd_document(dt50());
  std::string copy;
  const auto archive = read({{kGerman, sim::make_language_file(dt50(), "de")},
                             {"ORVEL-DT-50-pic.png", std::string(5000, '\x89')},
                             {kMain, main}},
                            &copy);
  ASSERT_TRUE(archive.ok()) << archive.reason;
  EXPECT_EQ(archive.member_index, 2u);
  EXPECT_EQ(archive.identity.member, kMain);
  EXPECT_EQ(archive.identity.stamp, tavrin::StampState::Verified);
  EXPECT_EQ(archive.identity.device_id, std::to_string(sim::iodd_device_id("DT-50")));
  EXPECT_EQ(copy, main) << "the sink gets the IODD member only, whole";
}

TEST_F(IoddArchiveReading, NoXmlMemberKeepsItsOwnReason) {
  const auto archive = read({{"readme.txt", "see the IODD"}, {"IODD.XML", sim::make_iodd_document(dt50())}});
  EXPECT_EQ(archive.reason, tavrin::kNoXmlMember);
}

}  // namespace
