/*
 * Runs PendingArchive against a real directory, together with the sweep that deletes temporary
 * files nobody holds locked. Bytes passed to append() gather in a file whose name starts with
 * `.iodd_download-`; commit() makes them the target's content, and an archive destroyed without a
 * commit has to leave the old target alone. The checks therefore mostly pair the target's content
 * with the list of names in the directory. Later tests add flock(), which separates a running
 * download from a dead one, first inside one process and then across a fork.
 */
#include "repository/pending_archive.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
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
  // Dot files are listed too, so a leftover temporary file breaks an exact comparison; the set
  // makes directory order irrelevant.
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

TEST_F(PendingArchiveTest, OpenedBytesStayReadableAfterTheCommitAndAnotherFileTakingTheName) {
  PendingArchive archive(target());
  ASSERT_TRUE(archive.append("new ", 4));
  ASSERT_TRUE(archive.append("archive", 7));
  const tavrin::SharedFile file = archive.open_for_reading();
  ASSERT_TRUE(file && file->is_open());
  EXPECT_EQ(archive.size(), 11u);
  EXPECT_EQ(archive.sha256(), "ad91a108cf009c7f0a19cdca877fb489735ec99b0e9bda04b0d05dccc5f1237a");
  EXPECT_FALSE(archive.append("more", 4)) << "the bytes are settled once opened";

  archive.commit();
  // Renaming over the target drops the committed file's last name, yet the open descriptor still
  // refers to it: the read below must give its 11 bytes, not the 15 of "another archive".
  write_file(dir / "other", "another archive");
  fs::rename(dir / "other", target());

  char bytes[32] = {};
  // At most 11 of the 32 zeroed bytes are filled, which leaves the terminator that the std::string
  // below relies on.
  EXPECT_EQ(::pread(file->fd(), bytes, sizeof bytes, 0), 11);
  EXPECT_EQ(std::string(bytes), "new archive");
  EXPECT_EQ(::fcntl(file->fd(), F_GETFL) & O_ACCMODE, O_RDONLY);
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
    // The inner scope destroys the archive uncommitted before the directory is checked.
    PendingArchive archive(target());
    ASSERT_TRUE(archive.append("partial", 7));
  }
  EXPECT_EQ(read_file(target()), "old archive");
  EXPECT_EQ(entries(), std::set<std::string>{"iodd_file_X.zip"});
}

TEST_F(PendingArchiveTest, TargetThatCannotBeReplacedFailsCommitAndCleansUp) {
  // A regular file cannot be renamed onto a directory, which makes commit() fail even for a
  // privileged user.
  fs::create_directory(target());
  PendingArchive archive(target());
  ASSERT_TRUE(archive.append("bytes", 5));
  EXPECT_THROW(archive.commit(), std::runtime_error);
  EXPECT_TRUE(fs::is_directory(target()));
  // The archive is still alive here, so the failed commit itself must have removed the temporary
  // file, not the destructor.
  EXPECT_EQ(entries(), std::set<std::string>{"iodd_file_X.zip"});
}

TEST_F(PendingArchiveTest, FullDiskFailsTheWriteKeepsTheOldArchiveAndCleansUp) {
  write_file(target(), "old archive");
  PendingArchive archive(target());
  const std::string chunk(64 * 1024, 'z');
  {
    // The first 64 KiB chunk fits under 100 KiB; the second would bring the file to 128 KiB and
    // fails with EFBIG, whose text is "File too large".
    testing_support::ScopedFileSizeLimit limit(100 * 1024);
    EXPECT_TRUE(archive.append(chunk.data(), chunk.size()));
    EXPECT_FALSE(archive.append(chunk.data(), chunk.size()));
  }
  EXPECT_EQ(archive.error(), "cannot write " + target() + ": File too large");
  // One byte is refused although the limit's scope has ended: the failure is remembered by the
  // archive.
  EXPECT_FALSE(archive.append("x", 1)) << "a failed archive takes no more bytes";
  EXPECT_EQ(entries(), std::set<std::string>{"iodd_file_X.zip"});
  EXPECT_THROW(archive.commit(), std::runtime_error);
  EXPECT_EQ(read_file(target()), "old archive");
}

// --- Temporary files left behind by a download that never ended.

// The one temporary file in the directory besides `except`.
std::string only_temporary(const std::set<std::string>& names, const std::set<std::string>& except = {}) {
  std::string found;
  for (const auto& name : names) {
    // rfind() with position 0 can match only at the start, so this is a prefix test.
    if (name.rfind(".iodd_download-", 0) == 0 && except.count(name) == 0) {
      EXPECT_EQ(found, "") << "more than one temporary file";
      found = name;
    }
  }
  return found;
}

// Whether somebody holds the lock of the file: tried through a second open
// file description, as another download or another process would.
bool held_by_a_download(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // A lock taken here by success is dropped by the close below. errno is read before close() can
  // change it.
  const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);
  return held;
}

