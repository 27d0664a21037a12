#include "repository/pending_archive.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <stdexcept>
#include <string>

#include "support/file_size_limit.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using repository::PendingArchive;
using testing_support::read_file;
using testing_support::write_file;

class PendingArchiveTest : public ::testing::Test {
 protected:
  std::set<std::string> entries() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.path())) names.insert(entry.path().filename().string());
    return names;
  }
  std::string target() const { return (dir / "iodd_file_X.zip").string(); }

  testing_support::TempDir dir;
};

TEST_F(PendingArchiveTest, ReplacesTheTargetOnlyAtCommit) {
  write_file(target(), "old archive");
  PendingArchive archive(target());
  ASSERT_TRUE(archive.append("new ", 4));
  ASSERT_TRUE(archive.append("archive", 7));
  EXPECT_EQ(read_file(target()), "old archive");
  EXPECT_EQ(entries().size(), 2u) << "the bytes wait in a temporary file beside the target";

  archive.commit();
  EXPECT_EQ(read_file(target()), "new archive");
  EXPECT_EQ(entries(), std::set<std::string>{"iodd_file_X.zip"});
}

TEST_F(PendingArchiveTest, CommitWithoutBytesStoresAnEmptyFile) {
  write_file(target(), "old archive");
  PendingArchive archive(target());
  archive.commit();
  EXPECT_EQ(read_file(target()), "");
  EXPECT_EQ(entries(), std::set<std::string>{"iodd_file_X.zip"});
}

TEST_F(PendingArchiveTest, AbandonedArchiveLeavesTheOldOneAndNoTemporaryFile) {
  write_file(target(), "old archive");
  {
    PendingArchive archive(target());
    ASSERT_TRUE(archive.append("partial", 7));
  }
  EXPECT_EQ(read_file(target()), "old archive");
  EXPECT_EQ(entries(), std::set<std::string>{"iodd_file_X.zip"});
}

TEST_F(PendingArchiveTest, TargetThatCannotBeReplacedFailsCommitAndCleansUp) {
  fs::create_directory(target());
  PendingArchive archive(target());
  ASSERT_TRUE(archive.append("bytes", 5));
  EXPECT_THROW(archive.commit(), std::runtime_error);
  EXPECT_TRUE(fs::is_directory(target()));
  EXPECT_EQ(entries(), std::set<std::string>{"iodd_file_X.zip"});
}

TEST_F(PendingArchiveTest, FullDiskFailsTheWriteKeepsTheOldArchiveAndCleansUp) {
  write_file(target(), "old archive");
  PendingArchive archive(target());
  const std::string chunk(64 * 1024, 'z');
  {
    testing_support::ScopedFileSizeLimit limit(100 * 1024);
    EXPECT_TRUE(archive.append(chunk.data(), chunk.size()));
    EXPECT_FALSE(archive.append(chunk.data(), chunk.size()));
  }
  EXPECT_NE(archive.error().find("iodd_file_X.zip"), std::string::npos) << archive.error();
  EXPECT_NE(archive.error().find("File too large"), std::string::npos) << archive.error();
  EXPECT_FALSE(archive.append("x", 1)) << "a failed archive takes no more bytes";
  EXPECT_EQ(entries(), std::set<std::string>{"iodd_file_X.zip"});
  EXPECT_THROW(archive.commit(), std::runtime_error);
  EXPECT_EQ(read_file(target()), "old archive");
}

}  // namespace
