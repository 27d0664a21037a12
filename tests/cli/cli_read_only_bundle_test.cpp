// --locked on a bundle that cannot be written (carried on read-only media):
// every pin that matches is installed, as --offline does; only an archive
// that must be downloaded again needs a writable directory, and its device
// alone fails without one.

#include <sched.h>
#include <sys/mount.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cli/cli_world.h"
#include "sim/iodd_archive.h"
#include "sim/orvel45_upload.h"

namespace cli_testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// A tmpfs that this thread (and the programs it starts) alone sees, which
// can be made read-only once filled.
class PrivateMount {
 public:
  explicit PrivateMount(const fs::path& where) : where_(where) {
    fs::create_directories(where_);
    mounted_ = ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
               ::mount("tmpfs", where_.c_str(), "tmpfs", 0, "size=4m") == 0;
  }
  ~PrivateMount() {
    if (mounted_) ::umount2(where_.c_str(), MNT_DETACH);
  }
  bool ready() const { return mounted_; }
  bool make_read_only() const {
    return ::mount(nullptr, where_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
  }

 private:
  fs::path where_;
  bool mounted_ = false;
};

TEST_F(CliWorld, LockedOnAReadOnlyBundleInstallsWhatMatchesItsPins) {
  const std::string& sensor = kOrvel45Devices[0];
  const std::string& light = kOrvel45Devices[1];
  const fs::path bundle = work() / "bundle";
  PrivateMount mount(bundle);
  if (!mount.ready()) GTEST_SKIP() << "no right to mount here";
  ASSERT_EQ(run_cli(cli({"fetch", "--dir", "bundle", sensor, light})).exit_code, 0);
  ASSERT_TRUE(mount.make_read_only());
  const std::size_t finder_requests = world_->finder()->server().request_count();

  const CliResult r =
      run_cli(cli({"provision", "--family", "orvel45", "--address", orvel45_address(), "--dir", "bundle", "--locked"}));
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(world_->orvel45_uploads()->uploads().size(), 2u);
  EXPECT_EQ(world_->finder()->server().request_count(), finder_requests) << "nothing needed downloading";
}

TEST_F(CliWorld, LockedOnAReadOnlyBundleFailsOnlyTheDeviceWhoseArchiveMustBeDownloaded) {
  const std::string& sensor = kOrvel45Devices[0];
  const std::string& light = kOrvel45Devices[1];
  const fs::path bundle = work() / "bundle";
  PrivateMount mount(bundle);
  if (!mount.ready()) GTEST_SKIP() << "no right to mount here";
  ASSERT_EQ(run_cli(cli({"fetch", "--dir", "bundle", sensor, light})).exit_code, 0);
  testing_support::write_file(bundle / archive_name(light), "changed");
  ASSERT_TRUE(mount.make_read_only());

  const CliResult r =
      run_cli(cli({"provision", "--family", "orvel45", "--address", orvel45_address(), "--dir", "bundle", "--locked"}));
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("Cannot store the IODD file for " + light + ": "));
  const auto uploads = world_->orvel45_uploads()->uploads();
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(uploads[0].parts.back().data, sim::make_iodd_zip(sensor));
  EXPECT_EQ(testing_support::read_file(bundle / archive_name(light)), "changed");
}

}  // namespace
}  // namespace cli_testing
