// What an interrupted run removes besides its download directory: the
// partial XML files of its own ORVEL20 extractions, and nothing else.

#include <unistd.h>

#include <gtest/gtest.h>

#include <set>

#include "cli/extraction_leftovers.h"
#include "support/temp_dir.h"

namespace {

using testing_support::write_file;

TEST(ExtractionLeftovers, OnlyThisProcesssPartialFilesGo) {
  testing_support::TempDir dir;
  testing_support::ScopedWorkingDirectory cwd(dir.path());
  const std::string mine = ".part-" + std::to_string(::getpid()) + "-";
  const std::string other = ".part-" + std::to_string(::getpid() + 1) + "-";
  std::filesystem::create_directories(dir / "ORVEL" / "deep");
  for (const std::string& name : {"PX.xml" + mine + "0", "ORVEL/deep/TL.xml" + mine + "17",  // this run's, at any depth
                                  "PX.xml" + other + "0",  // another run's, still writing
                                  "PX.xml" + mine,         // no counter: not one of ours
                                  "PX.xml" + mine + "1x",  // not a counter
                                  std::string("PX.xml"), std::string("iodd_file_PX.zip")}) {
    write_file(dir / name, "x");
  }

  cli::remove_extraction_leftovers();

  std::set<std::string> left;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path())) {
    if (entry.is_regular_file()) left.insert(std::filesystem::relative(entry.path(), dir.path()).string());
  }
  EXPECT_EQ(left, (std::set<std::string>{"PX.xml" + other + "0", "PX.xml" + mine, "PX.xml" + mine + "1x", "PX.xml",
                                         "iodd_file_PX.zip"}));
}

}  // namespace
