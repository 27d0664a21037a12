#pragma once

#include <chrono>

namespace net {

using std::chrono::milliseconds;
using std::chrono::seconds;

// How long a request may take. Zero means "not limited".
//  - connect: establishing the TCP (and TLS) connection.
//  - total:   the whole request, reply included.
//  - stall:   a window: abort when fewer than min_bytes_per_second moved on
//             average over this many seconds. With the default floor of one
//             byte a second this is "no byte moved for this long", so a slow
//             but moving transfer is never cut off; a higher floor also ends
//             a peer that drips a byte now and then to keep a transfer alive.
struct Timeouts {
  milliseconds connect{0};
  milliseconds total{0};
  seconds stall{0};
  long min_bytes_per_second = 1;
};

// Every time-out of the program lives here, so they can be read and changed
// in one place. The README's time-out table mirrors this one; the caps on
// reply sizes are beside it in net/body_limits.h, and net/exchange_limits.h
// hands both to the exchanges that tests may shorten.
namespace limits {
// Device listing: the first GET has 5 seconds for the whole request.
inline constexpr Timeouts kDiscovery{milliseconds{5000}, milliseconds{5000}, seconds{0}};
// Its Digest retry: a master that asked for a password answers quickly or not at all.
inline constexpr Timeouts kDiscoveryDigestRetry{milliseconds{5000}, milliseconds{15000}, seconds{0}};
// Finder search: 5 seconds to connect, 5 seconds for each wait on data, and
// 15 seconds for the whole search. The reply is a few KiB, so the ceiling
// only ends a finder that trickles bytes slowly enough never to stall.
inline constexpr Timeouts kFinderSearch{milliseconds{5000}, milliseconds{15000}, seconds{5}};
// Finder download: archives can be large and links slow, so there is no
// ceiling; instead the download must average at least 1 KiB/s over any 30
// seconds. The slowest honest link moves that in a fraction of a second; a
// peer sending a byte now and then to hold the worker forever does not.
inline constexpr Timeouts kFinderDownload{milliseconds{10000}, milliseconds{0}, seconds{30}, 1024};
// ORVEL4/5 form upload: the master unpacks and checks the IODD before it
// answers, so up to a minute may pass without a byte. Archives may be large,
// so there is no ceiling; the floor of 1 KiB/s averaged over 60 s (bytes sent
// and received together) ends a master that drips its verdict to hold the worker.
inline constexpr Timeouts kOrvel45Upload{milliseconds{10000}, milliseconds{0}, seconds{60}, 1024};
// Every exchange of the ORVEL20 upload transaction. Each is also limited in
// total to the completion bound below (the poll queries to the time left of
// it), so no master can hold the worker past that bound.
inline constexpr Timeouts kOrvel20Exchange{milliseconds{10000}, milliseconds{0}, seconds{30}};
// How long the ORVEL20 upload keeps asking for the completion status once
// every chunk has been accepted. A master confirms within a few seconds;
// two minutes covers a busy one and still frees the worker from one that has
// hung or lost the upload.
inline constexpr milliseconds kOrvel20CompletionPoll{120000};
}  // namespace limits

}  // namespace net
