#pragma once

// Installing an IODD on an ORVEL20 master: the XML description goes through a
// Digest-protected upload transaction on "/file_upload" (its exchanges:
// masters/orvel20_exchanges.h; what the replies mean: orvel20_replies.h; the
// XML's extraction: orvel20_extract.h).

#include <chrono>
#include <optional>
#include <string>

#include "core/log.h"
#include "core/opened_file.h"
#include "core/outcome.h"

namespace masters {

struct Orvel20UploadOptions {
  // How long to keep polling for completion after the last chunk; also the
  // ceiling of every single exchange before it. Unset: the completion_poll
  // of net::limits_for(net::Exchange::Orvel20Exchange) when the upload starts.
  std::optional<std::chrono::milliseconds> completion_poll_limit;
  // Where the XML is extracted for this upload alone, in a private folder of
  // its own that is removed afterwards: "" for TMPDIR (or /tmp).
  std::string private_dir;
  // Also leave a copy of the XML at its member path below the working
  // directory, as the window always has; never written through a symbolic
  // link. The command line leaves none.
  bool copy_to_member_path = true;
};

// Extracts the XML from exactly the bytes of the opened `archive`, privately,
// then runs the transaction, reading the chunks from that private file, and
// returns how it ended. `device_name` names the device only where no file
// does. Every way it can end early is logged here, naming the file and the
// cause, except a transport failure of the announcement or of a chunk: that
// leaves as net::TransportError, for the calling job to report.
tavrin::Outcome uploadIoddorvel20(const std::string& ip_address, const std::string& device_name,
                                  const tavrin::LogCallback& log_callback, const tavrin::SharedFile& archive,
                                  const Orvel20UploadOptions& options = {});

}  // namespace masters
