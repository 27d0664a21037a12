/*
 * Makes the run's private folder and words its failures for the user. Construction sweeps what
 * dead runs left, then creates the new folder; both steps use the same prefix, which is how a
 * later run recognises the folders of earlier ones. Removal is passed on to the held folder.
 */
#include "cli/staging_dir.h"

#include <cstring>
#include <stdexcept>
#include <string>

#include "masters/private_folder.h"

namespace cli {
namespace {

constexpr const char* kPrefix = ".tavrin-cli-";

tavrin::PrivateFolder made_in(const std::string& target_dir) {
  sweep_abandoned_staging_dirs(target_dir);
  try {
    return tavrin::PrivateFolder(target_dir, kPrefix);
  } catch (const tavrin::PrivateFolderError& failure) {
    const std::string cause = std::strerror(failure.code().value());
    switch (failure.step()) {
      case tavrin::PrivateFolderError::Step::Open:
        throw std::runtime_error("cannot open the download directory " + failure.path() + ": " + cause);
      case tavrin::PrivateFolderError::Step::Removed:
        throw std::runtime_error("cannot create a download directory in " + target_dir +
                                 ": other runs keep removing it");
      case tavrin::PrivateFolderError::Step::Make:
        // Leaves the switch for the general message below, which carries the system's cause.
        break;
    }
    throw std::runtime_error("cannot create a download directory in " + target_dir + ": " + cause);
  }
}

}  // namespace

int sweep_abandoned_staging_dirs(const std::string& target_dir) noexcept {
  return static_cast<int>(tavrin::sweep_abandoned_private_folders(target_dir, kPrefix, masters::kPrivateFolderPrefix));
}

// target_dir_ is declared before folder_, so made_in already sees "" turned into ".".
StagingDir::StagingDir(const std::string& target_dir)
    : target_dir_(target_dir.empty() ? "." : target_dir), folder_(made_in(target_dir_)) {}

StagingDir::~StagingDir() = default;

void StagingDir::remove() noexcept {
  folder_.remove();
}

}  // namespace cli
