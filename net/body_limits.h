#pragma once

// The largest reply each exchange accepts, beside the time-outs in
// net/timeouts.h. Every reply a master or the finder sends is held to a cap
// that fits what it carries, so a hostile or broken peer costs at most a few
// MiB of memory (JSON replies are also walked for depth and size before a
// tree is built: core/bounded_json.h). The README's limits table mirrors
// this one.

#include <cstddef>

namespace net::limits {

inline constexpr std::size_t KiB = 1024;
inline constexpr std::size_t MiB = 1024 * KiB;

// A master's device document: a few KiB for a master with many ports.
inline constexpr std::size_t kDiscoveryDocument = 1 * MiB;
// A finder search reply: one page of at most 8 hits, a few KiB.
inline constexpr std::size_t kFinderSearchReply = 1 * MiB;
// An IODD archive from the finder. Real ones are well under 10 MiB; the cap
// stops a peer that streams without end from filling the disk.
inline constexpr std::size_t kFinderArchive = 256 * MiB;
// An ORVEL4/5 upload verdict: a small JSON object, or an error page whose
// text goes into the log.
inline constexpr std::size_t kOrvel45Verdict = 256 * KiB;
// Every ORVEL20 upload reply: status queries, the announcement, the chunks.
inline constexpr std::size_t kOrvel20Reply = 64 * KiB;

}  // namespace net::limits
