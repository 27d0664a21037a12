#pragma once

#include <string>

#include "net/session.h"
#include "repository/pending_archive.h"

namespace repository {

// GETs the archive, again after each 503 (waiting 1 second after every 503,
// the last one included) for at most 3 attempts, within the limits of
// net::Exchange::FinderDownload (a minimum average rate, a size cap) and
// following redirects to https only. The body of a 200 reply streams into
// `archive`. Returns the status of the last reply.
// Throws net::TransportError when an attempt gets no reply or its reply is
// refused (too large, too slow, redirected elsewhere than https), and
// std::runtime_error when the archive cannot be written.
long download_archive(net::Session& session, const std::string& url, PendingArchive& archive);

}  // namespace repository
