#include "cli/json_event.h"

#include <ctime>

#include <nlohmann/json.hpp>

#include "cli/iodd_json.h"

namespace cli {

const char* step_name(Step step) {
  switch (step) {
    case Step::Log:
      return "log";
    case Step::Listed:
      return "listed";
    case Step::Device:
      return "device";
    case Step::Master:
      return "master";
    case Step::Plan:
      return "plan";
  }
  return "log";
}

std::string utc_timestamp(std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  const auto since_epoch = when.time_since_epoch();
  const std::time_t seconds = static_cast<std::time_t>(duration_cast<std::chrono::seconds>(since_epoch).count());
  // The part below a whole second: 1714564800123 ms since the epoch leaves 123.
  const auto millis = duration_cast<milliseconds>(since_epoch).count() % 1000;
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(millis));
  return text;
}

std::string json_line(const Event& event, std::chrono::system_clock::time_point when) {
  nlohmann::ordered_json object;
  object["time"] = utc_timestamp(when);
  object["master"] = text_or_null(event.master);
  object["address"] = text_or_null(event.address);
  object["device"] = text_or_null(event.device);
  object["step"] = step_name(event.step);
  object["outcome"] = text_or_null(event.outcome);
  object["kind"] = text_or_null(event.kind);
  object["message"] = text_or_null(event.message);
  if (event.done) object["done"] = *event.done;
  if (event.failed) object["failed"] = *event.failed;
  if (!event.source.empty()) object["source"] = event.source;
  if (!event.iodd_id.empty()) object["ioddId"] = event.iodd_id;
  if (!event.vendor_id.empty()) object["vendorId"] = event.vendor_id;
  if (!event.file.empty()) object["file"] = event.file;
  if (event.hits) object["hits"] = *event.hits;
  if (!event.version_string.empty()) object["versionString"] = event.version_string;
  if (!event.iolink_rev.empty()) object["ioLinkRev"] = event.iolink_rev;
  if (event.iodd) object["iodd"] = iodd_json(*event.iodd);
  return object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace cli
