// read_iodd_archive: which member is the IODD, every member read to its end,
// and the archives refused, each built from a table of members.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/iodd.h"
#include "core/opened_file.h"
#include "sim/iodd_archive.h"
#include "sim/iodd_document.h"
#include "sim/iodd_faults.h"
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

TEST_F(IoddArchiveReading, TakesTheFirstIoddAndReadsNoLaterXmlAsOne) {
  sim::IoddFacts second = dt50();
  second.device_id = "77";
  const auto archive = read({{"a-de.xml", sim::make_language_file(dt50(), "de")},
                             {"IODD-StandardDefinitions1.1.xml", "<IODDStandardDefinitions/>"},
                             // Passed over for its root, however it goes on.
                             {"a-fr.xml", "<ExternalTextDocument><Text></ExternalTextDocument>"},
                             {"first.xml", sim::make_iodd_document(dt50())},
                             {"second.xml", sim::make_iodd_document(second)},
                             {"broken.xml", "<not closed"}});
  ASSERT_TRUE(archive.ok()) << archive.reason;
  EXPECT_EQ(archive.identity.member, "first.xml");
  EXPECT_EQ(archive.member_index, 3u);
}

TEST_F(IoddArchiveReading, GivesTheSameAnswerWithAndWithoutASink) {
  const std::vector<ZipMember> members = {{kGerman, sim::make_language_file(dt50(), "de")},
                                          {kMain, sim::make_iodd_document(dt50())}};
  std::string copy;
  EXPECT_EQ(read(members, &copy).identity, read(members).identity);
}

TEST_F(IoddArchiveReading, ASinkThatGivesUpEndsTheReadingWithItsReason) {
  const auto path = dir_ / "full-disk.zip";
  testing_support::write_zip(path, {{kMain, sim::make_iodd_document(dt50())}});
  std::size_t calls = 0;
  const auto archive = tavrin::read_iodd_archive(*tavrin::OpenedFile::open(path.string()),
                                                 [&calls](const char*, std::size_t, std::string& why_not) {
                                                   ++calls;
                                                   why_not = "the disk is full";
                                                   return false;
                                                 });
  EXPECT_EQ(archive.reason, "the disk is full");
  EXPECT_EQ(calls, 1u);
  EXPECT_EQ(archive.identity, tavrin::IoddIdentity{});
}

TEST_F(IoddArchiveReading, TellsTheIoddsDeclaredSizeOnceBeforeItsFirstByte) {
  const std::string main = sim::make_iodd_document(dt50());
  const auto path = dir_ / "declared.zip";
  testing_support::write_zip(path, {{kGerman, sim::make_language_file(dt50(), "de")}, {kMain, main}});
  std::vector<std::string> events;
  const auto archive = tavrin::read_iodd_archive(
      *tavrin::OpenedFile::open(path.string()),
      [&events](const char*, std::size_t size, std::string&) {
        events.push_back("bytes " + std::to_string(size));
        return true;
      },
      [&events](std::uint64_t declared) { events.push_back("declared " + std::to_string(declared)); });
  ASSERT_TRUE(archive.ok()) << archive.reason;
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front(), "declared " + std::to_string(main.size()));
  EXPECT_EQ(std::count_if(events.begin(), events.end(), [](const std::string& e) { return e.starts_with("declared"); }),
            1);
}

TEST_F(IoddArchiveReading, HoldsALongPrologBackUntilTheRootIsSeen) {
  // The copy must not start before the reader knows the bytes are the IODD's.
  std::string main = sim::make_iodd_document(dt50());
  main.insert(main.find("?>") + 2, "\n<!--" + std::string(200 * 1024, '-' + 1) + "-->");
  std::string copy;
  const auto archive =
      read({{"lang.xml", "<!--" + std::string(150 * 1024, 'x') + "--><ExternalTextDocument/>"}, {kMain, main}}, &copy);
  ASSERT_TRUE(archive.ok()) << archive.reason;
  EXPECT_EQ(copy, main);
}

TEST_F(IoddArchiveReading, ReadsTheFileItOpenedEvenWhenItsNameIsReplaced) {
  const auto path = dir_ / "swapped.zip";
  testing_support::write_zip(path, {{kMain, sim::make_iodd_document(dt50())}});
  const auto file = tavrin::OpenedFile::open(path.string());
  sim::IoddFacts other = dt50();
  other.device_id = "4711";
  testing_support::write_zip(dir_ / "other.zip", {{kMain, sim::make_iodd_document(other)}});
  std::filesystem::rename(dir_ / "other.zip", path);
  const auto archive = tavrin::read_iodd_archive(*file);
  ASSERT_TRUE(archive.ok()) << archive.reason;
  EXPECT_EQ(archive.identity.device_id, dt50().device_id);
}

// Archives the finder should never serve, as the simulator serves them.
struct FaultCase {
  const char* name;
  sim::IoddFault fault;
  std::string reason;  // "" for an archive that is read
  tavrin::StampState stamp = tavrin::StampState::Verified;
};

