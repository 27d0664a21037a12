// Member-path cleaning and XML extraction from archives built in the test.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/atomic_file.h"
#include "core/limits.h"
#include "core/opened_file.h"
#include "core/size_text.h"
#include "core/unique_fd.h"
#include "masters/member_path_copy.h"
#include "masters/orvel20_extract.h"
#include "sim/iodd_document.h"
#include "support/file_size_limit.h"
#include "support/sized_iodd.h"
#include "support/small_disk.h"
#include "support/stdout_capture.h"
#include "support/temp_dir.h"
#include "support/zip_bomb.h"
#include "support/zip_builder.h"

namespace {

namespace fs = std::filesystem;
using masters::ExtractFailure;
using testing_support::read_file;
using testing_support::sized_iodd;
using testing_support::write_file;
using testing_support::ZipMember;

// Parameter tables print as their case names.
template <typename Case>
requires requires(const Case& c) {
  c.test_name;
}
// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of the case structs. Without it a failing case would be printed as the raw bytes of its struct.
// The constraint keeps the template away from types that have no test_name.
void PrintTo(const Case& c, std::ostream* out) {
  *out << c.test_name;
}

struct PathCase {
  const char* test_name;
  const char* member;
  const char* cleaned;
};

class CleanMemberPath : public testing::TestWithParam<PathCase> {};

TEST_P(CleanMemberPath, StaysBelowTheWorkingDirectory) {
  EXPECT_EQ(masters::clean_member_path(GetParam().member), GetParam().cleaned);
}

// Parent components are dropped, not resolved: "a/../../b/device.xml" gives "a/b/device.xml", with
// the "a" still there. Backslashes separate like slashes, a drive letter goes only at the very
// start, and a component has to be exactly "." or ".." to be dropped, so "...xml" stays. An empty
// result means that no name was left.
INSTANTIATE_TEST_SUITE_P(
    Table, CleanMemberPath,
    testing::Values(PathCase{"Plain", "device.xml", "device.xml"},
                    PathCase{"Nested", "a/b/device.xml", "a/b/device.xml"},
                    PathCase{"LeadingSeparator", "/etc/device.xml", "etc/device.xml"},
                    PathCase{"RepeatedSeparators", "a//b///device.xml", "a/b/device.xml"},
                    PathCase{"DotComponents", "./a/./device.xml", "a/device.xml"},
                    PathCase{"ParentComponents", "../../device.xml", "device.xml"},
                    PathCase{"ParentInTheMiddle", "a/../../b/device.xml", "a/b/device.xml"},
                    PathCase{"Backslashes", "a\\b\\device.xml", "a/b/device.xml"},
                    PathCase{"BackslashTraversal", "..\\..\\device.xml", "device.xml"},
                    PathCase{"DriveLetterAbsolute", "C:\\iodd\\device.xml", "iodd/device.xml"},
                    PathCase{"DriveLetterRelative", "d:device.xml", "device.xml"},
                    PathCase{"ColonLaterIsKept", "a/C:device.xml", "a/C:device.xml"},
                    PathCase{"UncPath", "\\\\server\\share\\device.xml", "server/share/device.xml"},
                    PathCase{"DotsInNamesAreKept", "...xml/..device.xml", "...xml/..device.xml"},
                    PathCase{"NothingLeft", "/.././/", ""}),
    [](const testing::TestParamInfo<PathCase>& info) { return std::string(info.param.test_name); });

// Each test runs in a fresh working directory below a fresh temporary
// folder, so a file written outside the working directory is noticed.
class ExtractXml : public testing::Test {
 protected:
  ExtractXml() : work_(make_work_dir(temp_)), cwd_(work_) {}

  // Static because it runs in the constructor's initialiser list, before work_ and cwd_ exist; it
  // may use nothing but the folder it is handed.
  static fs::path make_work_dir(const testing_support::TempDir& temp) {
    fs::create_directory(temp / "work");
    return temp / "work";
  }

  // What the window's upload does with an archive, stdout captured: the XML
  // extracted privately (here in the working directory, so that the disk
  // whose room it checks is the one the copy goes to), then its copy left
  // at the member's path. Gives the path of the copy.
  std::optional<std::string> extract(const fs::path& archive) {
    // Captures across both steps, so a diagnostic line from the extraction or from the copy ends
    // up in stdout_.
    testing_support::StdoutCapture capture;
    // Clears what an earlier call left, so that `path` is empty unless this call sets it.
    result_ = {};
    // The opened archive is a temporary that ends with this statement. The copy below works from
    // the extracted file alone.
    const masters::PrivateExtraction extracted =
        masters::extract_xml_from_zip(*tavrin::OpenedFile::open(archive.string()), ".");
    // The private folder lies in the working directory for as long as `extracted` lives, which is
    // until this function returns. Checks of what the working directory holds therefore belong
    // after the call.
    if (extracted.xml) {
      const masters::MemberPathCopy copy =
          masters::copy_to_member_path(*extracted.xml->file, extracted.xml->cleaned_path);
      // A refused copy leaves `path` empty although the extraction itself succeeded; the failure
      // and reason are then the copy's.
      if (copy.written()) result_.path = extracted.xml->cleaned_path;
      result_.failure = copy.failure;
      result_.reason = copy.reason;
    } else {
      result_.failure = extracted.failure;
      result_.reason = extracted.reason;
    }
    stdout_ = capture.text();
    return result_.path;
  }

  // Members are written in the order given, which the tests for the first XML member rely on. The
  // file name is fixed, so a second call in one test replaces the first archive.
  fs::path archive_of(const std::vector<ZipMember>& members) {
    const fs::path path = temp_ / "archive.zip";
    testing_support::write_zip(path, members);
    return path;
  }

