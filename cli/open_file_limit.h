#pragma once

// Every worker holds sockets (its finder connection, the master's session)
// and files (the archive downloading, the one uploading, the XML extracted
// from it). A process that runs out of descriptors sees its connections
// fail, and a healthy master would be reported unreachable; so the run never
// starts more workers than the limit on open files can carry.

#include <cstdint>
#include <cstdio>

namespace cli {

// Descriptors counted per worker: about three at a time in practice, and
// libcurl and OpenSSL open files of their own now and then.
inline constexpr std::uint64_t kDescriptorsPerWorker = 8;
// For the standard streams, the staging directory's lock, libcurl's and
// OpenSSL's own files, and whatever else the process opens.
inline constexpr std::uint64_t kDescriptorReserve = 32;

// Raises the soft limit on open files to the hard limit: the soft limit a
// shell gives (often 1024, sometimes far less) is a default, not a choice.
void raise_open_file_limit() noexcept;

// How many workers the current limit on open files carries, from 1 to
// `wanted`. When that is fewer than `wanted`, says so once on `warnings`,
// naming both numbers and the limit.
int workers_within_open_file_limit(int wanted, std::FILE* warnings);

}  // namespace cli
