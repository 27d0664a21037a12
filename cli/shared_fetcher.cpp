#include "cli/shared_fetcher.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace cli {

SharedFetcher::SharedFetcher(StagingDir& staging) : staging_(staging) {}

std::size_t SharedFetcher::fetches() const {
  std::lock_guard lock(mutex_);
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
    const auto staged = repository::fetch_archive(finder, product_name, recording, staging_.path());
    result = staged.outcome == tavrin::Outcome::Fetched ? move_into_target(staged, product_name, recording) : staged;
  } catch (...) {
    error = std::current_exception();
  }
  std::lock_guard lock(mutex_);
  entry.result = std::move(result);
  entry.error = error;
  entry.failure_lines = std::move(failure_lines);
  entry.done = true;
  finished_.notify_all();
}

repository::FetchedArchive SharedFetcher::move_into_target(const repository::FetchedArchive& staged,
                                                           const std::string& product_name,
                                                           const tavrin::LogCallback& log) {
  const std::filesystem::path file_name = std::filesystem::path(staged.path).filename();
  const std::string target = staging_.target_dir() == "."
                                 ? file_name.string()
                                 : (std::filesystem::path(staging_.target_dir()) / file_name).string();
  if (std::rename(staged.path.c_str(), target.c_str()) != 0) {
    const int error = errno;
    std::remove(staged.path.c_str());
    log("Cannot store the IODD file for " + product_name + " as " + target + ": " + std::strerror(error),
        tavrin::kError);
    return {tavrin::Outcome::ArchiveUnusable, {}};
  }
  return {tavrin::Outcome::Fetched, target};
}

}  // namespace cli
