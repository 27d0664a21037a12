#pragma once

// Where each product's archive comes from in a run of fetch or provision,
// as the user's flags say: the finder (recording what was stored in
// tavrin.lock), the pins of the lock (--locked), or the directory alone
// (--offline). Every archive handed on is opened and, where a pin exists,
// checked against it before anything is installed.

#include <map>
#include <mutex>
#include <set>
#include <string>

#include "core/log.h"
#include "repository/iodd_finder.h"
#include "repository/lock_file.h"

namespace cli {

class StagingDir;

struct ArchivePolicy {
  bool locked = false;                       // only pinned archives
  bool offline = false;                      // never contact the finder
  std::map<std::string, std::string> picks;  // product name -> ioddId among its hits
};

// The hit a pin was downloaded by, to download it again.
repository::IoddHit hit_of(const repository::PinnedIodd& pin);

class ProductArchives {
 public:
  // `staging` receives downloads; null only when the run never downloads
  // (--offline). `lock` is the lock file as read when the run started.
  ProductArchives(StagingDir* staging, std::string target_dir, repository::LockFile lock, ArchivePolicy policy);

  // The product's archive as the policy gives it, logging each step and
  // every failure with the product's name. Throws as
  // repository::fetch_archive does. Thread-safe; each product once per run
  // is the caller's business (SharedFetcher).
  repository::FetchedArchive obtain(repository::FinderConnection& finder, const std::string& product_name,
                                    const tavrin::LogCallback& log);

  // The archive's file name: a pinned product's pinned one; otherwise the
  // default name, unless another product of the lock or of this run has it
  // already; then own_file_name(), so that the name stays the same from run
  // to run.
  std::string file_name_for(const std::string& product_name, const tavrin::LogCallback& log);

  // "iodd_file_{sanitised}-{8 hex digits}.zip": a name of this product alone.
  static std::string own_file_name(const std::string& product_name);

  const std::string& target_dir() const { return target_dir_; }
  const repository::LockFile& lock() const { return lock_; }
  const ArchivePolicy& policy() const { return policy_; }
  std::string path_in_target(const std::string& file_name) const;

 private:
  // The lock file as it is on disk now; the one read at start when it cannot be read.
  repository::LockFile current_lock() const;
  repository::FetchedArchive from_pin(repository::FinderConnection& finder, const std::string& product_name,
                                      const repository::PinnedIodd& pin, const tavrin::LogCallback& log);
  repository::FetchedArchive from_directory(const std::string& product_name, const tavrin::LogCallback& log);
  repository::FetchedArchive from_finder(repository::FinderConnection& finder, const std::string& product_name,
                                         const tavrin::LogCallback& log);
  repository::FetchedArchive download(repository::FinderConnection& finder, const repository::FetchRequest& request,
                                      const tavrin::LogCallback& log);
  // Renames a staged download to `file_name` in the target directory; false,
  // after a red line, when that fails.
  bool move_into_target(repository::FetchedArchive& staged, const std::string& product_name,
                        const std::string& file_name, const tavrin::LogCallback& log);
  // Pins `archive` as `file_name` in the target directory's lock; false,
  // after a red line, when the lock cannot be written or refuses the pin.
  bool record(const std::string& product_name, const repository::FetchedArchive& archive, const std::string& file_name,
              const tavrin::LogCallback& log);

  StagingDir* staging_;
  std::string target_dir_;
  const repository::LockFile lock_;
  const ArchivePolicy policy_;
  std::mutex names_mutex_;
  std::map<std::string, std::string> claimed_names_;  // file name -> product, in this run
};

}  // namespace cli
