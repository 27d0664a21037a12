#pragma once

// Installing an IODD archive on an ORVEL4/5 master through its web form.

#include <string>

#include "core/log.h"
#include "core/opened_file.h"
#include "core/outcome.h"

namespace masters {

// Sends the archive already opened, logs the master's verdict and returns
// how it ended: exactly its bytes are sent, under its file name, whatever
// another job renames over that name meanwhile. Every failure of the
// archive, the connection or the reply is logged here and ends this call
// only; nothing but an exhausted machine (std::bad_alloc) leaves as an
// exception.
tavrin::Outcome uploadIodd(const std::string& ip_address, const std::string& device_name,
                           const tavrin::LogCallback& log_callback, const tavrin::SharedFile& archive);

}  // namespace masters
