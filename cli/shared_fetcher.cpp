/*
 * Lets the first caller for a product name fetch its archive and hands the outcome to the rest.
 * Inserting the name into the map under the mutex picks that caller; the fetch itself runs
 * unlocked, so other names can proceed meanwhile. Later callers wait on the condition variable
 * until the entry is done.
 */
#include "cli/shared_fetcher.h"

namespace cli {

SharedFetcher::SharedFetcher(ProductArchives& archives) : archives_(archives) {}

std::size_t SharedFetcher::fetches() const {
  std::lock_guard lock(mutex_);
  // A name counts once it is claimed, so a fetch still in flight or one that failed is included.
  return entries_.size();
}

repository::FetchedArchive SharedFetcher::fetch(repository::FinderConnection& finder, const std::string& product_name,
                                                const tavrin::LogCallback& log) {
  std::shared_ptr<Entry> entry;
  bool mine = false;
  {
    std::lock_guard lock(mutex_);
    auto [it, inserted] = entries_.try_emplace(product_name, nullptr);
    if (inserted) it->second = std::make_shared<Entry>();
    entry = it->second;
    mine = inserted;
  }
  if (mine) {
    fetch_for_all(finder, product_name, log, *entry);
  } else {
    log("Fetching IODD file for device: " + product_name, tavrin::kInfo);
    std::unique_lock lock(mutex_);
    finished_.wait(lock, [&] { return entry->done; });
    for (const auto& [message, kind] : entry->failure_lines) log(message, kind);
    if (entry->result.outcome == tavrin::Outcome::Fetched) {
      log("IODD file for " + product_name + " already downloaded in this run.", tavrin::kSuccess);
    }
  }
  // Needs no lock: once done is set, nothing writes to the entry again.
  if (entry->error) std::rethrow_exception(entry->error);
  return entry->result;
}

void SharedFetcher::fetch_for_all(repository::FinderConnection& finder, const std::string& product_name,
                                  const tavrin::LogCallback& log, Entry& entry) {
  std::vector<std::pair<std::string, std::string>> failure_lines;
  const tavrin::LogCallback recording = [&](const std::string& message, const std::string& kind) {
    if (kind == tavrin::kError) failure_lines.emplace_back(message, kind);
    log(message, kind);
  };
  repository::FetchedArchive result;
  std::exception_ptr error;
  try {
    result = archives_.obtain(finder, product_name, recording);
  } catch (...) {
    // Kept rather than let through: leaving here would skip setting done, and the waiting workers
    // would never wake.
    error = std::current_exception();
  }
  std::lock_guard lock(mutex_);
  entry.result = std::move(result);
  entry.error = error;
  entry.failure_lines = std::move(failure_lines);
  entry.done = true;
  finished_.notify_all();
}

}  // namespace cli
