#include "repository/finder_download.h"

#include <chrono>
#include <stdexcept>

#include "core/stop.h"
#include "net/exchange_limits.h"

namespace repository {
namespace {

constexpr int kMaxAttempts = 3;
constexpr std::chrono::seconds kWaitAfterBusy{1};
constexpr long kBusy = 503;

}  // namespace

long download_archive(net::Session& session, const std::string& url, PendingArchive& archive) {
  const net::ExchangeLimits limits = net::limits_for(net::Exchange::FinderDownload);
  net::Request request;
  request.url = url;
  request.timeouts = limits.timeouts;
  // Both the announced length and the bytes that arrive are held to the
  // cap, so a finder that streams without end cannot fill the disk.
  request.max_body = limits.max_body;
  request.redirect_protocols = "https";
  request.body_sink = [&archive](const char* data, std::size_t size) { return archive.append(data, size); };

  long status = 0;
  for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
    try {
      status = session.perform(request).status;
    } catch (const net::TransportError&) {
      // The sink refused the bytes: that is the disk's failure, not the
      // network's, and it must not read as one in the log.
      if (!archive.error().empty()) throw std::runtime_error(archive.error());
      throw;
    }
    if (status != kBusy) break;
    if (!tavrin::sleep_unless_stopped(kWaitAfterBusy)) throw tavrin::Cancelled();
  }
  return status;
}

}  // namespace repository