  // The declaration order matters: temp_ must exist before work_ is made in it, and work_ before
  // cwd_ enters it. Destruction runs the other way, so cwd_ goes before the folder it stands in is
  // removed.
  testing_support::TempDir temp_;
  fs::path work_;
  testing_support::ScopedWorkingDirectory cwd_;
  struct {
    std::optional<std::string> path;
    ExtractFailure failure = ExtractFailure::None;
    std::string reason;
  } result_;
  std::string stdout_;
};

struct ExtractCase {
  const char* test_name;
  std::vector<ZipMember> members;
  // Without a value the row expects NoXmlMember, and `content` is not looked at.
  std::optional<std::string> result;  // also the path below the working directory
  std::string content;
};

class ExtractXmlTable : public ExtractXml, public testing::WithParamInterface<ExtractCase> {};

TEST_P(ExtractXmlTable, WritesTheFirstXmlMemberAtItsCleanedPath) {
  const ExtractCase& c = GetParam();
  const auto result = extract(archive_of(c.members));
  EXPECT_EQ(result, c.result);
  EXPECT_EQ(result_.failure, c.result ? ExtractFailure::None : ExtractFailure::NoXmlMember);
  EXPECT_EQ(result_.reason, "");
  EXPECT_EQ(stdout_, "");
  if (c.result) {
    // Stops the test here if there is no file, since the next line reads it.
    ASSERT_TRUE(fs::is_regular_file(work_ / *c.result));
    EXPECT_EQ(read_file(work_ / *c.result), c.content);
  }
  // Nothing lands beside the working directory.
  for (const auto& entry : fs::directory_iterator(temp_.path())) {
    const auto name = entry.path().filename();
    EXPECT_TRUE(name == "work" || name == "archive.zip") << entry.path();
  }
}

// The device name goes into the document, so kZ and kA differ and a comparison of contents shows
// which member was picked.
const std::string kZ = sized_iodd("z");
const std::string kA = sized_iodd("a");
const std::string kLarge = sized_iodd("large", 300000);

// The first row puts z-device.xml ahead of a-device.xml, so a choice by sorted name would give the
// wrong one. Other rows show that the extension is matched by case, that a member called just
// "xml" does not count, and that a member with a traversing path is extracted at its cleaned path,
// not refused: "../../escape.xml" lands at "escape.xml".
INSTANTIATE_TEST_SUITE_P(
    Table, ExtractXmlTable,
    testing::Values(ExtractCase{"FirstXmlInCentralDirectoryOrder",
                                {{"readme.txt", "text"}, {"z-device.xml", kZ}, {"a-device.xml", kA}},
                                "z-device.xml",
                                kZ},
                    ExtractCase{"UpperCaseExtensionDoesNotCount",
                                {{"DEVICE.XML", kA}, {"Device.Xml", kA}, {"device.xml", kZ}},
                                "device.xml",
                                kZ},
                    // A language file ahead of the IODD, as their names sort.
                    ExtractCase{"LanguageFileIsPassedOver",
                                {{"Maker-Z-20240101-IODD1.1-de.xml", sim::make_language_file(sim::IoddFacts{}, "de")},
                                 {"Maker-Z-20240101-IODD1.1.xml", kZ}},
                                "Maker-Z-20240101-IODD1.1.xml",
                                kZ},
                    ExtractCase{"OnlyUpperCaseXml", {{"DEVICE.XML", kA}}, std::nullopt, ""},
                    ExtractCase{"NoXmlAtAll", {{"picture.png", "png"}, {"xml", "x"}}, std::nullopt, ""},
                    ExtractCase{"NestedFolder", {{"iodd/v1/device.xml", kZ}}, "iodd/v1/device.xml", kZ},
                    ExtractCase{"ParentTraversal", {{"../../escape.xml", kZ}}, "escape.xml", kZ},
                    ExtractCase{"LeadingSeparator", {{"/tmp/absolute.xml", kZ}}, "tmp/absolute.xml", kZ},
                    ExtractCase{"BackslashTraversal", {{"..\\..\\win.xml", kZ}}, "win.xml", kZ},
                    ExtractCase{"StoredMember", {{"stored.xml", kZ, true}}, "stored.xml", kZ},
                    // Larger than the reader's buffer, so it is written in several pieces.
                    ExtractCase{"LargeMember", {{"big.xml", kLarge}}, "big.xml", kLarge}),
    [](const testing::TestParamInfo<ExtractCase>& info) { return std::string(info.param.test_name); });

TEST_F(ExtractXml, EmptyArchiveGivesNothingQuietly) {
  // libzip writes no file for an archive without members, so this is the
  // end-of-central-directory record alone.
  write_file(temp_ / "empty.zip", std::string("PK\x05\x06", 4) + std::string(18, '\0'));
  // Four signature bytes and 18 zeros make the 22-byte record with an entry count of zero. That is
  // a readable archive, so the outcome is NoXmlMember without a diagnostic line, unlike a file
  // that is no archive.
  EXPECT_EQ(extract(temp_ / "empty.zip"), std::nullopt);
  EXPECT_EQ(result_.failure, ExtractFailure::NoXmlMember);
  EXPECT_EQ(stdout_, "");
}

TEST_F(ExtractXml, OverwritesAnEarlierExtraction) {
  write_file(work_ / "dir/device.xml", std::string(20000, 'o'));
  // The whole content is compared below, so any 'o' left over from the earlier 20000 bytes would
  // fail the test.
  EXPECT_EQ(extract(archive_of({{"dir/device.xml", kZ}})), "dir/device.xml");
  EXPECT_EQ(read_file(work_ / "dir/device.xml"), kZ);
}

TEST_F(ExtractXml, ArchiveOutsideTheWorkingDirectoryStillExtractsHere) {
  fs::create_directory(temp_ / "elsewhere");
  const fs::path archive = temp_ / "elsewhere/picked.zip";
  testing_support::write_zip(archive, {{"picked.xml", kA}});
  EXPECT_EQ(extract(archive), "picked.xml");
  EXPECT_EQ(read_file(work_ / "picked.xml"), kA);
  // The destination follows the working directory and not the folder the archive was picked from.
  EXPECT_FALSE(fs::exists(temp_ / "elsewhere/picked.xml"));
}

// Failures print one diagnostic line, give nothing, and say why.
class ExtractXmlFailure : public ExtractXml {
 protected:
  // Compares the whole captured output, so a second line, or a message without its newline, fails
  // as well. The reason returned and the reason printed must be the same words.
  void expect_failure(const fs::path& archive, ExtractFailure failure, const std::string& reason) {
    EXPECT_EQ(extract(archive), std::nullopt);
    EXPECT_EQ(result_.failure, failure) << result_.reason;
    EXPECT_EQ(result_.reason, reason);
    EXPECT_EQ(stdout_, "Error extracting XML: " + reason + "\n");
  }

