/*
 * Serves one search reply and one endless archive over TLS, and looks at what a download has left
 * on disk. The search answers each request with the same pair of ids, which leads the client to
 * the download path, where a chunked provider writes until it is told to stop. The destructor and
 * the provider share the stopping_ flag across threads.
 */
#include "cli/trickling_finder.h"

#include <httplib.h>

#include <chrono>
#include <thread>

#include "sim/finder.h"

namespace cli_testing {
namespace {

// The 9 and the 7 must equal the vendorId and ioddId in the search reply, or the client would ask
// for a path that isn't served.
constexpr const char* kDownloadPath = "/api/vendors/9/iodds/7/files/zip/rated";

}  // namespace

TricklingFinder::TricklingFinder() {
  sim::Server::Options options;
  options.cert_file = ca_.certificates().server_cert_file;
  options.key_file = ca_.certificates().server_key_file;
  server_ = std::make_unique<sim::Server>(options);
  server_->on_get("/api/drivers", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(sim::search_reply_body({{{"ioddId", 7}, {"vendorId", 9}}}), "application/json");
  });
  server_->on_get(kDownloadPath, [this](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/zip", [this](std::size_t, httplib::DataSink& sink) {
      // Returning false ends the transfer. The write below also returns false once the client has
      // gone.
      if (stopping_) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      const std::string block(4096, 'Z');
      return sink.write(block.data(), block.size());
    });
  });
  server_->start();
}

TricklingFinder::~TricklingFinder() {
  // The flag is set before the server is stopped, so a provider in mid-transfer ends at its next
  // call, after a pause of about 20 ms.
  stopping_ = true;
  server_->stop();
}

bool download_begun(const std::filesystem::path& dir) {
  std::error_code error;
  // A directory the run hasn't created yet means that no download has begun; it isn't an error.
  if (!std::filesystem::exists(dir, error)) return false;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir, error)) {
    if (entry.is_regular_file(error) && entry.file_size(error) > 0) return true;
  }
  return false;
}

std::vector<std::string> files_below(const std::filesystem::path& dir) {
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    files.push_back(entry.path().lexically_relative(dir).string());
  }
  return files;
}

}  // namespace cli_testing
