#pragma once

// Faults a simulated peer can put into a reply.

#include <chrono>
#include <functional>
#include <string>

#include "sim/server.h"

namespace httplib {
struct Response;
}  // namespace httplib

namespace sim {

// Sleeps for the duration unless the peer stops meanwhile; false when it does.
using Hold = std::function<bool(std::chrono::milliseconds)>;

// Announces the whole body, sends half of it, then has cpp-httplib close the
// connection (a content provider that fails ends the connection). An empty
// body is replaced by filler, so there is a half to send.
void drop_mid_body(httplib::Response& res, const std::string& body, const std::string& content_type);

// Fills `res` from a scripted reply of any fault but Stall (which lets the
// peer's handler answer). `hold` paces a drip; it must stay callable until
// the connection is done, since the body is sent after this returns.
void answer_scripted(httplib::Response& res, const ScriptedReply& script, const Hold& hold);

}  // namespace sim