  // For causes whose words come from libzip or the system.
  void expect_failure_starting(const fs::path& archive, ExtractFailure failure, const std::string& reason_start) {
    EXPECT_EQ(extract(archive), std::nullopt);
    EXPECT_EQ(result_.failure, failure) << result_.reason;
    // rfind with position 0 tries a match at the start alone, so it gives 0 just when the reason
    // begins with `reason_start`. The next check wants at least one more character, so that a bare
    // "the disk is full: " without its cause does not pass.
    EXPECT_EQ(result_.reason.rfind(reason_start, 0), 0u) << result_.reason;
    EXPECT_GT(result_.reason.size(), reason_start.size()) << "no cause after " << reason_start;
    EXPECT_EQ(stdout_, "Error extracting XML: " + result_.reason + "\n");
  }

  // Nothing of this extraction stays in the working directory: no XML file
  // and no partial one.
  void expect_work_dir_holds_only(const std::set<std::string>& names) {
    // Paths relative to the working directory, at all depths and with folders included: a file
    // left at iodd/x.xml would show up as both "iodd" and "iodd/x.xml".
    std::set<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(work_)) {
      found.insert(fs::relative(entry.path(), work_).string());
    }
    EXPECT_EQ(found, names);
  }

  // Changes one byte of the archive where `needle` first appears.
  static void damage(const fs::path& archive, const std::string& needle) {
    std::string bytes = read_file(archive);
    const auto at = bytes.find(needle);
    // This assertion returns from damage() alone and the calling test goes on, although it is
    // marked as failed. The needle must stand in the archive as plain bytes, so the member that
    // holds it has to be stored, not compressed.
    ASSERT_NE(at, std::string::npos);
    // Flips one bit, which turns 'A' (0x41) into 'a' (0x61). No length changes, so the archive's
    // structure still fits and the checksum is what gives the damage away.
    bytes[at] = static_cast<char>(bytes[at] ^ 0x20);
    write_file(archive, bytes);
  }
};

TEST_F(ExtractXmlFailure, MissingArchive) {
  // Opening an absent path still yields an object for extract() to dereference; its state becomes
  // the Missing failure.
  expect_failure(temp_ / "absent.zip", ExtractFailure::Missing, "the file does not exist");
}

TEST_F(ExtractXmlFailure, NotAZipArchive) {
  write_file(temp_ / "text.zip", "this is not an archive at all, just some text");
  expect_failure(temp_ / "text.zip", ExtractFailure::Refused, "it is not a ZIP archive");
}

TEST_F(ExtractXmlFailure, NamedPipeIsRefusedInsteadOfBlocking) {
  // No writer ever opens this pipe, so a reader that opened it in blocking mode would hang the
  // whole test run.
  ASSERT_EQ(mkfifo((temp_ / "pipe.zip").c_str(), 0600), 0);
  expect_failure(temp_ / "pipe.zip", ExtractFailure::Unreadable,
                 "the file cannot be read: not a regular file (a named pipe)");
}

TEST_F(ExtractXmlFailure, FolderInPlaceOfTheArchive) {
  fs::create_directory(temp_ / "folder.zip");
  expect_failure(temp_ / "folder.zip", ExtractFailure::Unreadable, "the file cannot be read: Is a directory");
}

TEST_F(ExtractXmlFailure, TruncatedArchive) {
  const fs::path archive = archive_of({{"device.xml", sized_iodd("cut", 5000)}});
  std::string bytes = read_file(archive);
  write_file(archive, bytes.substr(0, bytes.size() / 2));
  // Cut before its central directory, it is no longer recognisable as one.
  expect_failure(archive, ExtractFailure::Refused, "it is not a ZIP archive");
}

TEST_F(ExtractXmlFailure, DamagedMemberLeavesAnEarlierFileUntouched) {
  write_file(work_ / "device.xml", "<earlier/>");
  // Stored, so that damage() finds the word in the archive bytes. The checksum can be judged only
  // after the last byte of the member, so the earlier file survives only if nothing is written
  // over it before then.
  const fs::path archive = archive_of({{"device.xml", kZ, true}});
  damage(archive, "Automation");
  expect_failure(archive, ExtractFailure::Refused, "the member device.xml is damaged (CRC error)");
  EXPECT_EQ(read_file(work_ / "device.xml"), "<earlier/>");
  expect_work_dir_holds_only({"device.xml"});
}

TEST_F(ExtractXmlFailure, DamagedCompressedMember) {
  const fs::path archive = archive_of({{"device.xml", kLarge}});
  // Damage the middle of the compressed data: the byte after the local
  // header's name is the start of the deflate stream.
  std::string bytes = read_file(archive);
  // The first occurrence of the name is the one in the local header, as the central directory,
  // which repeats it, comes after the data.
  const auto data_at = bytes.find("device.xml") + std::string("device.xml").size();
  bytes[data_at + 40] = static_cast<char>(bytes[data_at + 40] ^ 0xff);
  bytes[data_at + 41] = static_cast<char>(bytes[data_at + 41] ^ 0xff);
  write_file(archive, bytes);
  // How the decoder trips over the changed bytes decides the wording, so just the part that names
  // the member is fixed.
  expect_failure_starting(archive, ExtractFailure::Refused, "the member device.xml ");
  expect_work_dir_holds_only({});
}

