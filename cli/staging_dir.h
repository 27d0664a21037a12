#pragma once

// Where this run's downloads are written until they are whole. Each archive
// is downloaded into a private hidden directory beside its target and moved
// to the target (one rename, same file system) once it is complete. An
// interrupted run removes the directory itself: once it is gone, a download
// still running cannot create a file anywhere, so no partial archive can
// appear in the target directory after the run has left.

#include <string>

namespace cli {

class StagingDir {
 public:
  // Creates ".tavrin-cli-XXXXXX" inside `target_dir` ("" for the working
  // directory). Throws std::runtime_error when it cannot.
  explicit StagingDir(const std::string& target_dir);
  ~StagingDir();
  StagingDir(const StagingDir&) = delete;
  StagingDir& operator=(const StagingDir&) = delete;

  const std::string& path() const { return path_; }
  const std::string& target_dir() const { return target_dir_; }

  // Deletes everything in it and the directory itself, retrying while a
  // writer adds files; afterwards nothing can be created in it. Safe to call
  // from any thread, more than once.
  void remove() noexcept;

 private:
  std::string target_dir_;
  std::string path_;
};

}  // namespace cli
