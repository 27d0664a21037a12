#pragma once

// The IODD upload form of a simulated ORVEL4/5 master:
// POST /index.php/attached_devices_tab/do_upload, a multipart form of exactly
// "name", "itemid", "ajax" and "userfile", in that order, without
// credentials. It checks every upload strictly, records what it received, and
// answers like a real master: a first upload of a file name installs it, a
// second one of the same name is answered with "Overwrite?".
//
// Other verdicts and faults are scripted on the server with the canned
// replies below: server.script("POST", kOrvel45UploadPath, {...}). Scripted
// replies skip the form check; the server still records the request.

#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/multipart_form.h"
#include "sim/server.h"

namespace sim {

inline constexpr const char* kOrvel45UploadPath = "/index.php/attached_devices_tab/do_upload";

// One upload as the endpoint saw it.
struct Orvel45Upload {
  std::vector<ReceivedFormPart> parts;  // in the order received
  std::string archive_sha256;           // hex digest of the "userfile" content
  std::string problem;                  // why the form was refused; empty when it was accepted
  int status = 0;                       // the status answered
  std::string answer;                   // the body answered
};

// What the endpoint knows. Thread-safe: the server's threads write it while a
// test or the simulator's console reads it.
class Orvel45UploadState {
 public:
  std::vector<Orvel45Upload> uploads() const;
  std::set<std::string> installed() const;  // file names of the installed IODDs
  // An IODD the master holds before anything is uploaded.
  void preinstall(const std::string& file_name);
  void clear();

  // Checks the form, installs the archive or declines it, and returns the
  // record of this upload. Called by the endpoint's handler.
  Orvel45Upload receive(const std::string& content_type, const std::string& body);

 private:
  mutable std::mutex mutex_;
  std::vector<Orvel45Upload> uploads_;
  std::set<std::string> installed_;
};

// Registers the upload endpoint on a server that has not started yet.
std::shared_ptr<Orvel45UploadState> add_orvel45_upload_endpoint(Server& server);

// Canned replies of ORVEL4/5 masters for Server::script.
namespace orvel45_replies {
ScriptedReply json_reply(int status, const nlohmann::json& body);
ScriptedReply installed();                                      // {"success":1,...}
ScriptedReply already_installed();                              // "success" 0, "poptitle" "Overwrite?"
ScriptedReply updated_with_warnings();                          // "success" 0, the updated phrase inside "error"
ScriptedReply refused(const std::string& error);                // "success" 0 with this "error"
ScriptedReply refused_without_error();                          // "success" 0, no "error" member
ScriptedReply html_page(int status, const std::string& title);  // the web server's own error page
ScriptedReply unauthorized_page();                              // 401 with an HTML page
ScriptedReply empty_body();                                     // 200 with nothing in it
ScriptedReply not_an_object();                                  // a JSON array
ScriptedReply dropped_connection();                             // half the answer, then the connection closes
}  // namespace orvel45_replies

}  // namespace sim
