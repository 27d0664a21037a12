// The one way this program replaces a file: a hidden, locked temporary file
// renamed over the target, and a sweep that removes only what nobody holds.

#include "core/atomic_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>

#include "support/file_size_limit.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::write_file;

constexpr tavrin::TempName kPattern{".test-", ".tmp"};

class AtomicFileTest : public ::testing::Test {
 protected:
  std::set<std::string> entries() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.path())) names.insert(entry.path().filename().string());
    return names;
  }

  testing_support::TempDir dir;
  // Declared after dir, whose path it opens, and therefore closed before the folder is removed.
  tavrin::UniqueFd folder{::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
};

TEST_F(AtomicFileTest, TheTargetChangesOnlyAtCommitAndThenHoldsEveryByte) {
  write_file(dir / "target", "old");
  // 196615 bytes: three blocks of 64 KiB and 7 more, so a write that loses a short tail shows up.
  const std::string bytes(3 * 64 * 1024 + 7, 'n');
  {
    tavrin::AtomicFile file(folder.get(), "target", kPattern);
    EXPECT_TRUE(tavrin::is_temp_name(file.temp_name(), kPattern)) << file.temp_name();
    file.write_all(bytes);
    EXPECT_EQ(read_file(dir / "target"), "old");
    // The temporary file lies beside the target, which keeps the later rename within one file
    // system.
    EXPECT_EQ(entries(), (std::set<std::string>{"target", file.temp_name()}));
    file.commit();
  }
  EXPECT_EQ(read_file(dir / "target"), bytes);
  EXPECT_EQ(entries(), std::set<std::string>{"target"});
}

TEST_F(AtomicFileTest, AFileNotCommittedLeavesNothingAndTheOldTargetAsItWas) {
  write_file(dir / "target", "old");
  {
    tavrin::AtomicFile file(folder.get(), "target", kPattern);
    // The block ends without a commit, so the destructor has to remove the temporary file.
    file.write_all("half of it");
  }
  EXPECT_EQ(entries(), std::set<std::string>{"target"});
  EXPECT_EQ(read_file(dir / "target"), "old");
}

TEST_F(AtomicFileTest, EachFailingStepSaysWhichItWasAndLeavesNoTemporaryFile) {
  write_file(dir / "target", "old");
  {
    tavrin::AtomicFile file(folder.get(), "target", kPattern);
    // Made after the file, so it is lifted again before the file's own cleanup runs. Appending 8
    // bytes against a limit of 4 returns the error number instead of throwing.
    const testing_support::ScopedFileSizeLimit disk_full(4);
    EXPECT_EQ(file.append("too long", 8), EFBIG);
  }
  {
    // A plain file cannot be renamed over a directory, so creating and writing succeed and only
    // the commit fails.
    fs::create_directories(dir / "folder" / "inside");
    tavrin::AtomicFile file(folder.get(), "folder", kPattern);
    file.write_all("x");
    try {
      file.commit();
      ADD_FAILURE() << "a file renamed over a folder that holds something";
    } catch (const tavrin::AtomicFileError& error) {
      EXPECT_EQ(error.step(), tavrin::AtomicFileError::Step::Rename);
    }
  }
  try {
    // The descriptor is valid but names a plain file, so the constructor itself throws and no
    // object is left to clean up.
    const tavrin::UniqueFd not_a_folder(::open((dir / "target").c_str(), O_RDONLY | O_CLOEXEC));
    tavrin::AtomicFile file(not_a_folder.get(), "target", kPattern);
    ADD_FAILURE() << "a temporary file made inside a file";
  } catch (const tavrin::AtomicFileError& error) {
    EXPECT_EQ(error.step(), tavrin::AtomicFileError::Step::Create);
    EXPECT_EQ(error.code().value(), ENOTDIR);
  }
  // Looked at after all three failures, so a temporary file left by any of them would appear here.
  EXPECT_EQ(entries(), (std::set<std::string>{"target", "folder"}));
  EXPECT_EQ(read_file(dir / "target"), "old");
}

TEST_F(AtomicFileTest, TheReadingDescriptorKeepsTheseBytesWhateverTakesTheNamesLater) {
  tavrin::AtomicFile file(folder.get(), "target", kPattern);
  file.write_all("mine");
  const tavrin::UniqueFd reader = file.open_for_reading();
  // Someone replaces the temporary name itself.
  write_file(dir / "elsewhere", "theirs");
  // The rename gives the name to another file, while the open descriptor still refers to the first
  // one.
  fs::rename(dir / "elsewhere", dir / file.temp_name());
  // Zero-filled and longer than the 4 bytes read, so the text ends in a NUL.
  char bytes[16] = {};
  EXPECT_EQ(::pread(reader.get(), bytes, sizeof bytes, 0), 4);
  EXPECT_EQ(std::string(bytes), "mine");
}

// The sweep removes a temporary file only when no process holds it: one
// killed outright, never one still written here, and nothing that merely
// has the name (a link, a pipe, a folder).
TEST_F(AtomicFileTest, TheSweepTakesOnlyWhatNobodyHolds) {
  write_file(dir / "outside", "keep");
  fs::create_symlink(dir / "outside", dir / ".test-link.tmp");
  ASSERT_EQ(::mkfifo((dir / ".test-pipe.tmp").c_str(), 0600), 0);
  fs::create_directory(dir / ".test-folder.tmp");
  write_file(dir / ".test-0000.tmp", "left without a lock");
  write_file(dir / ".other-0000.tmp", "another pattern");

  // The child sends its file's name through this pipe, so the parent sweeps only after that file
  // exists.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Created after the fork, so the parent has no descriptor of it and the child alone holds it.
    tavrin::AtomicFile killed(folder.get(), "killed", kPattern);
    (void)!::write(ready[1], killed.temp_name().data(), killed.temp_name().size());
    ::pause();
    ::_exit(0);
  }
  char name[64] = {};
  ASSERT_GT(::read(ready[0], name, sizeof name - 1), 0);
  const std::string killed_name = name;
  ::close(ready[0]);
  ::close(ready[1]);

  tavrin::AtomicFile live(folder.get(), "live", kPattern);
  // The one removed is .test-0000.tmp; the others either fail the pattern, are not plain files or
  // are held.
  EXPECT_EQ(tavrin::sweep_unheld_temporaries(folder.get(), kPattern), 1u) << "only the unlocked plain file";
  EXPECT_TRUE(fs::exists(dir / killed_name)) << "the child still holds its file";

  ::kill(child, SIGKILL);
  int status = 0;
  // kill only sends the signal; the hold is surely gone once the child has been waited for.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // SIGKILL runs no destructor, so the child's file is still there for this sweep to count.
  EXPECT_EQ(tavrin::sweep_unheld_temporaries(folder.get(), kPattern), 1u);
  EXPECT_EQ(entries(), (std::set<std::string>{"outside", ".test-link.tmp", ".test-pipe.tmp", ".test-folder.tmp",
                                              ".other-0000.tmp", live.temp_name()}));
  EXPECT_EQ(read_file(dir / "outside"), "keep");
}

}  // namespace
