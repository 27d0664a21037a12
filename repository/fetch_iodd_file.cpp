#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "core/startup_settings.h"
#include "net/session.h"
#include "repository/finder_download.h"
#include "repository/finder_search.h"
#include "repository/iodd_finder.h"
#include "repository/pending_archive.h"

namespace repository {

FinderConnection::FinderConnection() : session_(std::make_unique<net::Session>()) {}
FinderConnection::~FinderConnection() = default;
FinderConnection::FinderConnection(FinderConnection&&) noexcept = default;
FinderConnection& FinderConnection::operator=(FinderConnection&&) noexcept = default;
net::Session& FinderConnection::session() { return *session_; }

namespace {

std::string store_failure_line(const std::string& device_name, const std::string& why) {
  return "Cannot store the IODD file for " + device_name + ": " + why;
}

// Why a file of this name cannot be created in `directory`, found before any
// request: a product name can make a file name longer than the file system
// takes, and it would fail only after the whole download.
std::string unstorable_name(const std::string& file_name, const std::string& directory) {
  // A NUL would end the file name early at the system call, so the archive
  // would land under another name.
  if (file_name.find('\0') != std::string::npos) return "the product name holds a NUL character.";
  const long longest = ::pathconf(directory.empty() ? "." : directory.c_str(), _PC_NAME_MAX);
  if (longest > 0 && file_name.size() > static_cast<std::size_t>(longest)) {
    return std::generic_category().message(ENAMETOOLONG) + " (" + std::to_string(file_name.size()) +
           " bytes, at most " + std::to_string(longest) + ")";
  }
  return {};
}

}  // namespace

FetchedArchive fetch_archive(FinderConnection& finder, const std::string& device_name,
                             const tavrin::LogCallback& log_callback, const std::string& directory) {
  log_callback("Fetching IODD file for device: " + device_name, tavrin::kInfo);

  // A master can report a name that cannot be stored; it is turned away here
  // before any request.
  const std::string file_name = archive_file_name(device_name);
  if (const std::string why = unstorable_name(file_name, directory); !why.empty()) {
    log_callback(store_failure_line(device_name, why), tavrin::kError);
    return {tavrin::Outcome::ArchiveUnusable, {}};
  }
  const std::string path =
      directory.empty() || directory == "." ? file_name : (std::filesystem::path(directory) / file_name).string();

  const std::string& base_url = tavrin::startup_settings().iodd_finder_base_url;
  net::Session& session = finder.session();
  const SearchOutcome search = search_iodd(session, base_url, device_name);
  if (search.status != 200) {
    log_callback("Failed to retrieve IODD finder data for " + device_name +
                     ". Status code: " + std::to_string(search.status),
                 tavrin::kError);
    return {tavrin::Outcome::NotFound, {}};
  }
  if (!search.first_hit) {
    log_callback("IODD ID not found for " + device_name + ".", tavrin::kError);
    return {tavrin::Outcome::NotFound, {}};
  }

  PendingArchive archive(path);
  long status = 0;
  try {
    status = download_archive(session, download_url(base_url, *search.first_hit), archive);
  } catch (...) {
    // The disk refused the bytes (full, read-only, ...): that is this
    // device's archive failing, not the finder.
    if (archive.error().empty()) throw;
    log_callback(store_failure_line(device_name, archive.error()), tavrin::kError);
    return {tavrin::Outcome::ArchiveUnusable, {}};
  }
  if (status != 200) {
    log_callback("Failed to download IODD file for " + device_name +
                     " after retries. Status code: " + std::to_string(status),
                 tavrin::kError);
    return {tavrin::Outcome::DownloadFailed, {}};
  }
  try {
    archive.commit();
  } catch (const std::runtime_error&) {
    log_callback(store_failure_line(device_name, archive.error()), tavrin::kError);
    return {tavrin::Outcome::ArchiveUnusable, {}};
  }
  log_callback("IODD file downloaded successfully for " + device_name + ".", tavrin::kSuccess);
  return {tavrin::Outcome::Fetched, path};
}

bool fetch_iodd_file(const std::string& device_name, const tavrin::LogCallback& log_callback) {
  // One connection for both calls, so the download reuses the search's.
  FinderConnection finder;
  return fetch_archive(finder, device_name, log_callback).outcome == tavrin::Outcome::Fetched;
}

}  // namespace repository
