#include "cli/staging_dir.h"

#include <dirent.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace cli {
namespace {

// Writers that keep adding files cannot hold the directory for ever: each
// pass removes what is there, and a writer only adds one file per download.
constexpr int kRemovalPasses = 1000;

void unlink_entries(const std::string& directory) {
  DIR* dir = ::opendir(directory.c_str());
  if (dir == nullptr) return;
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(dir);
  for (const auto& name : names) ::unlink((directory + "/" + name).c_str());
}

}  // namespace

StagingDir::StagingDir(const std::string& target_dir) : target_dir_(target_dir.empty() ? "." : target_dir) {
  std::string pattern = target_dir_ + "/.tavrin-cli-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("cannot create a download directory in " + target_dir_ + ": " + std::strerror(errno));
  }
  path_ = pattern;
}

StagingDir::~StagingDir() { remove(); }

void StagingDir::remove() noexcept {
  try {
    for (int pass = 0; pass < kRemovalPasses; ++pass) {
      unlink_entries(path_);
      if (::rmdir(path_.c_str()) == 0 || errno == ENOENT) return;
      if (errno != ENOTEMPTY && errno != EEXIST) return;
    }
  } catch (...) {
    // Nothing to do: at worst an empty hidden directory stays behind.
  }
}

}  // namespace cli