// Every member is read to its end, so a damaged image refuses the archive
// too, although the IODD itself is whole and was read first.
TEST_F(ExtractXmlFailure, DamagedImageAfterTheIodd) {
  // The marker stands behind 3000 other bytes, so looking at the beginning of the image would not
  // find the damage. The image is stored for the sake of damage(), which searches the raw archive.
  const fs::path archive =
      archive_of({{"device.xml", kZ}, {"device-logo.png", std::string(3000, 'p') + "PICTURE", true}});
  damage(archive, "PICTURE");
  expect_failure(archive, ExtractFailure::Refused, "the member device-logo.png is damaged (CRC error)");
  expect_work_dir_holds_only({});
}

TEST_F(ExtractXmlFailure, EncryptedMember) {
  // Without AES support the archive for this test cannot be built, so the test is skipped instead
  // of failing.
  if (!testing_support::zip_encryption_supported()) GTEST_SKIP() << "libzip built without AES";
  expect_failure(archive_of({{"secret.xml", kZ, false, "password"}}), ExtractFailure::Refused,
                 "the member secret.xml is encrypted");
  EXPECT_FALSE(fs::exists(work_ / "secret.xml"));
}

struct NoIoddCase {
  const char* test_name;
  std::vector<ZipMember> members;
  std::string reason;
};

class ExtractXmlNoIodd : public ExtractXmlFailure, public testing::WithParamInterface<NoIoddCase> {};

// These archives do have a member with the .xml extension, so the outcome is Refused with a
// printed reason. An archive without such a member gives NoXmlMember and prints nothing.
TEST_P(ExtractXmlNoIodd, IsRefusedWithTheReadersReason) {
  expect_failure(archive_of(GetParam().members), ExtractFailure::Refused, GetParam().reason);
  expect_work_dir_holds_only({});
}

INSTANTIATE_TEST_SUITE_P(
    Table, ExtractXmlNoIodd,
    testing::Values(NoIoddCase{"EmptyXml", {{"empty.xml", ""}}, "its XML file empty.xml is empty"},
                    NoIoddCase{"LanguageFileAlone",
                               {{"Maker-Z-IODD1.1-de.xml", sim::make_language_file(sim::IoddFacts{}, "de")}},
                               "it holds no IODD (no IODevice document among its XML files)"},
                    NoIoddCase{"OtherRoot",
                               {{"device.xml", "<?xml version=\"1.0\"?><Device/>"}},
                               "it holds no IODD (no IODevice document among its XML files)"}),
    [](const testing::TestParamInfo<NoIoddCase>& info) { return std::string(info.param.test_name); });

// --- Archives built to expand without end ("zip bombs").

TEST_F(ExtractXml, MemberOfExactlyTheCapIsExtracted) {
  const fs::path archive = temp_ / "at-cap.zip";
  // The cap is inclusive: a document of exactly kMaxXmlSize bytes passes, and the next test
  // refuses one byte more.
  testing_support::write_zip(archive, {{"big.xml", sized_iodd("cap", tavrin::limits::kMaxXmlSize)}});
  EXPECT_EQ(extract(archive), "big.xml");
  EXPECT_EQ(fs::file_size(work_ / "big.xml"), tavrin::limits::kMaxXmlSize);
  EXPECT_EQ(stdout_, "");
}

TEST_F(ExtractXmlFailure, MemberDeclaredLargerThanTheCapIsRefusedBeforeAnyByteIsWritten) {
  write_file(work_ / "bomb.xml", "<earlier/>");
  const fs::path archive = temp_ / "bomb.zip";
  // The member holds zeros and no XML. The size has to be judged before the content, or the reason
  // would be that the archive holds no IODD.
  testing_support::write_zip_of_zeros(archive, "bomb.xml", tavrin::limits::kMaxXmlSize + 1);
  expect_failure(archive, ExtractFailure::Refused, "its XML file bomb.xml expands to more than 64 MiB");
  EXPECT_EQ(read_file(work_ / "bomb.xml"), "<earlier/>");
  expect_work_dir_holds_only({"bomb.xml"});
}

TEST_F(ExtractXmlFailure, MemberThatExpandsPastWhatItDeclaresIsStopped) {
  // Claims 100 bytes, holds 80 MiB.
  const fs::path archive = temp_ / "liar.zip";
  // The declared 100 bytes pass a check of the declared size, so the bytes have to be counted
  // while they are read. The content is larger than the 64 MiB cap too, but the reason expected
  // below is about the declared size, which is exceeded first.
  testing_support::write_zip_of_zeros(archive, "iodd/liar.xml", 80ull * 1024 * 1024, 100);
  expect_failure(archive, ExtractFailure::Refused,
                 "the member iodd/liar.xml expands past the size the archive gives for it");
  // Neither the member nor the folder made for it stays.
  expect_work_dir_holds_only({});
}

// A disk with little room: the extraction stops, and leaves the disk as it
// found it.
class ExtractXmlOnASmallDisk : public ExtractXmlFailure {
 protected:
  void SetUp() override {
    // A skip in SetUp also keeps the test body from running. The disk is already there by then,
    // because disk_ is built with the fixture.
    if (!disk_.ready()) GTEST_SKIP() << "cannot mount a small file system here";
  }
  testing_support::SmallDisk disk_{4 * 1024 * 1024};
};

TEST_F(ExtractXmlOnASmallDisk, IoddLargerThanTheFreeSpaceIsStoppedBeforeTheDiskIsFullAndRemoved) {
  const fs::path archive = temp_ / "big.zip";
  testing_support::write_zip(archive, {{"big.xml", sized_iodd("big", 8 * 1024 * 1024)}});
  // Entered only after the archive was written below temp_, so the archive takes no room on the
  // small disk. extract() makes its private folder in ".", which is now the disk, and the 8 MiB
  // document cannot fit into its 4 MiB.
  testing_support::ScopedWorkingDirectory on_disk(disk_.path());
  expect_failure_starting(archive, ExtractFailure::DiskFull, "the disk is full: ");
  EXPECT_TRUE(fs::is_empty(disk_.path()));
}

