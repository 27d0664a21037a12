#include "net/exchange_limits.h"

#include <array>
#include <mutex>

namespace net {
namespace {

namespace limits = tavrin::limits;

constexpr std::size_t kExchanges = 6;

// In the order of the Exchange values.
constexpr std::array<ExchangeLimits, kExchanges> kDefaults{{
    {limits::kDiscovery, limits::kDiscoveryDocument},
    {limits::kDiscoveryDigestRetry, limits::kDiscoveryDocument},
    {limits::kFinderSearch, limits::kFinderSearchReply},
    {limits::kFinderDownload, limits::kFinderArchive},
    {limits::kOrvel45Upload, limits::kOrvel45Verdict},
    {limits::kOrvel20Exchange, limits::kOrvel20Reply, limits::kOrvel20CompletionPoll},
}};
// Orvel20Exchange is 5, and 5 + 1 matches the 6 rows; an enumerator inserted before it would give
// 7 and stop the build.
static_assert(static_cast<std::size_t>(Exchange::Orvel20Exchange) + 1 == kExchanges,
              "one row of defaults for every exchange");

struct Table {
  std::mutex mutex;
  std::array<ExchangeLimits, kExchanges> limits = kDefaults;
};

Table& table() {
  static Table instance;
  return instance;
}

std::size_t index_of(Exchange exchange) {
  return static_cast<std::size_t>(exchange);
}

}  // namespace

ExchangeLimits limits_for(Exchange exchange) {
  Table& t = table();
  std::lock_guard lock(t.mutex);
  // The copy is made before the lock is released. at() throws std::out_of_range for an index past
  // the last row.
  return t.limits.at(index_of(exchange));
}

void override_limits(Exchange exchange, ExchangeLimits limits) {
  Table& t = table();
  std::lock_guard lock(t.mutex);
  t.limits.at(index_of(exchange)) = limits;
}

void restore_default_limits() {
  Table& t = table();
  std::lock_guard lock(t.mutex);
  t.limits = kDefaults;
}

}  // namespace net
