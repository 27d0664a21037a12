/*
 * Checks how a device name is derived from an archive entry's path: the directory part goes first,
 * then the last extension. Each row gives one path and the name expected from it.
 */
#include "jobs/batch_jobs.h"

#include <gtest/gtest.h>

namespace {

struct NameCase {
  const char* name;
  const char* entry;
  const char* device;
};

class LocalDeviceName : public ::testing::TestWithParam<NameCase> {};

TEST_P(LocalDeviceName, IsTheBaseNameWithoutItsExtension) {
  EXPECT_EQ(jobs::local_device_name(GetParam().entry), GetParam().device);
}

// Only the last extension goes, so archive.old.zip gives archive.old. Leading dots do not start an
// extension: .zip and ..zip stay whole, while ..a.zip gives ..a.
INSTANTIATE_TEST_SUITE_P(
    Entries, LocalDeviceName,
    ::testing::Values(NameCase{"stored_archive", "iodd_file_AB 5_C.zip", "iodd_file_AB 5_C"},
                      NameCase{"relative_path_two_dots", "downloads/archive.old.zip", "archive.old"},
                      NameCase{"only_an_extension", ".zip", ".zip"}, NameCase{"no_extension", "readme", "readme"},
                      NameCase{"absolute_path", "/home/eng/IODD Pack.ZIP", "IODD Pack"},
                      NameCase{"two_leading_dots", "..zip", "..zip"},
                      NameCase{"dot_inside_after_dots", "..a.zip", "..a"}, NameCase{"trailing_dot", "name.", "name"},
                      NameCase{"dot_in_directory_only", "dir.v2/readme", "readme"},
                      NameCase{"trailing_slash", "dir/", ""}, NameCase{"empty", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
