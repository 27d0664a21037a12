#pragma once

// Where the download job's archives come from, and the finder connection
// they come through. One thread at a time uses a fetcher: the job's own, or
// the helper that fetches the next device's archive while the job uploads
// (jobs/archive_prefetch.h), which owns it until the job takes it back.

#include <optional>
#include <string>

#include "core/log.h"
#include "repository/archive_source.h"
#include "repository/iodd_finder.h"

namespace jobs {

class ArchiveFetcher {
 public:
  // The window's: a source of the job's own (the finder, into the working
  // directory, no lock) and a finder connection made on first use.
  ArchiveFetcher() = default;
  // The command line's: the run's source, through the worker's connection.
  // Whatever it uses must not belong to a thread: the job's thread and its
  // helper take turns.
  ArchiveFetcher(repository::ArchiveSource& source, repository::FinderConnection& finder)
      : source_(&source), finder_(&finder) {}
  ArchiveFetcher(const ArchiveFetcher&) = delete;
  ArchiveFetcher& operator=(const ArchiveFetcher&) = delete;

  // The product's archive, fetched and checked; stored at its take(), so a
  // fetch made ahead of its device's turn replaces nothing. Logs and throws
  // as repository::ArchiveSource::obtain does.
  repository::ProductArchive fetch(const std::string& product_name, const tavrin::LogCallback& log) {
    // Made on first use, inside a device's handler, so that a failure to
    // make them costs that device only; then kept, so a batch costs one TLS
    // handshake, not one per device.
    if (!source_) source_ = &own_source_.emplace(repository::ArchivePolicy{});
    if (!finder_) finder_ = &own_finder_.emplace();
    return source_->obtain(*finder_, product_name, log);
  }

 private:
  std::optional<repository::FinderConnection> own_finder_;
  std::optional<repository::ArchiveSource> own_source_;
  repository::ArchiveSource* source_ = nullptr;
  repository::FinderConnection* finder_ = nullptr;
};

}  // namespace jobs
