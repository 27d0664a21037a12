#include "sim/reply_faults.h"

#include <httplib.h>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <vector>

namespace sim {

namespace {

// Filler for a dropped reply without a body of its own.
constexpr std::size_t DROP_FILLER_SIZE = 1024;
// Bytes handed to cpp-httplib per call for a body sent at full speed.
constexpr std::size_t BLOCK_SIZE = 64 * 1024;
// How often a drip sends; rates below 10 bytes per second send one byte at
// longer intervals.
constexpr std::chrono::milliseconds DRIP_TICK{100};

struct Pace {
  std::size_t bytes_per_step = 0;  // 0: as fast as the connection takes them
  std::chrono::milliseconds pause{0};
};

Pace pace_of(const ScriptedReply& script) {
  if (script.fault != ScriptedReply::Fault::Drip) return {};
  const std::size_t rate = std::max<std::size_t>(1, script.drip_rate);
  const std::size_t per_tick = rate * static_cast<std::size_t>(DRIP_TICK.count()) / 1000;
  if (per_tick >= 1) return {per_tick, DRIP_TICK};
  return {1, std::chrono::milliseconds(1000 / rate)};
}

// One call of cpp-httplib's content provider: the next block, or the next
// drip step and its pause. False ends the connection (the client has gone,
// or the peer is stopping).
bool send_step(const GeneratedBody& body, std::uint64_t offset, const Pace& pace, const Hold& hold,
               httplib::DataSink& sink) {
  const std::size_t want = pace.bytes_per_step == 0 ? BLOCK_SIZE : pace.bytes_per_step;
  std::vector<char> buffer(static_cast<std::size_t>(std::min<std::uint64_t>(want, body.size() - offset)));
  const std::size_t n = body.copy(offset, buffer.data(), buffer.size());
  if (!sink.write(buffer.data(), n)) return false;
  return pace.bytes_per_step == 0 || hold(pace.pause);
}

}  // namespace

void drop_mid_body(httplib::Response& res, const std::string& body, const std::string& content_type) {
  auto bytes = std::make_shared<std::string>(body.empty() ? std::string(DROP_FILLER_SIZE, 'x') : body);
  res.set_content_provider(bytes->size(), content_type,
                           [bytes](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                             const std::size_t half = bytes->size() / 2;
                             if (offset < half) sink.write(bytes->data() + offset, half - offset);
                             return false;
                           });
}

void answer_scripted(httplib::Response& res, const ScriptedReply& script, const Hold& hold) {
  res.status = script.status;
  for (const auto& [name, value] : script.headers) res.set_header(name, value);
  if (script.fault == ScriptedReply::Fault::DropMidBody) return drop_mid_body(res, script.body, script.content_type);
  if (script.fault == ScriptedReply::Fault::Redirect) {
    if (script.status == 200) res.status = 302;
    res.set_header("Location", script.location);
    return res.set_content(script.body, script.content_type);
  }

  const Pace pace = pace_of(script);
  if (!script.generated && !script.chunked && pace.bytes_per_step == 0) {
    return res.set_content(script.body, script.content_type);
  }
  auto body = std::make_shared<const GeneratedBody>(script.generated ? *script.generated
                                                                     : GeneratedBody{script.body, "", 0, ""});
  if (script.chunked) {
    res.set_chunked_content_provider(script.content_type,
                                     [body, pace, hold](std::size_t offset, httplib::DataSink& sink) {
                                       if (offset >= body->size()) {
                                         sink.done();
                                         return true;
                                       }
                                       return send_step(*body, offset, pace, hold, sink);
                                     });
  } else if (body->size() == 0) {
    res.set_content("", script.content_type);
  } else {
    res.set_content_provider(static_cast<std::size_t>(body->size()), script.content_type,
                             [body, pace, hold](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                               return send_step(*body, offset, pace, hold, sink);
                             });
  }
}

}  // namespace sim
