#pragma once

// Where the download job's archives come from, and the finder connection
// they come through. One thread at a time uses a fetcher: the job's own, or
// the helper that fetches the next device's archive while the job uploads
// (jobs/archive_prefetch.h), which owns it until the job takes it back.

#include <functional>
#include <optional>
#include <string>

#include "core/log.h"
#include "repository/iodd_finder.h"
#include "repository/staged_archive.h"

namespace jobs {

// How the download job gets a product's archive; logs and throws as
// repository::fetch_archive does. The command line hands in one that shares
// archives between masters and honours its lock; empty means the finder,
// through one connection per job, into the working directory. It is called
// by one thread at a time, but not always the same one: whatever it uses
// (a finder connection) must not belong to a thread.
using ArchiveSource =
    std::function<repository::FetchedArchive(const std::string& product_name, const tavrin::LogCallback& log)>;

class ArchiveFetcher {
 public:
  explicit ArchiveFetcher(ArchiveSource source) : source_(std::move(source)) {}

  // The product's archive, fetched and checked; from the finder it is not
  // stored until the result's store(), so a fetch made ahead of its device's
  // turn replaces nothing. Logs and throws as repository::fetch_archive does.
  repository::StagedArchive fetch(const std::string& product_name, const tavrin::LogCallback& log) {
    if (source_) return repository::StagedArchive(source_(product_name, log));
    // Made on first use, inside a device's handler, so that a failure to
    // make it costs that device only; then kept, so a batch costs one TLS
    // handshake, not one per device.
    if (!finder_) finder_.emplace();
    repository::FetchRequest request;
    request.product_name = product_name;
    return repository::stage_archive(*finder_, request, log);
  }

 private:
  ArchiveSource source_;
  std::optional<repository::FinderConnection> finder_;
};

}  // namespace jobs
