#include "jobs/archive_prefetch.h"

#include "core/stop.h"

namespace jobs {

ArchivePrefetch::ArchivePrefetch(std::unique_ptr<ArchiveFetcher>&& fetcher, const std::string& product_name,
                                 std::stop_token stop) {
  result_.fetcher = std::move(fetcher);
  try {
    helper_ = std::thread([this, product_name, stop = std::move(stop)] {
      const tavrin::StopScope scope(stop);
      run(product_name);
    });
  } catch (...) {
    // The job's thread runs under the same token already.
    run(product_name);
  }
}

ArchivePrefetch::~ArchivePrefetch() {
  if (helper_.joinable()) helper_.join();
}

ArchivePrefetch::Result ArchivePrefetch::take() {
  if (helper_.joinable()) helper_.join();
  return std::move(result_);
}

void ArchivePrefetch::run(const std::string& product_name) noexcept {
  // Everything the fetch throws is handed to the job with its lines: an
  // exception that escaped this thread would end the program.
  try {
    const tavrin::LogCallback keep = [this](const std::string& message, const std::string& kind) {
      result_.lines.push_back({message, kind});
    };
    result_.archive.emplace(result_.fetcher->fetch(product_name, keep));
  } catch (...) {
    result_.failure = std::current_exception();
  }
}

}  // namespace jobs
