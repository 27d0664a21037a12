#include "masters/orvel45_verdict.h"

#include <stdexcept>

#include "core/json_rules.h"

namespace masters {

namespace {

using nlohmann::json;
using tavrin::json_rules::equals_number;

bool holds_updated_phrase(const json& error) {
  switch (error.type()) {
    case json::value_t::string:
      return error.get_ref<const std::string&>().find(kIoddUpdatedPhrase) != std::string::npos;
    case json::value_t::array:
      for (const json& element : error) {
        if (element.is_string() && element.get_ref<const std::string&>() == kIoddUpdatedPhrase) return true;
      }
      return false;
    case json::value_t::object:
      return error.contains(kIoddUpdatedPhrase);
    default:
      throw std::runtime_error("ORVEL4/5 upload reply: \"error\" is " + std::string(error.type_name()) +
                               ", not a text");
  }
}

}  // namespace

tavrin::Outcome judge_orvel45_reply(const json& reply, const std::string& device_name, const tavrin::LogCallback& log_callback) {
  if (!reply.is_object()) {
    throw std::runtime_error("ORVEL4/5 upload reply is " + std::string(reply.type_name()) + ", not an object");
  }

  const auto success = reply.find("success");
  const bool has_success = success != reply.end();
  if (has_success && equals_number(*success, 1)) {
    log_callback("IODD file uploaded successfully for device " + device_name, tavrin::kSuccess);
    return tavrin::Outcome::Installed;
  }

  const auto poptitle = reply.find("poptitle");
  if (has_success && equals_number(*success, 0) && poptitle != reply.end() && *poptitle == "Overwrite?") {
    log_callback("IODD file already exists on the Io-link master for " + device_name, tavrin::kError);
    return tavrin::Outcome::AlreadyInstalled;
  }

  const auto error = reply.find("error");
  const bool has_error = error != reply.end();
  if (has_error && holds_updated_phrase(*error)) {
    log_callback("IODD file uploaded successfully (with warnings) for " + device_name, tavrin::kSuccess);
    return tavrin::Outcome::Installed;
  }

  log_callback("An error occurred during upload for " + device_name, tavrin::kError);
  if (has_error && !error->is_string()) {
    throw std::runtime_error("ORVEL4/5 upload reply: \"error\" is " + std::string(error->type_name()) +
                             ", not a text");
  }
  log_callback("Error: " + (has_error ? error->get<std::string>() : std::string("No error message provided.")),
               tavrin::kError);
  return tavrin::Outcome::UploadRefused;
}

}  // namespace masters
