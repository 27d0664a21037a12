#pragma once

// The run's one private folder, locked and swept: where this run's downloads
// are written until they are whole, and where its ORVEL20 uploads keep their
// private XML folders (masters/private_folder.h). Each archive
// is downloaded into a private hidden directory beside its target and moved
// to the target (one rename, same file system) once it is complete. An
// interrupted run removes the directory itself: once it is gone, a download
// still running cannot create a file anywhere, so no partial archive can
// appear in the target directory after the run has left.
//
// A run killed outright (SIGKILL, a power cut) cannot remove its directory.
// Each run therefore holds an flock on its directory for its whole life, and
// the next run in the same target directory removes every such directory
// whose lock it can take, the XML folders in it included: the kernel drops a
// lock when its holder dies, so a free lock means nobody is writing there any
// more.

#include <string>

#include "core/private_folder.h"

namespace cli {

class StagingDir {
 public:
  // Removes the directories that killed runs left in `target_dir` ("" for
  // the working directory), then creates ".tavrin-cli-XXXXXX" there and
  // locks it. Throws std::runtime_error when it cannot.
  explicit StagingDir(const std::string& target_dir);
  ~StagingDir();
  StagingDir(const StagingDir&) = delete;
  StagingDir& operator=(const StagingDir&) = delete;

  const std::string& path() const { return folder_.path(); }
  const std::string& target_dir() const { return target_dir_; }

  // Deletes everything in it and the directory itself, retrying while a
  // writer adds files; afterwards nothing can be created in it. Safe to call
  // from any thread, more than once.
  void remove() noexcept;

 private:
  std::string target_dir_;
  tavrin::PrivateFolder folder_;
};

// Removes from `target_dir` the staging directories of runs that are gone:
// real directories (never a symbolic link) named ".tavrin-cli-XXXXXX", owned
// by this user, whose lock is free, holding files and the private XML
// folders of the run (anything else is not ours and stays). Returns how many
// directories were removed.
int sweep_abandoned_staging_dirs(const std::string& target_dir) noexcept;

}  // namespace cli