class IoddArchiveFault : public IoddArchiveReading, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(IoddArchiveFault, IsReadOrRefusedAsItDeserves) {
  const FaultCase& c = GetParam();
  if (c.fault == sim::IoddFault::Encrypted && !testing_support::zip_encryption_supported()) {
    GTEST_SKIP() << "libzip built without AES";
  }
  const auto path = dir_ / "faulty.zip";
  testing_support::write_file(path, sim::make_faulty_iodd_zip(dt50(), kMain, c.fault));
  std::string copy;
  const auto archive = tavrin::read_iodd_archive(*tavrin::OpenedFile::open(path.string()),
                                                 [&copy](const char* data, std::size_t size, std::string&) {
                                                   copy.append(data, size);
                                                   return true;
                                                 });
  EXPECT_EQ(archive.reason, c.reason);
  if (!c.reason.empty()) return;
  EXPECT_EQ(archive.identity.stamp, c.stamp);
  EXPECT_EQ(archive.identity.member, kMain);
  // The copy is the document that was read: read bare, it says the same.
  tavrin::IoddDocument bare;
  ASSERT_TRUE(bare.feed(copy.data(), copy.size()) && bare.finish()) << bare.refusal();
  tavrin::IoddIdentity expected = bare.identity();
  expected.member = kMain;
  EXPECT_EQ(archive.identity, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, IoddArchiveFault,
    ::testing::Values(FaultCase{"honest", sim::IoddFault::None, ""},
                      FaultCase{"language_file_first", sim::IoddFault::LanguageFileFirst, ""},
                      FaultCase{"stamp_changed", sim::IoddFault::StampChanged, "", tavrin::StampState::NotMatching},
                      FaultCase{"stamp_absent", sim::IoddFault::StampAbsent, "", tavrin::StampState::Absent},
                      FaultCase{"crc_error_in_the_iodd", sim::IoddFault::IoddCrcError,
                                std::string("the member ") + kMain + " is damaged (CRC error)"},
                      FaultCase{"crc_error_in_an_image", sim::IoddFault::ImageCrcError,
                                "the member ORVEL-DT-50-20230511-IODD1.1-pic.png is damaged (CRC error)"},
                      FaultCase{"encrypted", sim::IoddFault::Encrypted,
                                std::string("the member ") + kMain + " is encrypted"},
                      FaultCase{"empty", sim::IoddFault::Empty, std::string("its XML file ") + kMain + " is empty"},
                      FaultCase{"billion_laughs", sim::IoddFault::BillionLaughs,
                                std::string("its XML file ") + kMain +
                                    " holds a document type declaration (DTD), which an IODD never has"},
                      FaultCase{"external_entity", sim::IoddFault::ExternalEntity,
                                std::string("its XML file ") + kMain +
                                    " holds a document type declaration (DTD), which an IODD never has"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(IoddArchiveReading, TheSimulatorsMismatchesDifferOnlyInTheirIds) {
  const auto identity_of = [this](sim::IoddFault fault) {
    const auto path = dir_ / (std::string(sim::iodd_fault_name(fault)) + ".zip");
    testing_support::write_file(path, sim::make_faulty_iodd_zip(dt50(), kMain, fault));
    return tavrin::read_iodd_archive(*tavrin::OpenedFile::open(path.string())).identity;
  };
  const auto honest = identity_of(sim::IoddFault::None);
  auto vendor = identity_of(sim::IoddFault::VendorMismatch);
  auto device = identity_of(sim::IoddFault::DeviceMismatch);
  EXPECT_EQ(vendor.vendor_id, "311");
  EXPECT_FALSE(tavrin::same_id(device.device_id, honest.device_id));
  EXPECT_EQ(vendor.stamp, tavrin::StampState::Verified);
  EXPECT_EQ(device.stamp, tavrin::StampState::Verified);
  vendor.vendor_id = honest.vendor_id;
  device.device_id = honest.device_id;
  EXPECT_EQ(vendor, honest);
  EXPECT_EQ(device, honest);
}

struct RefusedCase {
  const char* name;
  std::vector<ZipMember> members;
  std::string reason;  // how the reason starts
};

class IoddArchiveRefused : public IoddArchiveReading, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(IoddArchiveRefused, SaysWhy) {
  std::string copy;
  const auto archive = read(GetParam().members, &copy);
  EXPECT_EQ(archive.reason.substr(0, GetParam().reason.size()), GetParam().reason) << archive.reason;
  EXPECT_EQ(archive.identity, tavrin::IoddIdentity{});
}

INSTANTIATE_TEST_SUITE_P(
    Archives, IoddArchiveRefused,
    ::testing::Values(RefusedCase{"only_a_language_file",
                                  {{kGerman, sim::make_language_file(dt50(), "de")}, {"x-icon.png", "\x89PNG"}},
                                  "it holds no IODD (no IODevice document among its XML files)"},
                      RefusedCase{
                          "not_xml_before_the_iodd",
                          {{"notes.xml", "these are no XML"}, {kMain, sim::make_iodd_document(dt50())}},
                          "its XML file notes.xml holds XML that is not well-formed (line 1, column 1: syntax error)"},
                      RefusedCase{"iodd_cut_short",
                                  {{kMain, sim::make_iodd_document(dt50()).substr(0, 3000)}},
                                  std::string("its IODD ") + kMain + " holds XML that is not well-formed (line "},
                      RefusedCase{"prolog_past_the_bound",
                                  {{kMain, "<?xml version=\"1.0\"?><!--" + std::string(2 * 1024 * 1024, 'x') +
                                               "--><IODevice xmlns=\"http://www.io-link.com/IODD/2010/10\"/>"}},
                                  std::string("its XML file ") + kMain + " has no root element in its first 1 MiB"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(IoddArchiveReading, FilesThatAreNoArchive) {
  const auto reason_for = [this](const std::string& bytes) {
    const auto path = dir_ / "file.zip";
    testing_support::write_file(path, bytes);
    return tavrin::read_iodd_archive(*tavrin::OpenedFile::open(path.string())).reason;
  };
  EXPECT_EQ(reason_for(""), "it is empty");
  EXPECT_EQ(reason_for(sim::make_iodd_document(dt50())), "it is not a ZIP archive");
  EXPECT_EQ(tavrin::read_iodd_archive(*tavrin::OpenedFile::open((dir_ / "missing.zip").string()))
                .reason.rfind("it cannot be read: ", 0),
            0u);
}

}  // namespace
