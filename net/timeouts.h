#pragma once

#include <chrono>

namespace net {

using std::chrono::milliseconds;
using std::chrono::seconds;

// How long a request may take. Zero means "not limited".
//  - connect: establishing the TCP (and TLS) connection.
//  - total:   the whole request, reply included.
//  - stall:   abort when not a single byte moves for this long; a slow but
//             moving transfer is never cut off.
struct Timeouts {
  milliseconds connect{0};
  milliseconds total{0};
  seconds stall{0};
};

// Every time-out of the program lives here, so they can be read and changed
// in one place. The README's time-out list mirrors this table.
namespace limits {
// Device listing: the first GET has 5 seconds for the whole request.
inline constexpr Timeouts kDiscovery{milliseconds{5000}, milliseconds{5000}, seconds{0}};
// Its Digest retry: a master that asked for a password answers quickly or not at all.
inline constexpr Timeouts kDiscoveryDigestRetry{milliseconds{5000}, milliseconds{15000}, seconds{0}};
// Finder search: 5 seconds to connect and 5 seconds for each wait on data.
inline constexpr Timeouts kFinderSearch{milliseconds{5000}, milliseconds{0}, seconds{5}};
// Finder download: archives can be large and links slow, so only a stall ends it.
inline constexpr Timeouts kFinderDownload{milliseconds{10000}, milliseconds{0}, seconds{30}};
// ORVEL4/5 form upload: the master unpacks and checks the IODD before it answers.
inline constexpr Timeouts kOrvel45Upload{milliseconds{10000}, milliseconds{0}, seconds{60}};
// Every exchange of the ORVEL20 upload transaction.
inline constexpr Timeouts kOrvel20Exchange{milliseconds{10000}, milliseconds{0}, seconds{30}};
// How long the ORVEL20 upload keeps asking for the completion status once
// every chunk has been accepted. A master confirms within a few seconds;
// two minutes covers a busy one and still frees the worker from one that has
// hung or lost the upload.
inline constexpr milliseconds kOrvel20CompletionPoll{120000};
}  // namespace limits

}  // namespace net
