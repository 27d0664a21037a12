#pragma once

// The limits of each exchange with a peer that the program cannot trust to
// be honest, as the code of that exchange asks for them. The values are
// those of core/limits.h; tests replace them with short ones so that a peer
// dripping bytes for the 30 seconds the download's rate floor allows, or a
// master that never confirms an upload for the two minutes of the completion
// poll, does not make a test wait that long.

#include <chrono>
#include <cstddef>

#include "core/limits.h"

namespace net {

enum class Exchange {
  Discovery,             // a master's device document, first GET
  DiscoveryDigestRetry,  // the same document behind a Digest challenge
  FinderSearch,          // the finder's search reply
  FinderDownload,        // an IODD archive from the finder
  Orvel45Upload,         // the ORVEL4/5 form upload and its verdict
  Orvel20Exchange,       // every request of the ORVEL20 upload transaction
};

struct ExchangeLimits {
  tavrin::Timeouts timeouts;
  std::size_t max_body = 0;
  // How long a transaction of several requests keeps polling its peer for
  // the end of the work, and the ceiling of each request before that: the
  // ORVEL20 completion poll. Zero for the exchanges of a single request.
  std::chrono::milliseconds completion_poll{0};
};

// The limits in force for the exchange. Thread-safe.
ExchangeLimits limits_for(Exchange exchange);

// For tests and benchmarks: replaces the limits of one exchange until
// restore_default_limits(). Takes effect for requests that start afterwards.
void override_limits(Exchange exchange, ExchangeLimits limits);
void restore_default_limits();

}  // namespace net
