#pragma once

// Installing an IODD on an ORVEL20 master: the XML description goes through a
// Digest-protected upload transaction on "/file_upload".

#include <cstddef>
#include <optional>
#include <string>

#include "core/log.h"
#include "core/outcome.h"

namespace masters {

inline constexpr const char* USERNAME = "admin";
inline constexpr std::size_t CHUNK_SIZE = 10240;

// Extracts the archive's XML (file_path, or "iodd_file_{device_name}.zip"),
// then runs the transaction and returns how it ended. Every way it can end
// early is logged here, naming the file and the cause, except a transport
// failure of the announcement or of a chunk: that leaves as
// net::TransportError, for the calling job to report.
tavrin::Outcome uploadIoddorvel20(const std::string& ip_address, const std::string& device_name,
                                  const tavrin::LogCallback& log_callback,
                                  const std::optional<std::string>& file_path = std::nullopt);

}  // namespace masters
