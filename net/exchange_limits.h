#pragma once

// The time-outs and the reply cap of each exchange that faces a peer the
// program cannot trust to be honest, as the exchanges ask for them. The
// values are those of net/timeouts.h and net/body_limits.h; tests replace
// them with short ones so that a peer dripping bytes for the 30 seconds the
// download's rate floor allows does not make a test wait 30 seconds.

#include <cstddef>

#include "net/timeouts.h"

namespace net {

enum class Exchange {
  Discovery,             // a master's device document, first GET
  DiscoveryDigestRetry,  // the same document behind a Digest challenge
  FinderSearch,          // the finder's search reply
  FinderDownload,        // an IODD archive from the finder
};

struct ExchangeLimits {
  Timeouts timeouts;
  std::size_t max_body = 0;
};

// The limits in force for the exchange. Thread-safe.
ExchangeLimits limits_for(Exchange exchange);

// For tests and benchmarks: replaces the limits of one exchange until
// restore_default_limits(). Takes effect for requests that start afterwards.
void override_limits(Exchange exchange, ExchangeLimits limits);
void restore_default_limits();

}  // namespace net
