#include "sim/orvel45_upload.h"

#include <array>

#include <httplib.h>

#include "sim/crypto.h"

namespace sim {

namespace {

using nlohmann::json;

// What the master's form handler insists on. Returns why the form is refused,
// or an empty text.
std::string check_upload_form(const std::vector<ReceivedFormPart>& parts) {
  // The count is checked first because everything below indexes parts 0 to 3 directly.
  static const std::array<const char*, 4> kOrder{"name", "itemid", "ajax", "userfile"};
  if (parts.size() != kOrder.size()) {
    return "expected 4 parts (name, itemid, ajax, userfile), got " + std::to_string(parts.size());
  }
  for (std::size_t i = 0; i < kOrder.size(); ++i) {
    if (parts[i].name != kOrder[i]) {
      return "part " + std::to_string(i + 1) + " is \"" + parts[i].name + "\", expected \"" + kOrder[i] + "\"";
    }
  }
  // A part counts as a text field only while it has no file name at all; even an empty one makes
  // it a file.
  for (std::size_t i = 0; i < 3; ++i) {
    if (parts[i].file_name) return "the text field \"" + parts[i].name + "\" was sent as a file";
  }
  const ReceivedFormPart& userfile = parts[3];
  if (!userfile.file_name || userfile.file_name->empty()) return "\"userfile\" carries no file name";
  // Comparing as optionals also refuses a part without any content type, reported as "".
  if (userfile.content_type != std::optional<std::string>("application/x-zip-compressed")) {
    return "\"userfile\" has content type \"" + userfile.content_type.value_or("") +
           "\", expected \"application/x-zip-compressed\"";
  }
  // Needs the file name check above, since it dereferences the optional.
  if (parts[0].data != *userfile.file_name) {
    return "\"name\" is \"" + parts[0].data + "\" but the file is \"" + *userfile.file_name + "\"";
  }
  if (!parts[1].data.empty()) return "\"itemid\" is \"" + parts[1].data + "\", expected it empty";
  if (parts[2].data != "1") return "\"ajax\" is \"" + parts[2].data + "\", expected \"1\"";
  return {};
}

}  // namespace

std::vector<Orvel45Upload> Orvel45UploadState::uploads() const {
  std::lock_guard lock(mutex_);
  return uploads_;
}

std::set<std::string> Orvel45UploadState::installed() const {
  std::lock_guard lock(mutex_);
  return installed_;
}

// Leaves the upload list alone; the next upload under this name gets "Overwrite?".
void Orvel45UploadState::preinstall(const std::string& file_name) {
  std::lock_guard lock(mutex_);
  installed_.insert(file_name);
}

// Names added with preinstall() go too, so add them again afterwards if they are still needed.
void Orvel45UploadState::clear() {
  std::lock_guard lock(mutex_);
  uploads_.clear();
  installed_.clear();
}

Orvel45Upload Orvel45UploadState::receive(const std::string& content_type, const std::string& body) {
  ParsedForm form = parse_multipart_form(content_type, body);
  Orvel45Upload upload;
  upload.parts = std::move(form.parts);
  upload.problem = form.ok() ? check_upload_form(upload.parts) : form.problem;
  // Filled for a refused form too, as long as it had four parts.
  if (upload.parts.size() == 4) upload.archive_sha256 = sha256_hex(upload.parts[3].data);

  // Parsing and hashing are done before locking, so a large body doesn't hold up other threads.
  // Looking up the name and inserting it share one lock; otherwise two simultaneous uploads of the
  // same file could both be told they were installed.
  std::lock_guard lock(mutex_);
  json answer;
  if (!upload.problem.empty()) {
    upload.status = 400;
    answer = {{"success", 0}, {"poptitle", "Error"}, {"error", "Malformed upload: " + upload.problem}};
  } else if (const std::string& file_name = *upload.parts[3].file_name; installed_.count(file_name) != 0) {
    // Only the name decides, not the content. Nothing is replaced, so a third upload gets the same
    // answer.
    upload.status = 200;
    answer = {{"success", 0},
              {"poptitle", "Overwrite?"},
              {"error", "An IODD from " + file_name + " is already installed. Overwrite it?"}};
  } else {
    installed_.insert(file_name);
    upload.status = 200;
    answer = {{"success", 1}, {"poptitle", "Upload"}, {"error", ""}};
  }
  upload.answer = answer.dump();
  uploads_.push_back(upload);
  return upload;
}

std::shared_ptr<Orvel45UploadState> add_orvel45_upload_endpoint(Server& server) {
  auto state = std::make_shared<Orvel45UploadState>();
  // The handler's copy of the pointer keeps the state alive even if the caller drops the returned
  // one.
  server.on_post(kOrvel45UploadPath, [state](const httplib::Request& request, httplib::Response& response) {
    const Orvel45Upload upload = state->receive(request.get_header_value("Content-Type"), request.body);
    response.status = upload.status;
    response.set_content(upload.answer, "application/json");
  });
  return state;
}

namespace orvel45_replies {

ScriptedReply json_reply(int status, const json& body) {
  ScriptedReply reply;
  reply.status = status;
  reply.body = body.dump();
  reply.content_type = "application/json";
  return reply;
}

ScriptedReply installed() {
  return json_reply(200, {{"success", 1}, {"poptitle", "Upload"}, {"error", ""}});
}

ScriptedReply already_installed() {
  return json_reply(
      200, {{"success", 0}, {"poptitle", "Overwrite?"}, {"error", "This IODD is already installed. Overwrite it?"}});
}

ScriptedReply updated_with_warnings() {
  return json_reply(200,
                    {{"success", 0},
                     {"poptitle", "Warning"},
                     {"error", "Unknown element ignored in line 12. The IODD file has been updated successfully."}});
}

ScriptedReply refused(const std::string& error) {
  return json_reply(200, {{"success", 0}, {"poptitle", "Error"}, {"error", error}});
}

ScriptedReply refused_without_error() {
  return json_reply(200, {{"success", 0}, {"poptitle", "Error"}});
}

ScriptedReply html_page(int status, const std::string& title) {
  ScriptedReply reply;
  reply.status = status;
  reply.body =
      "<!DOCTYPE html>\n<html><head><title>" + title + "</title></head><body><h1>" + title + "</h1></body></html>\n";
  reply.content_type = "text/html";
  return reply;
}

ScriptedReply unauthorized_page() {
  return html_page(401, "401 Unauthorized");
}

ScriptedReply empty_body() {
  ScriptedReply reply;
  reply.status = 200;
  reply.content_type = "text/html";
  return reply;
}

ScriptedReply not_an_object() {
  return json_reply(200, json::array({1, "installed"}));
}

// The body is the 44 bytes {"error":"","poptitle":"Upload","success":1}; 22 are sent, so the
// client's JSON ends right after "poptitle".
ScriptedReply dropped_connection() {
  ScriptedReply reply = installed();
  reply.fault = ScriptedReply::Fault::DropMidBody;
  return reply;
}

}  // namespace orvel45_replies

}  // namespace sim
