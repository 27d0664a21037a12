#include "core/file_bytes.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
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
  std::string bytes("PK\x03\x04\0\xFF", 6);
  for (int i = 0; i < 100000; ++i) bytes += static_cast<char>(i * 7);  // spans several reads
  write_file(dir / "a.zip", bytes);
  EXPECT_EQ(read_file_if_exists((dir / "a.zip").string()), bytes);
  write_file(dir / "empty.zip", "");
  EXPECT_EQ(read_file_if_exists((dir / "empty.zip").string()), std::string());
}

TEST(ReadFileIfExists, NothingAtThePathIsMissing) {
  TempDir dir;
  write_file(dir / "plain", "x");
  EXPECT_EQ(read_file_if_exists((dir / "absent.zip").string()), std::nullopt);
  EXPECT_EQ(read_file_if_exists((dir / "absent" / "a.zip").string()), std::nullopt);
  // A path through a regular file cannot hold a file either.
  EXPECT_EQ(read_file_if_exists((dir / "plain" / "a.zip").string()), std::nullopt);
  std::filesystem::create_symlink(dir / "nowhere", dir / "dangling.zip");
  EXPECT_EQ(read_file_if_exists((dir / "dangling.zip").string()), std::nullopt);
}

TEST(ReadFileIfExists, SomethingUnreadableThrows) {
  TempDir dir;
  std::filesystem::create_directory(dir / "folder.zip");
  EXPECT_THROW(read_file_if_exists((dir / "folder.zip").string()), std::system_error);
}

TEST(ReadFileIfExists, AFileWithoutReadPermissionThrows) {
  TempDir dir;
  write_file(dir / "locked.zip", "PK");
  std::filesystem::permissions(dir / "locked.zip", std::filesystem::perms::none);
  if (access((dir / "locked.zip").c_str(), R_OK) == 0) GTEST_SKIP() << "this user reads files regardless of permissions";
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
