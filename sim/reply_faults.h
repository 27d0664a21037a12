#pragma once

// Faults a simulated peer can put into a reply.

#include <string>

namespace httplib {
struct Response;
}  // namespace httplib

namespace sim {

// Announces the whole body, sends half of it, then has cpp-httplib close the
// connection (a content provider that fails ends the connection). An empty
// body is replaced by filler, so there is a half to send.
void drop_mid_body(httplib::Response& res, const std::string& body, const std::string& content_type);

}  // namespace sim
