#pragma once

#include <string>

namespace sim {

// Shuts down every connected socket of this process whose local end is
// host:port, i.e. the connections a server on that address accepted.
// cpp-httplib only notices a stop between requests, so a client that keeps
// an idle keep-alive connection would otherwise hold stop() for the whole
// keep-alive time-out. A host that is not a numeric address matches any
// local address with that port.
void shutdown_accepted_sockets(const std::string& host, int port);

}  // namespace sim
