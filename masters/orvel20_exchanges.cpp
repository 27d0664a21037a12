// The single exchanges of the ORVEL20 upload transaction, and its upload id.

#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>

#include "core/startup_settings.h"
#include "masters/orvel20_transaction.h"
#include "masters/orvel20_upload.h"
#include "masters/stdout_diagnostic.h"

namespace masters {

std::string with_upload_id(const std::string& base_url, int upid) {
  return base_url + "?upid=" + std::to_string(upid);
}

std::uintmax_t get_file_size(const std::string& file_path) { return std::filesystem::file_size(file_path); }

std::optional<nlohmann::json> get_status(net::Session& session, const std::string& base_url, int upid) {
  try {
    const net::Response response = session.get(with_upload_id(base_url, upid), net::limits::kOrvel20Exchange);
    if (response.status != 200) return std::nullopt;
    return nlohmann::json::parse(response.body);
  } catch (const std::exception& e) {
    print_diagnostic(std::string("Error in get_status: ") + e.what());
  } catch (...) {
    print_diagnostic("Error in get_status: unknown failure");
  }
  return std::nullopt;
}

std::optional<nlohmann::json> get_status(const std::string& base_url, int upid) {
  try {
    net::Session session;
    session.set_digest(net::DigestCredentials{USERNAME, tavrin::startup_settings().default_password});
    return get_status(session, base_url, upid);
  } catch (const std::exception& e) {
    // Only making the session can fail here.
    print_diagnostic(std::string("Error in get_status: ") + e.what());
    return std::nullopt;
  }
}

bool upload_file_in_chunks(net::Session& session, const std::string& file_path, const std::string& url) {
  std::ifstream file(file_path, std::ios::binary);
  if (!file) throw std::runtime_error("cannot open " + file_path + " for reading");
  std::string buffer(CHUNK_SIZE, '\0');
  for (;;) {
    file.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    if (file.bad()) throw std::runtime_error("cannot read " + file_path);
    const auto got = static_cast<std::size_t>(file.gcount());
    if (got == 0) return true;
    const net::Response response =
        session.post_raw(url, std::string(buffer.data(), got), net::limits::kOrvel20Exchange);
    if (response.status != 200) {
      print_diagnostic("Error uploading chunk.");
      return false;
    }
  }
}

bool upload_file_in_chunks(const std::string& file_path, const std::string& url,
                           const net::DigestCredentials& auth) {
  net::Session session;
  session.set_digest(auth);
  return upload_file_in_chunks(session, file_path, url);
}

int draw_upload_id() {
  static std::mutex mutex;
  static std::mt19937 generator{std::random_device{}()};
  std::uniform_int_distribution<int> distribution(1, 1000000);
  const std::lock_guard lock(mutex);
  return distribution(generator);
}

}  // namespace masters
