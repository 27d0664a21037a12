#pragma once

#include <sched.h>
#include <sys/mount.h>

#include <cstddef>
#include <filesystem>
#include <string>

#include "support/temp_dir.h"

namespace testing_support {

// A file system of `bytes` (tmpfs) mounted on a fresh folder, seen by the
// calling thread only: the thread first moves to a mount namespace of its
// own, so the mount goes away with the process even if a test crashes, and
// nothing outside the test ever sees it. Needs the right to mount (root, or
// root in a user namespace as under `unshare -r`); ready() says whether it
// worked, so a test can skip where it did not.
class SmallDisk {
 public:
  explicit SmallDisk(std::size_t bytes) {
    if (::unshare(CLONE_NEWNS) != 0) return;
    // Mounts under a shared mount would otherwise show up outside as well.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return;
    const std::string options = "size=" + std::to_string(bytes);
    mounted_ = ::mount("tmpfs", dir_.path().c_str(), "tmpfs", 0, options.c_str()) == 0;
  }
  ~SmallDisk() {
    if (mounted_) ::umount2(dir_.path().c_str(), MNT_DETACH);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  bool ready() const { return mounted_; }
  const std::filesystem::path& path() const { return dir_.path(); }

 private:
  TempDir dir_;
  bool mounted_ = false;
};

}  // namespace testing_support
