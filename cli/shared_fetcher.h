#pragma once

// Every archive once per run, however many masters need it. The first worker
// that asks for a product name looks it up and downloads it, through its own
// finder connection; workers that ask for the same name meanwhile wait for
// that one fetch, and later ones get its result at once. The result is kept
// whatever it was: a product the finder does not know, or a finder that
// cannot be reached, is not asked again for every master.

#include <condition_variable>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "cli/product_archives.h"
#include "core/log.h"
#include "repository/iodd_finder.h"

namespace cli {

class SharedFetcher {
 public:
  explicit SharedFetcher(ProductArchives& archives);

  // As ProductArchives::obtain. Logs through `log`: the fetch's own lines
  // for the worker that made it; "Fetching IODD file for device: {name}" and
  // the result for the others. Rethrows what the fetch threw. Thread-safe.
  repository::FetchedArchive fetch(repository::FinderConnection& finder, const std::string& product_name,
                                   const tavrin::LogCallback& log);

  // How many distinct product names were fetched (benchmarks, tests).
  std::size_t fetches() const;

 private:
  struct Entry {
    bool done = false;
    repository::FetchedArchive result;
    std::exception_ptr error;
    // The fetch's failure lines, shown again to every master that needs the
    // product: they are facts about it, true for each.
    std::vector<std::pair<std::string, std::string>> failure_lines;
  };

  void fetch_for_all(repository::FinderConnection& finder, const std::string& product_name,
                     const tavrin::LogCallback& log, Entry& entry);

  ProductArchives& archives_;
  mutable std::mutex mutex_;
  std::condition_variable finished_;
  std::map<std::string, std::shared_ptr<Entry>> entries_;
};

}  // namespace cli