// 3.5 MiB on a disk of 4: it would fit, but not with the reserve left free,
// and written in 1 MiB steps no check in between sees less than the reserve.
TEST_F(ExtractXmlOnASmallDisk, IoddThatWouldEatIntoTheReserveIsRefusedBeforeAnyByteIsWritten) {
  // 3584 * 1024 is 3,670,016 bytes, which is the 3.5 MiB named in the reason. At most half a MiB
  // would stay free on the disk.
  const auto archive =
      tavrin::OpenedFile::open(archive_of({{"device.xml", sized_iodd("reserve", 3584 * 1024)}}).string());
  struct statvfs disk {};
  ASSERT_EQ(::statvfs(disk_.path().c_str(), &disk), 0);
  // The free space is part of the expected text, so nothing may be written to the disk between
  // statvfs and the extraction. The block count is widened to 64 bits before it is multiplied by
  // the block size.
  const std::string reason = "the disk is full: the XML file needs 3.5 MiB, " +
                             tavrin::size_text(std::uint64_t{disk.f_bavail} * disk.f_frsize) + " is free";
  masters::PrivateExtraction extracted;
  {
    testing_support::StdoutCapture capture;
    // Called directly with the disk as the parent folder, without extract(), so the working
    // directory stays where it is and no copy to the member's path follows.
    extracted = masters::extract_xml_from_zip(*archive, disk_.path().string());
    stdout_ = capture.text();
  }
  EXPECT_FALSE(extracted.xml.has_value());
  EXPECT_EQ(extracted.failure, ExtractFailure::DiskFull);
  EXPECT_EQ(extracted.reason, reason);
  EXPECT_EQ(stdout_, "Error extracting XML: " + reason + "\n");
  // `extracted` is still alive here, so an empty disk means that the failure path itself left
  // nothing, not that a destructor tidied up.
  EXPECT_TRUE(fs::is_empty(disk_.path())) << "no folder and no partial file";
}

TEST_F(ExtractXmlOnASmallDisk, MemberThatFitsIsExtracted) {
  const fs::path archive = archive_of({{"device.xml", sized_iodd("fits", 100000)}});
  testing_support::ScopedWorkingDirectory on_disk(disk_.path());
  EXPECT_EQ(extract(archive), "device.xml");
  // Exactly the size asked of sized_iodd, so the document arrived in full.
  EXPECT_EQ(fs::file_size(disk_.path() / "device.xml"), 100000u);
}

// --- Extraction for one upload alone: a private folder, removed afterwards.

class ExtractXmlPrivately : public ExtractXml {
 protected:
  ExtractXmlPrivately() { fs::create_directory(private_dir_); }

  // The caller owns the returned extraction and with it the private folder, which lasts as long as
  // that object. Dropping the result removes the files before a test can look at them.
  masters::PrivateExtraction extract_privately(const tavrin::OpenedFile& archive) {
    testing_support::StdoutCapture capture;
    masters::PrivateExtraction extracted = masters::extract_xml_from_zip(archive, private_dir_.string());
    stdout_ = capture.text();
    return extracted;
  }

  std::vector<fs::path> private_folders() const {
    // The braces choose the constructor that takes a pair of iterators, and each directory entry
    // is turned into its path. An empty folder gives an empty vector.
    return {fs::directory_iterator(private_dir_), fs::directory_iterator()};
  }

  // temp_ belongs to the base class and so exists before this initialiser runs. The folder lies
  // beside work_, not in it, which lets a test tell private writes from writes to the working
  // directory.
  fs::path private_dir_ = temp_ / "private";
};

