#pragma once

// Every time-out and size cap of the program, in one place, each with the
// reason for its value. The README's time-outs and limits table mirrors this
// file. It lives in core, the bottom layer, because core itself holds to some
// of these caps (the JSON bounds, the XML member size) and core must not
// reach up into net/.
//
// Each exchange with a peer has its time-outs and its reply cap side by side.
// Code that talks to a peer does not read these constants directly: it asks
// net::limits_for(exchange) (net/exchange_limits.h), which hands out these
// values unless a test has shortened them.

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace tavrin {

// How long a request may take. Zero means "not limited".
//  - connect: establishing the TCP (and TLS) connection.
//  - total:   the whole request, reply included.
//  - stall:   a window: abort when fewer than min_bytes_per_second moved on
//             average over this many seconds. With the default floor of one
//             byte a second this is "no byte moved for this long", so a slow
//             but moving transfer is never cut off; a higher floor also ends
//             a peer that drips a byte now and then to keep a transfer alive.
struct Timeouts {
  std::chrono::milliseconds connect{0};
  std::chrono::milliseconds total{0};
  std::chrono::seconds stall{0};
  long min_bytes_per_second = 1;
};

namespace limits {

using std::chrono::milliseconds;
using std::chrono::seconds;

inline constexpr std::size_t KiB = 1024;
inline constexpr std::size_t MiB = 1024 * KiB;

// --- The exchanges with masters and the finder ---------------------------
// Every reply is held to a cap that fits what it carries, so a hostile or
// broken peer costs at most a few MiB of memory; JSON replies are also held
// to the JSON bounds below before a tree is built.

// Device listing: the first GET has 5 seconds for the whole request.
inline constexpr Timeouts kDiscovery{milliseconds{5000}, milliseconds{5000}, seconds{0}};
// Its Digest retry: a master that asked for a password answers quickly or not at all.
inline constexpr Timeouts kDiscoveryDigestRetry{milliseconds{5000}, milliseconds{15000}, seconds{0}};
// A master's device document, for both: a few KiB for a master with many ports.
inline constexpr std::size_t kDiscoveryDocument = 1 * MiB;

// Finder search: 5 seconds to connect, 5 seconds for each wait on data, and
// 15 seconds for the whole search. The reply is a few KiB, so the ceiling
// only ends a finder that trickles bytes slowly enough never to stall.
inline constexpr Timeouts kFinderSearch{milliseconds{5000}, milliseconds{15000}, seconds{5}};
// A finder search reply: one page of at most 8 hits, a few KiB.
inline constexpr std::size_t kFinderSearchReply = 1 * MiB;

// Finder download: archives can be large and links slow, so there is no
// ceiling; instead the download must average at least 1 KiB/s over any 30
// seconds. The slowest honest link moves that in a fraction of a second; a
// peer sending a byte now and then to hold the worker forever does not.
inline constexpr Timeouts kFinderDownload{milliseconds{10000}, milliseconds{0}, seconds{30}, 1024};
// An IODD archive from the finder. Real ones are well under 10 MiB; the cap
// stops a peer that streams without end from filling the disk.
inline constexpr std::size_t kFinderArchive = 256 * MiB;

// ORVEL4/5 form upload: the master unpacks and checks the IODD before it
// answers, so up to a minute may pass without a byte. Archives may be large,
// so there is no ceiling; the floor of 1 KiB/s averaged over 60 s (bytes sent
// and received together) ends a master that drips its verdict to hold the worker.
inline constexpr Timeouts kOrvel45Upload{milliseconds{10000}, milliseconds{0}, seconds{60}, 1024};
// An ORVEL4/5 upload verdict: a small JSON object, or an error page whose
// text goes into the log.
inline constexpr std::size_t kOrvel45Verdict = 256 * KiB;

// Every exchange of the ORVEL20 upload transaction. Each is also limited in
// total to the completion bound below (the poll queries to the time left of
// it), so no master can hold the worker past that bound.
inline constexpr Timeouts kOrvel20Exchange{milliseconds{10000}, milliseconds{0}, seconds{30}};
// Every ORVEL20 upload reply: status queries, the announcement, the chunks.
inline constexpr std::size_t kOrvel20Reply = 64 * KiB;
// How long the ORVEL20 upload keeps asking for the completion status once
// every chunk has been accepted. A master confirms within a few seconds;
// two minutes covers a busy one and still frees the worker from one that has
// hung or lost the upload.
inline constexpr milliseconds kOrvel20CompletionPoll{120000};

// --- Replies in general ----------------------------------------------------

// Largest reply body a request accepts unless it sets its own cap; a larger
// one is a TransportError, so a master or service cannot make the program
// exhaust its memory or disk.
inline constexpr std::size_t kMaxBodyInMemory = 64 * MiB;
// How much of a reply that a body_sink does not take (an error page beside a
// download) is kept in Response::body; the rest is counted against max_body
// and dropped, since only the status of such a reply matters.
inline constexpr std::size_t kMaxUnsunkBody = 64 * KiB;

// JSON from a peer or a file is walked before a tree is built, since a DOM
// tree costs many times the bytes of its text: at most this deep (nesting of
// arrays and objects) and this many values (scalars, arrays and objects
// together). Real documents stay far below both.
inline constexpr std::size_t kJsonMaxDepth = 64;
inline constexpr std::size_t kJsonMaxValues = 100'000;

// --- Files -------------------------------------------------------------------

// The largest XML description accepted. Real IODDs hold at most a few MiB
// of XML; an archive whose member expands past this (a "zip bomb" of a few
// KiB can expand to many GiB) is refused long before it fills the disk.
inline constexpr std::uint64_t kMaxXmlSize = 64ull * MiB;
// Free space an extraction leaves on the disk: it stops rather than take the
// last MiB that the rest of the system needs to keep working.
inline constexpr std::uint64_t kExtractDiskReserve = 1ull * MiB;

// A lock file larger than this is refused unread, and one holding more JSON
// values than this is refused as it is read. Sized for a plant of 10,000
// products with their IODD's identity (two variants each): about 1.2 KiB
// and 36 values a product, 12 MiB and 360,000 values in all. The lock is
// read in one pass that builds the tree as it checks it. On the release
// build (RelWithDebInfo, bench/bench_lock_read, best of three on a busy
// 15-core machine) such a lock reads in 0.35 s (75 MiB at most), and the
// worst the caps let through in 0.3 s and 55 MiB (400,000 keys in one
// object) or 0.2 s and 57 MiB (one 16 MiB string), where the three passes
// before (bounds, names given twice, tree) took 0.75 s and 72 MiB for that
// string and 0.5 s for the 10,000 products.
inline constexpr std::uint64_t kMaxLockFileBytes = 16ull * MiB;
inline constexpr std::size_t kLockMaxValues = 400'000;
// Products one imported archive is stored for by default (the names its IODD
// gives). Each gets its own copy and a pin that lists every variant, so the
// copies and the lock grow with the square of the variants: an IODD of 450
// variants would write a lock past kLockMaxValues that no run could read
// again. Real IODDs describe 1 to a few dozen variants.
inline constexpr std::size_t kMaxImportedNames = 100;
// How long recording pins waits for another writer to release the lock
// file's directory: a writer holds it for milliseconds, so a minute means
// one that has hung.
inline constexpr milliseconds kDefaultLockWait{60'000};

// --- IODD reading -------------------------------------------------------------
// The XML of an IODD is parsed as it streams out of its archive, with no DTD
// and no entities at all, so its cost grows only with these bounds (and
// kMaxXmlSize above, which also holds for a document fed to the reader bare).

// Elements open inside one another. Real IODDs nest about a dozen deep (menus
// in menus, records in data types); the parser keeps a frame per open
// element, so a document of nothing but opening tags is stopped here.
inline constexpr std::size_t kIoddMaxDepth = 128;
// Elements in one document. A real IODD element with its attributes and
// indentation takes 30 to 80 bytes, so a real-shaped 64 MiB IODD holds at most
// about two million; this stops a file of bare "<a/>" sooner than its size.
inline constexpr std::size_t kIoddMaxElements = 4'000'000;
// Bytes of an XML member read before its root element shows whether it is the
// IODD. Until then its bytes cannot go to the caller's copy and are held; a
// real prolog (declaration and a copyright comment) takes well under 4 KiB.
inline constexpr std::size_t kIoddMaxBytesBeforeRoot = 1 * MiB;
// Texts of the primary language held only to name the variants. A text that
// a variant's Name has already asked for is always held (real IODDs name
// their variants before their texts); others, seen before the variant that
// may name them, only up to this many bytes in all: of the thousands of menu
// and parameter texts of a large IODD, no more than this is ever held.
inline constexpr std::size_t kIoddMaxUnclaimedText = 256 * KiB;
// What an IODD says of itself is shown in log lines and pinned in
// tavrin.lock. Real IODDs describe a few variants (dozens at most) with names
// of a few dozen characters; these caps keep one hostile IODD from making a
// lock past its own caps (kMaxLockFileBytes, 10,000 products) or a log line
// of megabytes.
inline constexpr std::size_t kIoddMaxVariants = 256;
inline constexpr std::size_t kIoddMaxIdentityText = 256;
// Bytes read out of one archive, every member together. libzip checks a
// member's CRC only when it is read to its end, so each member is read, images
// included; real archives expand to about their own size (PNG images do not
// compress). Twice the largest archive taken from the finder, so a member that
// inflates without end is refused after seconds rather than read for hours.
inline constexpr std::uint64_t kIoddArchiveMaxExpanded = 2 * kFinderArchive;

}  // namespace limits
}  // namespace tavrin
