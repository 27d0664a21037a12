#pragma once

// A fetch that has ended, with the archive (when there is one) downloaded
// and checked but not yet stored. Until store(), the bytes lie only in the
// download's hidden temporary file (PendingArchive): the archive stored
// under the final name stays as it was, and an archive fetched ahead of its
// turn replaces nothing. Destroyed without store(), the temporary file goes.

#include <memory>
#include <string>

#include "core/log.h"
#include "core/outcome.h"
#include "repository/iodd_finder.h"

namespace repository {

class PendingArchive;

class StagedArchive {
 public:
  // A fetch whose result needs no storing: one that failed, or an archive
  // already where it belongs. store() hands it on as it is, logging nothing.
  explicit StagedArchive(FetchedArchive settled);
  // A checked archive in `pending` (opened as `checked.file`) that store()
  // renames to `checked.path`; the lines it logs name `product_name`.
  StagedArchive(FetchedArchive checked, std::unique_ptr<PendingArchive> pending, std::string product_name);
  ~StagedArchive();
  StagedArchive(StagedArchive&&) noexcept;
  StagedArchive& operator=(StagedArchive&&) noexcept;

  // Fetched when an archive is in hand (stored or waiting to be).
  tavrin::Outcome outcome() const { return fetched_.outcome; }
  // The archive as store() would hand it on: its digest, size and hit are
  // known before it is stored.
  const FetchedArchive& archive() const { return fetched_; }

  // Stores a waiting archive under its final name and logs "IODD file
  // downloaded successfully for {product}."; when the rename fails, logs why
  // and returns ArchiveUnusable with the old archive untouched. Call once.
  FetchedArchive store(const tavrin::LogCallback& log);

 private:
  FetchedArchive fetched_;
  std::unique_ptr<PendingArchive> pending_;
  std::string product_name_;
};

// Everything fetch_archive does but the storing: the lookup, the download
// into a hidden temporary file and the check, with the same log lines up to
// the last. Logs and throws as fetch_archive does.
StagedArchive stage_archive(FinderConnection& finder, const FetchRequest& request,
                            const tavrin::LogCallback& log_callback);

// "Cannot store the IODD file for {product}: {why}", the red line of an
// archive that cannot be written or renamed into place.
std::string store_failure_line(const std::string& product_name, const std::string& why);

}  // namespace repository