TEST_F(ExtractXmlPrivately, WritesOnlyIntoAFolderOfItsOwnThatGoesAwayWithIt) {
  const auto archive = tavrin::OpenedFile::open(archive_of({{"iodd/v1/IODD.xml", kZ}}).string());
  {
    // The inner block ends the life of `extracted`, so that the check after it sees whether the
    // folder went away too. `xml` refers into that object and is valid inside the block alone.
    const masters::PrivateExtraction extracted = extract_privately(*archive);
    ASSERT_TRUE(extracted.xml) << extracted.reason;
    const masters::PrivateXml& xml = *extracted.xml;
    EXPECT_EQ(xml.member_name, "iodd/v1/IODD.xml");
    EXPECT_EQ(xml.cleaned_path, "iodd/v1/IODD.xml");
    // The private file carries just the last component of the member's path. The folders iodd/v1
    // are not recreated, which is why the folder holds a single entry below.
    EXPECT_EQ(xml.name, "IODD.xml");
    EXPECT_EQ(xml.size, kZ.size());
    EXPECT_EQ(xml.identity.member, "iodd/v1/IODD.xml");
    EXPECT_EQ(xml.identity.variants.at(0).name, "z");

    const auto folders = private_folders();
    ASSERT_EQ(folders.size(), 1u);
    EXPECT_EQ(folders[0], fs::path(xml.folder->path()));
    // The mask leaves the nine read, write and execute bits. They must equal 0700, so that no
    // other account can list or enter the folder.
    EXPECT_EQ(fs::status(folders[0]).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(std::distance(fs::directory_iterator(folders[0]), fs::directory_iterator()), 1);
    EXPECT_EQ(read_file(folders[0] / "IODD.xml"), kZ);
    EXPECT_TRUE(fs::is_empty(work_)) << "nothing in the working directory";
  }
  EXPECT_TRUE(private_folders().empty());
  EXPECT_EQ(stdout_, "");
}

TEST_F(ExtractXmlPrivately, ReadsTheOpenedArchiveWhateverIsRenamedOverItsName) {
  const fs::path path = archive_of({{"IODD.xml", kZ}});
  const auto archive = tavrin::OpenedFile::open(path.string());
  testing_support::write_zip(temp_ / "other.zip", {{"IODD.xml", kA}});
  // The rename puts another file at the path, while the descriptor opened before it still refers
  // to the first one. An extraction that went back to the name would return kA.
  fs::rename(temp_ / "other.zip", path);

  const masters::PrivateExtraction extracted = extract_privately(*archive);

  ASSERT_TRUE(extracted.xml) << extracted.reason;
  EXPECT_EQ(read_file(extracted.xml->folder->path() + "/IODD.xml"), kZ);
  EXPECT_EQ(extracted.xml->size, kZ.size());
}

// Whatever stops an extraction, no private folder stays behind.
TEST_F(ExtractXmlPrivately, FailuresLeaveNoFolderBehind) {
  struct Case {
    const char* name;
    // A function, so that each archive is built when its turn comes. Two of the cases go through
    // archive_of, which writes to the same archive.zip, and building them all at once would leave
    // just the last one.
    std::function<fs::path()> archive;
    ExtractFailure failure;
    std::string diagnostic;
  };
  const std::vector<Case> cases{
      {"no XML member",
       [&] {
         return archive_of({{"readme.txt", "text"}});
       },
       ExtractFailure::NoXmlMember, ""},
      {"missing archive", [&] { return temp_ / "absent.zip"; }, ExtractFailure::Missing,
       "Error extracting XML: the file does not exist\n"},
      {"member expanding past the cap",
       [&] {
         testing_support::write_zip_of_zeros(temp_ / "liar.zip", "iodd/liar.xml", 80ull * 1024 * 1024, 100);
         return temp_ / "liar.zip";
       },
       ExtractFailure::Refused,
       "Error extracting XML: the member iodd/liar.xml expands past the size the archive gives for it\n"},
      {"language file alone",
       [&] {
         return archive_of({{"IODD1.1-de.xml", sim::make_language_file(sim::IoddFacts{}, "de")}});
       },
       ExtractFailure::Refused, "Error extracting XML: it holds no IODD (no IODevice document among its XML files)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const masters::PrivateExtraction extracted = extract_privately(*tavrin::OpenedFile::open(c.archive().string()));
    EXPECT_FALSE(extracted.xml);
    EXPECT_EQ(extracted.failure, c.failure);
    if (c.diagnostic.empty()) {
      EXPECT_EQ(stdout_, "");
    } else {
      // Compares the beginning of the output only, unlike expect_failure, which compares all of
      // it.
      EXPECT_EQ(stdout_.rfind(c.diagnostic, 0), 0u) << stdout_;
    }
    // `extracted` has not been destroyed yet, so the failed extraction must have removed its
    // folder on its own.
    EXPECT_TRUE(private_folders().empty());
    EXPECT_TRUE(fs::is_empty(work_));
  }
}

TEST_F(ExtractXmlPrivately, AParentThatCannotHoldTheFolderIsReported) {
  const fs::path absent = temp_ / "absent";
  const auto archive = tavrin::OpenedFile::open(archive_of({{"IODD.xml", kZ}}).string());
  testing_support::StdoutCapture capture;
  // The parent folder is not created on demand: an absent one gives CannotWrite with the system's
  // words, and the archive's own content plays no part in the reason.
  const masters::PrivateExtraction extracted = masters::extract_xml_from_zip(*archive, absent.string());
  const std::string reason = "cannot make a private folder in " + absent.string() + ": No such file or directory";
  EXPECT_FALSE(extracted.xml);
  EXPECT_EQ(extracted.failure, ExtractFailure::CannotWrite);
  EXPECT_EQ(extracted.reason, reason);
  EXPECT_EQ(capture.text(), "Error extracting XML: " + reason + "\n");
}

// --- The copy left at the member's path: never through a planted link.

class CopyToMemberPath : public ExtractXml {
 protected:
  // A folder beside the working directory with a file that must survive. The planted links point
  // here, so any write that follows one shows up as a changed or an added file.
  CopyToMemberPath() {
    fs::create_directory(outside_);
    write_file(outside_ / "IODD.xml", "<precious/>");
  }

  tavrin::SharedFile source(const std::string& content) {
    // Written outside the working directory, so work_dir_entries() lists only what a copy or the
    // test itself put there. Another call overwrites the same source file.
    write_file(temp_ / "source.xml", content);
    return tavrin::OpenedFile::open((temp_ / "source.xml").string());
  }

  masters::MemberPathCopy copy(const std::string& cleaned_path, const std::string& content) {
    // The handle from source() is a temporary that lives to the end of this full expression, and
    // so keeps the file open for the whole copy.
    return masters::copy_to_member_path(*source(content), cleaned_path);
  }

  std::set<std::string> work_dir_entries() const {
    std::set<std::string> found;
    for (auto it = fs::recursive_directory_iterator(work_); it != fs::recursive_directory_iterator(); ++it) {
      // The path is made relative by its text alone. fs::relative would resolve symbolic links and
      // list a planted link under its target's name. The iterator does not enter linked folders by
      // default, so what lies behind a link is not listed.
      found.insert(it->path().lexically_relative(work_).string());
    }
    return found;
  }

  fs::path outside_ = temp_ / "outside";
};

TEST_F(CopyToMemberPath, WritesEveryByteAndNothingElse) {
  // The tail differs from the rest, so a copy that loses its end or writes its pieces in the wrong
  // order does not compare equal.
  const std::string content = std::string(200000, 'x') + "<end/>";
  const masters::MemberPathCopy result = copy("a/b/IODD.xml", content);
  EXPECT_TRUE(result.written()) << result.reason;
  EXPECT_EQ(read_file(work_ / "a/b/IODD.xml"), content);
  EXPECT_EQ(work_dir_entries(), (std::set<std::string>{"a", "a/b", "a/b/IODD.xml"})) << "no partial file";
}

struct PlantedLinkCase {
  const char* test_name;
  const char* link;    // below the working directory
  // Empty stands for the outside folder itself, which makes the link a link to a folder.
  const char* target;  // below the folder outside it
  const char* member;  // the cleaned member path
  const char* reason;
  std::set<std::string> entries;  // of the working directory afterwards
};

class CopyThroughAPlantedLink : public CopyToMemberPath, public testing::WithParamInterface<PlantedLinkCase> {};

TEST_P(CopyThroughAPlantedLink, IsRefusedAndTheTargetStaysUntouched) {
  const PlantedLinkCase& c = GetParam();
  // For a link directly in the working directory the parent is work_, which exists, and nothing is
  // made. For "a/b" this makes "a", a real folder that the copy has to pass before it meets the
  // link.
  fs::create_directories((work_ / c.link).parent_path());
  fs::create_symlink(outside_ / c.target, work_ / c.link);

  const masters::MemberPathCopy result = copy(c.member, "<planted/>");

  EXPECT_EQ(result.failure, ExtractFailure::CannotWrite);
  EXPECT_EQ(result.reason, c.reason);
  EXPECT_EQ(read_file(outside_ / "IODD.xml"), "<precious/>");
  EXPECT_EQ(std::distance(fs::directory_iterator(outside_), fs::directory_iterator()), 1)
      << "nothing new beside the link's target";
  // The link has to stay a link. A copy that renamed its finished file over the name would leave
  // the target alone but replace the link.
  EXPECT_TRUE(fs::is_symlink(work_ / c.link));
  EXPECT_EQ(work_dir_entries(), c.entries);
}

// The links stand at the final name, with and without an existing target, and at a folder on the
// way. In the last row the walk stops at a/b, so no folder "c" appears among the entries.
INSTANTIATE_TEST_SUITE_P(Table, CopyThroughAPlantedLink,
                         testing::Values(PlantedLinkCase{"AtTheFinalName",
                                                         "IODD.xml",
                                                         "IODD.xml",
                                                         "IODD.xml",
                                                         "IODD.xml is a symbolic link, which is not followed",
                                                         {"IODD.xml"}},
                                         PlantedLinkCase{"DanglingAtTheFinalName",
                                                         "IODD.xml",
                                                         "new.xml",
                                                         "IODD.xml",
                                                         "IODD.xml is a symbolic link, which is not followed",
                                                         {"IODD.xml"}},
                                         PlantedLinkCase{"AsTheFolder",
                                                         "iodd",
                                                         "",
                                                         "iodd/IODD.xml",
                                                         "the folder iodd is a symbolic link, which is not followed",
                                                         {"iodd"}},
                                         PlantedLinkCase{"AsADeeperFolder",
                                                         "a/b",
                                                         "",
                                                         "a/b/c/IODD.xml",
                                                         "the folder a/b is a symbolic link, which is not followed",
                                                         {"a", "a/b"}}),
                         [](const testing::TestParamInfo<PlantedLinkCase>& info) {
                           return std::string(info.param.test_name);
                         });

TEST_F(CopyToMemberPath, TargetFolderBlockedByAFile) {
  write_file(work_ / "iodd", "a file where the folder should be");
  const masters::MemberPathCopy result = copy("iodd/device.xml", "<device/>");
  EXPECT_EQ(result.failure, ExtractFailure::CannotWrite);
  EXPECT_EQ(result.reason.rfind("cannot create the folder iodd: ", 0), 0u) << result.reason;
  // Something must follow the prefix, namely the system's cause, whose wording is left open.
  EXPECT_GT(result.reason.size(), std::string("cannot create the folder iodd: ").size());
  EXPECT_EQ(read_file(work_ / "iodd"), "a file where the folder should be");
}

TEST_F(CopyToMemberPath, FoldersMadeForACopyThatFailsAreRemovedAgain) {
  fs::create_directory(work_ / "a");
  // Written and opened before the limit applies, since the 1000 bytes of the source would
  // themselves run into a limit of 100.
  const tavrin::SharedFile xml = source(std::string(1000, 'x'));
  masters::MemberPathCopy result;
  {
    // Writes past 100 bytes fail as on a full disk, after the folders were made.
    testing_support::ScopedFileSizeLimit limit(100);
    result = masters::copy_to_member_path(*xml, "a/b/c/IODD.xml");
  }
  // The limit ended with the block above, so the checks run without it.
  EXPECT_EQ(result.failure, ExtractFailure::CannotWrite);
  EXPECT_EQ(result.reason, "cannot write a/b/c/IODD.xml: File too large");
  // Of a/b/c, the copy made "b" and "c", and both are gone. "a" was there before, so it is not the
  // copy's to remove, even though it is empty.
  EXPECT_EQ(work_dir_entries(), std::set<std::string>{"a"}) << "the folder that was there stays, alone";
}

// A child process that makes a partial file of `name` in the folder `dir`
// as a copy does, reports its name, and waits to be killed: killed at once,
// it is a copy that crashed mid-write; left alive, one still writing.
class PartialHolder {
 public:
  // Returns once the child has written its half file and closed its end of the pipe, so partial()
  // needs no waiting. If the pipe, the fork or the child fails, the name stays empty, which the
  // test has to check before it relies on the file.
  PartialHolder(const fs::path& dir, const std::string& name) {
    int ends[2];
    if (::pipe(ends) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ends[0]);
      // The child may not leave this branch by return or exception, or a second process would run
      // on through the rest of the tests. That is why all its failures end in _exit.
      try {
        const tavrin::UniqueFd folder(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        // The pattern is a dot, the final name, ".part-", the process id and a dash: process 4711
        // would use ".IODD.xml.part-4711-". The id is the child's own, so two holders in one
        // folder do not share a prefix.
        const std::string prefix = "." + name + ".part-" + std::to_string(::getpid()) + "-";
        tavrin::AtomicFile partial(folder.get(), name, {prefix, ""});
        partial.write_all("<half");
        const std::string& made = partial.temp_name();
        if (::write(ends[1], made.data(), made.size()) != static_cast<ssize_t>(made.size())) ::_exit(1);
        ::close(ends[1]);
        // pause returns after a handled signal, hence the loop. `partial` must not go out of scope
        // here, as the file has to stay half-written.
        for (;;) ::pause();
      } catch (...) {
        ::_exit(1);
      }
    }
    ::close(ends[1]);
    char buffer[256];
    // Reads until the pipe reports its end, which needs every write end closed. The parent
    // therefore closes its own copy first, or this loop would wait forever.
    for (ssize_t got; (got = ::read(ends[0], buffer, sizeof buffer)) > 0;) partial_.append(buffer, got);
    ::close(ends[0]);
  }
  ~PartialHolder() { kill(); }
  // A copy would hold the same process id, and both destructors would try to end that process.
  PartialHolder(const PartialHolder&) = delete;
  PartialHolder& operator=(const PartialHolder&) = delete;

  // Ends the process without its cleanup: the file stays, held by nobody.
  void kill() {
    // Makes a second call harmless, such as the destructor's after an explicit kill. It also
    // matters because kill() takes 0 and -1 as whole groups of processes and not as one.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    // waitpid has returned by now, so the process is gone and its descriptors are closed. A copy
    // started after this call finds the file without a holder.
    pid_ = -1;
  }
  const std::string& partial() const { return partial_; }

 private:
  pid_t pid_ = -1;
  std::string partial_;
};

TEST_F(CopyToMemberPath, PartialFilesOfKilledCopiesAreSweptAndALiveCopysStays) {
  fs::create_directories(work_ / "iodd");
  PartialHolder killed(work_ / "iodd", "IODD.xml");
  PartialHolder writing(work_ / "iodd", "IODD.xml");
  // An empty name means that the holder did not start. The path checked further down would then be
  // the folder itself, which exists, and the test would prove nothing.
  ASSERT_FALSE(killed.partial().empty());
  ASSERT_FALSE(writing.partial().empty());
  killed.kill();
  // Named like a partial file but a link: neither it nor what it points at is touched.
  write_file(outside_ / "kept.xml", "<precious/>");
  const std::string link = ".IODD.xml.part-1-1234567890123456";
  fs::create_symlink(outside_ / "kept.xml", work_ / "iodd" / link);
  // The file has outlived its process. If it is missing after the copy, the copy removed it.
  ASSERT_TRUE(fs::exists(work_ / "iodd" / killed.partial()));

  const masters::MemberPathCopy result = copy("iodd/IODD.xml", "<whole/>");

  ASSERT_TRUE(result.written()) << result.reason;
  EXPECT_EQ(read_file(work_ / "iodd/IODD.xml"), "<whole/>");
  // Both holders used the same file name and folder, so the one difference between the file that
  // goes and the file that stays is whether its process still runs.
  EXPECT_EQ(work_dir_entries(),
            (std::set<std::string>{"iodd", "iodd/IODD.xml", "iodd/" + writing.partial(), "iodd/" + link}))
      << "only the killed copy's partial file went";
  EXPECT_EQ(read_file(outside_ / "kept.xml"), "<precious/>");
}

// --- A member path of many levels: a/a/a/.../IODD.xml.

std::string levels_deep(int levels) {
  // Two bytes per level and eight for the file name: levels_deep(2) is "a/a/IODD.xml", 12 bytes
  // long.
  std::string path;
  for (int i = 0; i < levels; ++i) path += "a/";
  return path + "IODD.xml";
}

// Under a limit of 32 open descriptors, a path of 100 folders: a walk that
// held one descriptor per level would run out half-way. In a child, as the
// limit is the whole process's.
TEST_F(CopyToMemberPath, AHundredLevelsDeepPathIsWalkedWithinAFewDescriptors) {
  const std::string member = levels_deep(100);
  // Opened before the fork, so the child inherits the descriptor and needs none of its few for
  // opening the source.
  const tavrin::SharedFile xml = source("<deep/>");
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child ends with _exit, which runs no destructors, so it does not delete the temporary
  // folder that the parent still needs. Its exit status is all it reports.
  if (child == 0) {
    const rlimit few{32, 32};
    ::setrlimit(RLIMIT_NOFILE, &few);
    ::_exit(masters::copy_to_member_path(*xml, member).written() ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // WEXITSTATUS means something only after a normal exit, so a child killed by a signal is told
  // apart first.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the copy ran out of descriptors";
  EXPECT_EQ(read_file(work_ / member), "<deep/>");
}

TEST_F(CopyToMemberPath, EveryFolderMadeOnADeepPathIsRemovedWhenTheCopyFails) {
  const tavrin::SharedFile xml = source(std::string(1000, 'x'));
  masters::MemberPathCopy result;
  {
    testing_support::ScopedFileSizeLimit limit(100);
    result = masters::copy_to_member_path(*xml, levels_deep(100));
  }
  EXPECT_EQ(result.failure, ExtractFailure::CannotWrite);
  // Even the topmost "a" is gone, because this time no part of the path existed before the copy.
  EXPECT_EQ(work_dir_entries(), std::set<std::string>{});
}

TEST_F(CopyToMemberPath, APathLongerThan4096BytesIsRefusedBeforeAnyFolderIsMade) {
  const std::string member = levels_deep(2045);  // 4098 bytes
  // Guards the arithmetic: 2 * 2045 + 8 is 4098, while 2044 levels would give exactly 4096, which
  // is not longer than the limit.
  ASSERT_GT(member.size(), 4096u);
  const masters::MemberPathCopy result = copy(member, "<deep/>");
  EXPECT_EQ(result.failure, ExtractFailure::CannotWrite);
  EXPECT_EQ(result.reason, "its path is longer than 4096 bytes");
  // A check made during the walk would have left folders behind or had to remove them; the reason
  // names the length and no folder.
  EXPECT_EQ(work_dir_entries(), std::set<std::string>{});
}

}  // namespace
