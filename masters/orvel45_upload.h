#pragma once

// Installing an IODD archive on an ORVEL4/5 master through its web form.

#include <optional>
#include <string>

#include "core/log.h"
#include "core/outcome.h"

namespace masters {

// Sends the archive (file_path, or "iodd_file_{device_name}.zip"), logs the
// master's verdict and returns how it ended. Handles a missing archive, a transport failure and a reply
// that is not JSON itself; other failures leave as exceptions that are not
// net::TransportError.
tavrin::Outcome uploadIodd(const std::string& ip_address, const std::string& device_name,
                const tavrin::LogCallback& log_callback,
                const std::optional<std::string>& file_path = std::nullopt);

}  // namespace masters
