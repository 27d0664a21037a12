// The ORVEL20 upload transaction: go-ahead, announcement, chunks, completion poll.

#include "masters/orvel20_upload.h"

#include <chrono>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/json_rules.h"
#include "core/startup_settings.h"
#include "masters/orvel20_transaction.h"

namespace masters {
namespace {

using nlohmann::json;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

// The master needs a moment between status queries, and a longer one while
// it reports that it is still busy (status 6).
constexpr milliseconds kPollWait{100};
constexpr milliseconds kBusyExtraWait{100};

// The status reply as an object, or nullptr when it counts as no reply. A
// reply that counts as present but is no object is a failure of the master
// that nothing here can act on, and not a transport failure.
const json* received_reply(const std::optional<json>& reply) {
  if (!reply || !tavrin::json_rules::is_present(*reply)) return nullptr;
  if (!reply->is_object()) {
    throw std::runtime_error(std::string("the master's status reply is a JSON ") + reply->type_name() +
                             ", not an object");
  }
  return &*reply;
}

bool status_is(const json& reply, double value) {
  return tavrin::json_rules::equals_number(tavrin::json_rules::member_or_null(reply, "status"), value);
}

std::string seconds_text(milliseconds duration) {
  std::ostringstream text;
  text << static_cast<double>(duration.count()) / 1000.0;
  return text.str();
}

// The announcement's members in the order the master expects them.
std::string announcement_body(std::uintmax_t size, const std::string& name, int upid) {
  nlohmann::ordered_json body;
  body["size"] = size;
  body["name"] = name;
  body["action"] = "iodd";
  body["upid"] = upid;
  body["aux"] = "";
  body["port"] = 0;
  // A member name that is not valid UTF-8 must not stop the upload: its
  // invalid bytes are sent as U+FFFD.
  return body.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// Polls until the master reports the upload finished or `limit` has passed.
tavrin::Outcome await_completion(net::Session& session, const std::string& base_url, int upid, const std::string& name,
                      milliseconds limit, const tavrin::LogCallback& log_callback) {
  const auto deadline = steady_clock::now() + limit;
  for (;;) {
    std::this_thread::sleep_for(kPollWait);
    const std::optional<json> status = get_status(session, base_url, upid);
    if (const json* reply = received_reply(status)) {
      if (status_is(*reply, 7) || status_is(*reply, 0)) {
        log_callback("Upload completed successfully for " + name, tavrin::kSuccess);
        return tavrin::Outcome::Installed;
      }
      if (status_is(*reply, 6)) std::this_thread::sleep_for(kBusyExtraWait);
    }
    if (steady_clock::now() >= deadline) {
      log_callback("Upload of " + name + " not confirmed by the master after " + seconds_text(limit) +
                       " s; giving up.",
                   tavrin::kError);
      return tavrin::Outcome::NotConfirmed;
    }
  }
}

}  // namespace

tavrin::Outcome uploadIoddorvel20(const std::string& ip_address, const std::string& device_name,
                                  const tavrin::LogCallback& log_callback,
                                  const std::optional<std::string>& file_path,
                                  const Orvel20UploadOptions& options) {
  const std::string archive_path = file_path.value_or("iodd_file_" + device_name + ".zip");
  const int upid = draw_upload_id();
  const std::string base_url = "http://" + ip_address + "/file_upload";

  const std::optional<std::string> xml_path = extract_xml_from_zip(archive_path);
  if (!xml_path) {
    log_callback("No XML file found in the ZIP archive: " + archive_path, tavrin::kError);
    return tavrin::Outcome::ArchiveUnusable;
  }
  const std::uintmax_t size = get_file_size(*xml_path);
  const std::string name = std::filesystem::path(*xml_path).filename().string();

  // One session for the whole transaction: one connection, and the Digest
  // challenge answered once and then reused by every later request.
  net::Session session;
  session.set_digest(net::DigestCredentials{USERNAME, tavrin::startup_settings().default_password});

  const std::optional<json> first_reply = get_status(session, base_url, upid);
  const json* go_ahead = received_reply(first_reply);
  if (go_ahead == nullptr || !status_is(*go_ahead, 0)) return tavrin::Outcome::UploadRefused;

  log_callback("Uploading file: " + name, tavrin::kInfo);
  const net::Response announced =
      session.post_json(base_url, announcement_body(size, name, upid), net::limits::kOrvel20Exchange);
  if (announced.status != 200) return tavrin::Outcome::UploadRefused;

  if (!upload_file_in_chunks(session, *xml_path, with_upload_id(base_url, upid))) {
    return tavrin::Outcome::UploadRefused;
  }

  return await_completion(session, base_url, upid, name, options.completion_poll_limit, log_callback);
}

tavrin::Outcome uploadIoddorvel20(const std::string& ip_address, const std::string& device_name,
                                  const tavrin::LogCallback& log_callback,
                                  const std::optional<std::string>& file_path) {
  return uploadIoddorvel20(ip_address, device_name, log_callback, file_path, Orvel20UploadOptions{});
}

}  // namespace masters
