// A process's private folder: 0700, locked for its life, removed with what
// it holds on every way out; and the sweep that removes those of processes
// that died, and nothing else.

#include "core/private_folder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>

#include "masters/private_folder.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::write_file;

std::set<std::string> entries_of(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
  return names;
}

TEST(PrivateFolder, IsPrivateLockedAndGoesWithAllItHoldsButNotWhatALinkPointsTo) {
  testing_support::TempDir dir;
  write_file(dir / "outside", "keep");
  std::string path;
  {
    tavrin::PrivateFolder folder(dir.path().string(), ".run-");
    path = folder.path();
    EXPECT_TRUE(tavrin::is_private_folder_name(folder.name(), ".run-")) << folder.name();
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    const tavrin::UniqueFd other(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    EXPECT_NE(::flock(other.get(), LOCK_EX | LOCK_NB), 0) << "held for the folder's life";

    const tavrin::UniqueFd file = folder.create_file("IODD.xml");
    ASSERT_TRUE(file.is_open());
    EXPECT_THROW(folder.create_file("IODD.xml"), std::system_error) << "never opens a file it did not make";
    fs::create_directories(fs::path(path) / "inner" / "deeper");
    write_file(fs::path(path) / "inner" / "deeper" / "x.xml", "x");
    fs::create_symlink(dir / "outside", fs::path(path) / "inner" / "link");
  }
  EXPECT_FALSE(fs::exists(fs::symlink_status(path)));
  EXPECT_EQ(entries_of(dir.path()), std::set<std::string>{"outside"});
  EXPECT_EQ(read_file(dir / "outside"), "keep");
}

TEST(PrivateFolder, ACreationErrorNamesTheParent) {
  try {
    tavrin::PrivateFolder folder("/nonexistent/parent", ".run-");
    ADD_FAILURE() << "made a folder in a parent that does not exist";
  } catch (const tavrin::PrivateFolderError& error) {
    EXPECT_EQ(error.step(), tavrin::PrivateFolderError::Step::Make);
    EXPECT_EQ(error.path(), "/nonexistent/parent");
    EXPECT_EQ(error.code().value(), ENOENT);
  }
}

// A child makes a run's folder with a nested private folder and files in
// both, and is killed outright; beside it lie a live folder and what only
// looks like one of ours.
TEST(PrivateFolderSweep, RemovesAKilledProcesssFoldersNestedOnesIncludedAndNothingElse) {
  testing_support::TempDir dir;
  const std::string parent = dir.path().string();
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    tavrin::PrivateFolder run(parent, ".run-");
    tavrin::PrivateFolder xml(run.path(), "xml-");
    (void)xml.create_file("IODD.xml");
    (void)run.create_file("download.part");
    (void)!::write(ready[1], run.name().data(), run.name().size());
    ::pause();
    ::_exit(0);
  }
  char name[64] = {};
  ASSERT_GT(::read(ready[0], name, sizeof name - 1), 0);
  const std::string killed = name;
  ::close(ready[0]);
  ::close(ready[1]);

  const tavrin::PrivateFolder live(parent, ".run-");
  fs::create_directories(dir / "elsewhere");
  write_file(dir / "elsewhere" / "keep.txt", "mine");
  fs::create_directory_symlink(dir / "elsewhere", dir / ".run-Linked");
  write_file(dir / ".run-AFile0", "mine");
  fs::create_directories(dir / ".run-Nested" / "sub");  // a folder that is not one of ours inside
  fs::create_directories(dir / ".run-Theirs");
  ASSERT_EQ(::chown((dir / ".run-Theirs").c_str(), 65534, 65534), 0);  // tests run as root
  fs::create_directories(dir / ".run-longer-name");

  EXPECT_EQ(tavrin::sweep_abandoned_private_folders(parent, ".run-", "xml-"), 0u) << "the child is alive";
  EXPECT_TRUE(fs::exists(dir / killed));

  ::kill(child, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_EQ(tavrin::sweep_abandoned_private_folders(parent, ".run-", "xml-"), 1u);
  EXPECT_EQ(entries_of(dir.path()), (std::set<std::string>{live.name(), "elsewhere", ".run-Linked", ".run-AFile0",
                                                           ".run-Nested", ".run-Theirs", ".run-longer-name"}));
  EXPECT_EQ(read_file(dir / "elsewhere" / "keep.txt"), "mine");
}

TEST(PrivateFolderSweep, ANestedFolderIsSweptOnlyWhenItsPrefixIsNamed) {
  testing_support::TempDir dir;
  fs::create_directories(dir / ".run-Abc123" / "xml-Def456");
  write_file(dir / ".run-Abc123" / "xml-Def456" / "IODD.xml", "x");
  EXPECT_EQ(tavrin::sweep_abandoned_private_folders(dir.path().string(), ".run-"), 0u);
  EXPECT_EQ(tavrin::sweep_abandoned_private_folders(dir.path().string(), ".run-", "xml-"), 1u);
  EXPECT_TRUE(entries_of(dir.path()).empty());
}

// The window extracts into TMPDIR, shared by every user and run: the first
// private XML folder a process makes there sweeps those whose makers died,
// and only this user's. In a child process, the sweep being once per process.
TEST(PrivateXmlFolder, TheFirstOneInTmpdirSweepsThoseOfDeadProcessesOfThisUser) {
  testing_support::TempDir tmpdir;
  fs::create_directories(tmpdir / "tavrin-xml-Dead01");
  write_file(tmpdir / "tavrin-xml-Dead01" / "IODD.xml", "left by a killed upload");
  fs::create_directories(tmpdir / "tavrin-xml-Theirs");
  ASSERT_EQ(::chown((tmpdir / "tavrin-xml-Theirs").c_str(), 65534, 65534), 0);  // tests run as root
  const tavrin::PrivateFolder live(tmpdir.path().string(), masters::kPrivateFolderPrefix);

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::setenv("TMPDIR", tmpdir.path().c_str(), 1);
    bool swept = false;
    {
      const masters::PrivateFolder first("");
      swept = !fs::exists(tmpdir / "tavrin-xml-Dead01") && first.path().starts_with(tmpdir.path().string());
    }
    ::_exit(swept ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the dead process's folder was not swept";
  EXPECT_EQ(entries_of(tmpdir.path()), (std::set<std::string>{live.name(), "tavrin-xml-Theirs"}));
}

}  // namespace
