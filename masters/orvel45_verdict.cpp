#include "masters/orvel45_verdict.h"

#include <nlohmann/json.hpp>

#include "core/bounded_json.h"
#include "core/json_rules.h"
#include "core/utf8_text.h"

namespace masters {

namespace {

using nlohmann::json;
using tavrin::json_rules::equals_number;

// A string matches when the phrase occurs anywhere in it, but an array element or object key must
// equal it exactly. With a full stop added, the phrase still matches as plain text but not as an
// array element.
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
      return false;
  }
}

// The master's explanation as the user reads it. A value that is no text is
// shown as its JSON text: it is all the master said.
std::string explanation(const json& error) {
  if (error.is_string()) return error.get<std::string>();
  // Replies are decoded within a depth bound, so dumping cannot recurse
  // deeply.
  return error.dump(-1, ' ', false, json::error_handler_t::replace);
}

// The verdict on a reply decoded as JSON.
tavrin::Outcome judge_decoded(const json& reply, const std::string& device_name,
                              const tavrin::LogCallback& log_callback) {
  if (!reply.is_object()) {
    log_callback(
        unreadable_reply_line(device_name, "it is " + tavrin::json_rules::kind_of(reply) + ", not a JSON object"),
        tavrin::kError);
    return tavrin::Outcome::UploadRefused;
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
  log_callback("Error: " + (has_error ? explanation(*error) : std::string("No error message provided.")),
               tavrin::kError);
  return tavrin::Outcome::UploadRefused;
}

}  // namespace

std::string unreadable_reply_line(const std::string& device_name, const std::string& why) {
  return "Cannot read the master's reply for " + device_name + ": " + why;
}

tavrin::Outcome judge_orvel45_reply(const std::string& body, const std::string& device_name,
                                    const tavrin::LogCallback& log_callback) {
  json decoded;
  try {
    decoded = tavrin::parse_json_within(body);
  } catch (const tavrin::JsonRefused& refused) {
    log_callback(unreadable_reply_line(device_name, refused.what()), tavrin::kError);
    return tavrin::Outcome::UploadRefused;
  }
  if (decoded.is_discarded()) {
    log_callback("Failed to parse JSON response. Response Text: " + tavrin::to_valid_utf8(body), tavrin::kError);
    return tavrin::Outcome::UploadRefused;
  }
  return judge_decoded(decoded, device_name, log_callback);
}

}  // namespace masters
