#include <filesystem>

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

FetchedArchive fetch_archive(FinderConnection& finder, const std::string& device_name,
                             const tavrin::LogCallback& log_callback, const std::string& directory) {
  log_callback("Fetching IODD file for device: " + device_name, tavrin::kInfo);

  // A NUL would end the file name early at the system call, so the archive
  // would land under another name. A master can report such a name, so it is
  // turned away here before any request.
  const std::string file_name = archive_file_name(device_name);
  if (file_name.find('\0') != std::string::npos) {
    log_callback("Cannot store the IODD file for " + device_name + ": the product name holds a NUL character.",
                 tavrin::kError);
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
  const long status = download_archive(session, download_url(base_url, *search.first_hit), archive);
  if (status != 200) {
    log_callback("Failed to download IODD file for " + device_name +
                     " after retries. Status code: " + std::to_string(status),
                 tavrin::kError);
    return {tavrin::Outcome::DownloadFailed, {}};
  }
  archive.commit();
  log_callback("IODD file downloaded successfully for " + device_name + ".", tavrin::kSuccess);
  return {tavrin::Outcome::Fetched, path};
}

bool fetch_iodd_file(const std::string& device_name, const tavrin::LogCallback& log_callback) {
  // One connection for both calls, so the download reuses the search's.
  FinderConnection finder;
  return fetch_archive(finder, device_name, log_callback).outcome == tavrin::Outcome::Fetched;
}

}  // namespace repository
