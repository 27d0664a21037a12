#pragma once

// The next device's archive, looked up and downloaded on a helper thread
// while the download job uploads the current device's. The helper owns the
// fetcher, and with it the finder connection, from the start until take()
// hands both back: the connection is never used by two threads at once.
//
// Nothing of the prefetch reaches the job's front end before take(): its
// log lines are kept and handed over with the archive, so the job reports
// them at the device's turn, grouped under that device as always. The
// archive stays in its hidden partial file until the job takes it.

#include <exception>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "jobs/archive_fetcher.h"
#include "repository/archive_source.h"

namespace jobs {

class ArchivePrefetch {
 public:
  struct Line {
    std::string message;
    std::string kind;
  };

  // What the fetch left for its device's turn.
  struct Result {
    std::unique_ptr<ArchiveFetcher> fetcher;            // back to the job
    std::vector<Line> lines;                            // as the fetch logged them, in order
    std::optional<repository::ProductArchive> archive;  // when the fetch returned
    std::exception_ptr failure;                         // what the fetch threw
  };

  // Starts fetching `product_name` through `fetcher`. The helper runs under
  // `stop` (core/stop.h), the job's own token, so a stop ends its transfer
  // as it ends the job's. When no thread can be started, the fetch runs
  // here and now: slower, but the same result.
  // Never throws once it has taken `fetcher`, so the job cannot lose it.
  ArchivePrefetch(std::unique_ptr<ArchiveFetcher>&& fetcher, const std::string& product_name, std::stop_token stop);
  // Waits for the helper; an archive nobody took is discarded, its
  // temporary file removed.
  ~ArchivePrefetch();
  ArchivePrefetch(const ArchivePrefetch&) = delete;
  ArchivePrefetch& operator=(const ArchivePrefetch&) = delete;

  // Waits for the fetch to end and hands over what it left. Once only.
  Result take();

 private:
  void run(const std::string& product_name) noexcept;

  Result result_;
  std::thread helper_;
};

}  // namespace jobs