TEST_F(PendingArchiveTest, TheTemporaryFileIsLockedWhileItIsWritten) {
  PendingArchive archive(target());
  ASSERT_TRUE(archive.append("bytes", 5));
  const std::string temporary = only_temporary(entries());
  // An empty name would make the path below the directory itself, and the lock check would pass or
  // fail for the wrong file.
  ASSERT_NE(temporary, "");
  EXPECT_TRUE(held_by_a_download(dir / temporary));
  archive.commit();
  EXPECT_FALSE(held_by_a_download(target())) << "the lock goes with the commit";
}

TEST_F(PendingArchiveTest, SweepRemovesOnlyTemporaryFilesThatNobodyHolds) {
  write_file(dir / ".iodd_download-0badc0de0badc0de.part", "left by a killed download");
  write_file(dir / ".iodd_download-1111222233334444.part", "being written right now");
  write_file(dir / ".iodd_download-notes.txt", "not a temporary file");
  write_file(dir / "iodd_file_A.zip", "an archive");
  // Lives beside the directory, so entries() never shows it and the test has to delete it at the
  // end.
  write_file(dir.path().parent_path() / (dir.path().filename().string() + "-outside"), "outside");
  fs::create_symlink(dir.path().parent_path() / (dir.path().filename().string() + "-outside"),
                     dir / ".iodd_download-link.part");
  // A running download holds its file through an open descriptor of its own.
  const int owner = ::open((dir / ".iodd_download-1111222233334444.part").c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(owner, 0);
  ASSERT_EQ(::flock(owner, LOCK_EX), 0);

  // Only the 0badc0de file counts: 1111 is locked, the notes lack `.part`, the zip lacks the
  // prefix, and the link is no regular file.
  EXPECT_EQ(repository::sweep_abandoned_downloads(dir.path().string()), 1u);
  EXPECT_EQ(entries(), (std::set<std::string>{".iodd_download-1111222233334444.part", ".iodd_download-notes.txt",
                                              "iodd_file_A.zip", ".iodd_download-link.part"}));

  ::close(owner);  // the download was killed after all
  EXPECT_EQ(repository::sweep_abandoned_downloads(dir.path().string()), 1u);
  EXPECT_EQ(entries(),
            (std::set<std::string>{".iodd_download-notes.txt", "iodd_file_A.zip", ".iodd_download-link.part"}));
  fs::remove(dir.path().parent_path() / (dir.path().filename().string() + "-outside"));
}

TEST_F(PendingArchiveTest, ADownloadSweepsAbandonedFilesButNotThoseOfDownloadsStillRunning) {
  write_file(dir / ".iodd_download-0badc0de0badc0de.part", "left by a killed download");
  PendingArchive running((dir / "iodd_file_Running.zip").string());
  ASSERT_TRUE(running.append("first", 5));
  // The abandoned file is excepted, so the result is the running archive's own file whether or not
  // the other is still there.
  const std::string running_temporary = only_temporary(entries(), {".iodd_download-0badc0de0badc0de.part"});

  PendingArchive next(target());
  ASSERT_TRUE(next.append("second", 6));
  const auto names = entries();
  EXPECT_EQ(names.count(".iodd_download-0badc0de0badc0de.part"), 0u) << "the abandoned file is swept";
  EXPECT_EQ(names.count(running_temporary), 1u) << "the running download keeps its file";

  // A deleted file would still take writes through its descriptor; the content read after the
  // commit is the stronger proof.
  ASSERT_TRUE(running.append(" and more", 9));
  running.commit();
  next.commit();
  EXPECT_EQ(read_file(dir / "iodd_file_Running.zip"), "first and more");
  EXPECT_EQ(read_file(target()), "second");
  EXPECT_EQ(entries(), (std::set<std::string>{"iodd_file_Running.zip", "iodd_file_X.zip"}));
}

TEST_F(PendingArchiveTest, ADownloadOfAnotherProcessKeepsItsFile) {
  const fs::path theirs = dir / ".iodd_download-0123456789abcdef.part";
  // `ready` tells the parent that the lock attempt is over; `finish` keeps the child, and with it
  // the lock, alive until the parent has swept once.
  int ready[2];
  int finish[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(finish), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Another Tavrin process, writing its download.
    const int fd = ::open(theirs.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    const bool locked = fd >= 0 && ::flock(fd, LOCK_EX) == 0;
    const char state = locked ? 'y' : 'n';
    (void)!::write(ready[1], &state, 1);
    char done = 0;
    (void)!::read(finish[0], &done, 1);
    ::_exit(0);
  }
  char state = 0;
  // Blocks until the child has reported, so the sweep cannot run ahead of the lock.
  ASSERT_EQ(::read(ready[0], &state, 1), 1);
  ASSERT_EQ(state, 'y');

  EXPECT_EQ(repository::sweep_abandoned_downloads(dir.path().string()), 0u);
  EXPECT_TRUE(fs::exists(theirs));

  (void)!::write(finish[1], "x", 1);
  int status = 0;
  // Once the child is reaped its descriptor is closed and the lock gone; sweeping without this
  // wait could still find the file held.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // Killed or ended without cleaning up: the file is abandoned now.
  EXPECT_EQ(repository::sweep_abandoned_downloads(dir.path().string()), 1u);
  EXPECT_FALSE(fs::exists(theirs));
  for (int fd : {ready[0], ready[1], finish[0], finish[1]}) ::close(fd);
}

}  // namespace
