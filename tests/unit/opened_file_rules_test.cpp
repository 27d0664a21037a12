// What OpenedFile opens under each link policy and size limit, and that a
// refusal says why in the words its callers show.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "core/opened_file.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using tavrin::FileCheck;
using tavrin::Links;
using testing_support::write_file;

struct LinkCase {
  const char* name;
  const char* path;  // below the test's folder
  // The policy under test. The cases put a link either in the last component (real/link) or in a
  // folder on the way (linked/file), which is where RefuseLast and RefuseAny differ.
  Links links;
  FileCheck::State expected;
};

class OpenedFileRules : public ::testing::TestWithParam<LinkCase> {
 protected:
  void SetUp() override {
    fs::create_directories(dir / "real");
    write_file(dir / "real" / "file", "bytes");
    // Both link targets are relative and are resolved from the folder the link is in, so real/link
    // leads to real/file and linked/file leads there too.
    fs::create_symlink("file", dir / "real" / "link");
    fs::create_directory_symlink("real", dir / "linked");
  }
  testing_support::TempDir dir;
};

TEST_P(OpenedFileRules, OpensOrRefusesAsThePolicySays) {
  const LinkCase& c = GetParam();
  // An object comes back for refused and missing files too, so check() can be asked in every case.
  const auto opened = tavrin::OpenedFile::open((dir / c.path).string(), {c.links});
  EXPECT_EQ(opened->check().state, c.expected) << opened->check().problem;
  EXPECT_EQ(opened->is_open(), c.expected == FileCheck::State::Readable);
  if (opened->is_open()) {
    // The length of "bytes". Through real/link this is the target's size; the link's own text,
    // "file", has 4 bytes.
    EXPECT_EQ(opened->size(), 5u);
  }
  if (c.expected == FileCheck::State::Unreadable) {
    EXPECT_FALSE(opened->check().problem.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Links, OpenedFileRules,
    ::testing::Values(LinkCase{"PlainFollow", "real/file", Links::Follow, FileCheck::State::Readable},
                      LinkCase{"PlainRefuseAny", "real/file", Links::RefuseAny, FileCheck::State::Readable},
                      LinkCase{"LastLinkFollowed", "real/link", Links::Follow, FileCheck::State::Readable},
                      LinkCase{"LastLinkRefused", "real/link", Links::RefuseLast, FileCheck::State::Unreadable},
                      LinkCase{"LastLinkRefusedByAny", "real/link", Links::RefuseAny, FileCheck::State::Unreadable},
                      LinkCase{"FolderLinkFollowed", "linked/file", Links::Follow, FileCheck::State::Readable},
                      LinkCase{"FolderLinkAllowedByLast", "linked/file", Links::RefuseLast, FileCheck::State::Readable},
                      LinkCase{"FolderLinkRefusedByAny", "linked/file", Links::RefuseAny, FileCheck::State::Unreadable},
                      LinkCase{"MissingFolderByAny", "absent/file", Links::RefuseAny, FileCheck::State::Missing},
                      LinkCase{"MissingFileByAny", "real/absent", Links::RefuseAny, FileCheck::State::Missing}),
    [](const auto& info) { return std::string(info.param.name); });

// A bare name is read from the working directory: the walk has no folder of
// its own to start from there.
TEST(OpenedFileRulesInTheWorkingDirectory, ABareNameOpensWhateverThePolicy) {
  testing_support::TempDir dir;
  write_file(dir / "x.zip", "bytes");
  // The working directory belongs to the whole process, so it is saved here and put back before
  // `dir` is destroyed. The loop uses EXPECT and not ASSERT, as an early return would skip that
  // step.
  const fs::path before = fs::current_path();
  fs::current_path(dir.path());
  for (const Links links : {Links::Follow, Links::RefuseLast, Links::RefuseAny}) {
    for (const char* name : {"x.zip", "./x.zip"}) {
      const auto opened = tavrin::OpenedFile::open(name, {links});
      EXPECT_TRUE(opened->is_open()) << name << ": " << opened->check().problem;
    }
  }
  fs::current_path(before);
}

TEST(OpenedFileLimits, AFileOverTheLimitIsRefusedAndOneAtItOpens) {
  testing_support::TempDir dir;
  write_file(dir / "five", "12345");
  // The limit is inclusive: 5 bytes open under a limit of 5, while a limit of 4 gives TooLarge, a
  // state apart from Unreadable.
  EXPECT_TRUE(tavrin::OpenedFile::open((dir / "five").string(), {Links::Follow, 5})->is_open());
  const auto refused = tavrin::OpenedFile::open((dir / "five").string(), {Links::Follow, 4});
  EXPECT_FALSE(refused->is_open());
  EXPECT_EQ(refused->check().state, FileCheck::State::TooLarge);
}

TEST(OpenedFileLimits, OpenAtReadsANameInAnOpenFolderAndNamesItByThePathGiven) {
  testing_support::TempDir dir;
  write_file(dir / "lock", "{}");
  const tavrin::UniqueFd folder(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // "lock" is looked up in the folder behind the descriptor. The last argument is just the path to
  // report, and no folder "shown" has to exist.
  const auto opened = tavrin::OpenedFile::open_at(folder.get(), "lock", "shown/lock");
  ASSERT_TRUE(opened->is_open());
  EXPECT_EQ(opened->path(), "shown/lock");
  // Readable with blocking reads again, although the open did not wait.
  EXPECT_EQ(::fcntl(opened->fd(), F_GETFL) & O_NONBLOCK, 0);
}

TEST(OpenWithoutBlocking, APipeWithoutAWriterOpensAtOnce) {
  testing_support::TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  // A plain read-only open of a pipe waits for a writer. None comes here, so a blocking open would
  // hang the test instead of failing it.
  const tavrin::UniqueFd pipe = tavrin::open_without_blocking(AT_FDCWD, (dir / "pipe").string());
  EXPECT_TRUE(pipe.is_open());
  // The pipe can be opened, as the lines above show, so this refusal is about the kind of file.
  // RefuseAny is used to take the path walk through the same case.
  const auto refused = tavrin::OpenedFile::open((dir / "pipe").string(), {Links::RefuseAny});
  EXPECT_EQ(refused->check().problem, "not a regular file (a named pipe)");
}

}  // namespace
