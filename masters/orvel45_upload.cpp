#include "masters/orvel45_upload.h"

#include <utility>
#include <vector>

#include "core/file_bytes.h"
#include "core/opened_file.h"
#include "masters/orvel45_verdict.h"
#include "net/exchange_limits.h"
#include "net/session.h"

namespace masters {

namespace {

// The master's form names the IODD after the uploaded file, so it gets the
// last path component only. Only '/' separates components: on this platform
// a backslash is an ordinary character of a file name.
std::string base_name(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The archive is streamed from disk while the request goes out, so an
// archive of any size costs the same little memory. libcurl takes a path:
// the opened file's own one ("/proc/self/fd/N") reaches exactly its bytes,
// whatever has been renamed over its name since.
net::Request upload_request(const std::string& url, const tavrin::OpenedFile& archive) {
  const std::string file_name = base_name(archive.path());
  net::Request request;
  request.method = net::Request::Method::Post;
  request.url = url;
  const net::ExchangeLimits limits = net::limits_for(net::Exchange::Orvel45Upload);
  request.timeouts = limits.timeouts;
  request.max_body = limits.max_body;
  request.form.push_back({"name", file_name, std::nullopt, std::nullopt, std::nullopt});
  request.form.push_back({"itemid", "", std::nullopt, std::nullopt, std::nullopt});
  request.form.push_back({"ajax", "1", std::nullopt, std::nullopt, std::nullopt});
  request.form.push_back({"userfile", "", file_name, "application/x-zip-compressed", archive.reopen_path()});
  return request;
}

}  // namespace

tavrin::Outcome uploadIodd(const std::string& ip_address, const std::string& device_name,
                           const tavrin::LogCallback& log_callback, const tavrin::SharedFile& archive) {
  if (!archive) {
    log_callback("No archive was given for " + device_name + ".", tavrin::kError);
    return tavrin::Outcome::ArchiveUnusable;
  }
  const std::string url = "http://" + ip_address + "/index.php/attached_devices_tab/do_upload";

  // Told before any request: once libcurl is sending, an archive that
  // could not be opened would only show as a vague transfer failure.
  if (!archive->is_open()) {
    const tavrin::FileCheck& check = archive->check();
    if (check.state == tavrin::FileCheck::State::Missing) {
      log_callback("The file " + archive->path() + " was not found.", tavrin::kError);
    } else {
      log_callback("Cannot read the file " + archive->path() + ": " + check.problem, tavrin::kError);
    }
    return tavrin::Outcome::ArchiveUnusable;
  }

  net::Response reply;
  try {
    net::Session session;
    reply = session.perform(upload_request(url, *archive));
  } catch (const net::ReplyRefused& refused) {
    // The master answered, with a verdict too large to be one.
    log_callback(unreadable_reply_line(device_name, refused.reason()), tavrin::kError);
    return tavrin::Outcome::UploadRefused;
  } catch (const net::TransportError& failure) {
    log_callback("An error occurred during POST: " + std::string(failure.what()), tavrin::kError);
    return tavrin::Outcome::MasterUnreachable;
  }

  // Only the body decides: masters answer verdicts with error statuses too.
  return judge_orvel45_reply(reply.body, device_name, log_callback);
}

}  // namespace masters
