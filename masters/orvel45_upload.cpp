#include "masters/orvel45_upload.h"

#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/file_bytes.h"
#include "core/utf8_text.h"
#include "masters/orvel45_verdict.h"
#include "net/session.h"
#include "net/timeouts.h"

namespace masters {

namespace {

// The master's form names the IODD after the uploaded file, so it gets the
// last path component only. Only '/' separates components: on this platform
// a backslash is an ordinary character of a file name.
std::string base_name(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::vector<net::FormPart> upload_form(const std::string& file_name, std::string archive) {
  std::vector<net::FormPart> parts;
  parts.push_back({"name", file_name, std::nullopt, std::nullopt, std::nullopt});
  parts.push_back({"itemid", "", std::nullopt, std::nullopt, std::nullopt});
  parts.push_back({"ajax", "1", std::nullopt, std::nullopt, std::nullopt});
  parts.push_back({"userfile", std::move(archive), file_name, "application/x-zip-compressed", std::nullopt});
  return parts;
}

}  // namespace

tavrin::Outcome uploadIodd(const std::string& ip_address, const std::string& device_name,
                const tavrin::LogCallback& log_callback, const std::optional<std::string>& file_path) {
  const std::string path = file_path.value_or("iodd_file_" + device_name + ".zip");
  const std::string url = "http://" + ip_address + "/index.php/attached_devices_tab/do_upload";

  // IODD archives are small, so the whole file goes into the form; the file
  // itself is closed again before the request starts.
  std::optional<std::string> archive = tavrin::read_file_if_exists(path);
  if (!archive) {
    log_callback("The file " + path + " was not found.", tavrin::kError);
    return tavrin::Outcome::ArchiveUnusable;
  }

  net::Response reply;
  try {
    net::Session session;
    reply = session.post_form(url, upload_form(base_name(path), std::move(*archive)), net::limits::kOrvel45Upload);
  } catch (const net::TransportError& failure) {
    log_callback("An error occurred during POST: " + std::string(failure.what()), tavrin::kError);
    return tavrin::Outcome::MasterUnreachable;
  }

  // Only the body decides: masters answer verdicts with error statuses too.
  const nlohmann::json decoded = nlohmann::json::parse(reply.body, nullptr, /*allow_exceptions=*/false);
  if (decoded.is_discarded()) {
    log_callback("Failed to parse JSON response. Response Text: " + tavrin::to_valid_utf8(reply.body),
                 tavrin::kError);
    return tavrin::Outcome::UploadRefused;
  }
  return judge_orvel45_reply(decoded, device_name, log_callback);
}

}  // namespace masters
