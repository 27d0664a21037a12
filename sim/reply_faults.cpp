#include "sim/reply_faults.h"

#include <httplib.h>

#include <cstddef>
#include <memory>

namespace sim {

namespace {
// Filler for a dropped reply without a body of its own.
constexpr std::size_t DROP_FILLER_SIZE = 1024;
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

}  // namespace sim
