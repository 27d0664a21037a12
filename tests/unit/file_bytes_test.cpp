/*
 * Exercises the two ways of looking at a file that may not be there: reading it whole, and
 * checking it without returning its bytes. Both keep "nothing there" apart from "there but
 * unreadable": the reader returns nullopt for the first and throws for the second, while the check
 * returns a state and, for the second, a cause. Named pipes matter to both, since an ordinary open
 * for reading would wait for a writer.
 */
#include "core/file_bytes.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

#include "support/temp_dir.h"

namespace {

using tavrin::read_file_if_exists;
using testing_support::TempDir;
using testing_support::write_file;

TEST(ReadFileIfExists, ReturnsEveryByte) {
  TempDir dir;
  // The length is given because the text holds a NUL, at which a plain literal would be cut to 4
  // bytes.
  std::string bytes("PK\x03\x04\0\xFF", 6);
  // 7 and 256 share no factor, so the low byte runs through all 256 values.
  for (int i = 0; i < 100000; ++i) bytes += static_cast<char>(i * 7);  // spans several reads
  write_file(dir / "a.zip", bytes);
  EXPECT_EQ(read_file_if_exists((dir / "a.zip").string()), bytes);
  write_file(dir / "empty.zip", "");
  // An empty file gives an empty string, which is not the same as nullopt.
  EXPECT_EQ(read_file_if_exists((dir / "empty.zip").string()), std::string());
}

TEST(ReadFileIfExists, NothingAtThePathIsMissing) {
  TempDir dir;
  write_file(dir / "plain", "x");
  EXPECT_EQ(read_file_if_exists((dir / "absent.zip").string()), std::nullopt);
  EXPECT_EQ(read_file_if_exists((dir / "absent" / "a.zip").string()), std::nullopt);
  // A path through a regular file cannot hold a file either.
  EXPECT_EQ(read_file_if_exists((dir / "plain" / "a.zip").string()), std::nullopt);
  // The link itself exists, but its target does not, and that counts as missing.
  std::filesystem::create_symlink(dir / "nowhere", dir / "dangling.zip");
  EXPECT_EQ(read_file_if_exists((dir / "dangling.zip").string()), std::nullopt);
}

TEST(ReadFileIfExists, SomethingUnreadableThrows) {
  TempDir dir;
  // A folder is something at the path, so nullopt would be the wrong answer.
  std::filesystem::create_directory(dir / "folder.zip");
  EXPECT_THROW(read_file_if_exists((dir / "folder.zip").string()), std::system_error);
}

TEST(ReadFileIfExists, AFileWithoutReadPermissionThrows) {
  TempDir dir;
  write_file(dir / "locked.zip", "PK");
  std::filesystem::permissions(dir / "locked.zip", std::filesystem::perms::none);
  // Permission bits do not stop root, for whom the read would succeed and the expectation fail.
  if (access((dir / "locked.zip").c_str(), R_OK) == 0)
    GTEST_SKIP() << "this user reads files regardless of permissions";
  EXPECT_THROW(read_file_if_exists((dir / "locked.zip").string()), std::system_error);
}

}  // namespace

TEST(ReadFileIfExists, ANamedPipeIsRefusedInsteadOfBlocking) {
  testing_support::TempDir dir;
  const auto pipe_path = dir / "iodd_file_pipe.zip";
  ASSERT_EQ(mkfifo(pipe_path.c_str(), 0600), 0);
  // Without the check this would wait for a writer that never comes.
  EXPECT_THROW(tavrin::read_file_if_exists(pipe_path.string()), std::system_error);
}

// --- check_readable_file: what the uploads look at before they send an archive.

namespace {

using tavrin::check_readable_file;
using tavrin::FileCheck;

TEST(CheckReadableFile, ARegularFileIsReadableEvenWhenEmpty) {
  TempDir dir;
  write_file(dir / "a.zip", "PK");
  write_file(dir / "empty.zip", "");
  for (const char* name : {"a.zip", "empty.zip"}) {
    const FileCheck check = check_readable_file((dir / name).string());
    EXPECT_EQ(check.state, FileCheck::State::Readable) << name;
    // The cause is filled in only for the Unreadable state; here and for Missing it stays empty.
    EXPECT_EQ(check.problem, "") << name;
  }
}

TEST(CheckReadableFile, NothingAtThePathIsMissing) {
  TempDir dir;
  write_file(dir / "plain", "x");
  std::filesystem::create_symlink(dir / "nowhere", dir / "dangling.zip");
  for (const auto& path :
       {dir / "absent.zip", dir / "absent" / "a.zip", dir / "plain" / "a.zip", dir / "dangling.zip"}) {
    const FileCheck check = check_readable_file(path.string());
    EXPECT_EQ(check.state, FileCheck::State::Missing) << path;
    EXPECT_EQ(check.problem, "") << path;
  }
}

TEST(CheckReadableFile, SomethingThatIsNoFileIsUnreadableWithItsCause) {
  TempDir dir;
  std::filesystem::create_directory(dir / "folder.zip");
  ASSERT_EQ(mkfifo((dir / "pipe.zip").c_str(), 0600), 0);
  // The pipe has no writer: a check that opened it for reading the usual
  // way would hang here.
  const FileCheck folder = check_readable_file((dir / "folder.zip").string());
  EXPECT_EQ(folder.state, FileCheck::State::Unreadable);
  // This is the system's own text for EISDIR, while the pipe below gets a text of the program's.
  EXPECT_EQ(folder.problem, "Is a directory");
  const FileCheck pipe = check_readable_file((dir / "pipe.zip").string());
  EXPECT_EQ(pipe.state, FileCheck::State::Unreadable);
  EXPECT_EQ(pipe.problem, "not a regular file (a named pipe)");
}

TEST(CheckReadableFile, AFileWithoutReadPermissionIsUnreadable) {
  TempDir dir;
  write_file(dir / "locked.zip", "PK");
  std::filesystem::permissions(dir / "locked.zip", std::filesystem::perms::none);
  const auto check_as_this_user = [&] { return check_readable_file((dir / "locked.zip").string()); };
  if (access((dir / "locked.zip").c_str(), R_OK) != 0) {
    const FileCheck check = check_as_this_user();
    EXPECT_EQ(check.state, FileCheck::State::Unreadable);
    EXPECT_EQ(check.problem, "Permission denied");
    return;
  }
  // Root reads everything: look as an ordinary user, in a child process.
  std::filesystem::permissions(dir.path(), std::filesystem::perms::all);
  // A process that gives up root this way cannot take it back, so a child does it and the test
  // program keeps its rights.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The group goes first, because after setuid the process may no longer change it. Exit code 2
    // means the switch failed, which the parent turns into a skip.
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
    const FileCheck check = check_as_this_user();
    // _exit runs no destructors, so the child does not delete the folder the parent still uses. 0
    // means the expected result, 1 any other.
    _exit(check.state == FileCheck::State::Unreadable && check.problem == "Permission denied" ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // A child ended by a signal has no exit code to read.
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 2) GTEST_SKIP() << "cannot become an ordinary user here";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "an ordinary user must get \"Permission denied\"";
}

}  // namespace
