#include "core/startup_settings.h"
#include "repository/finder_download.h"
#include "repository/finder_search.h"
#include "repository/iodd_finder.h"
#include "repository/pending_archive.h"

namespace repository {

bool fetch_iodd_file(const std::string& device_name, const tavrin::LogCallback& log_callback) {
  log_callback("Fetching IODD file for device: " + device_name, tavrin::kInfo);

  // A NUL would end the file name early at the system call, so the archive
  // would land under another name. A master can report such a name, so it is
  // turned away here before any request.
  const std::string file_name = archive_file_name(device_name);
  if (file_name.find('\0') != std::string::npos) {
    log_callback("Cannot store the IODD file for " + device_name + ": the product name holds a NUL character.",
                 tavrin::kError);
    return false;
  }

  const std::string& base_url = tavrin::startup_settings().iodd_finder_base_url;
  // One session for both calls, so the download reuses the search's connection.
  net::Session session;
  const SearchOutcome search = search_iodd(session, base_url, device_name);
  if (search.status != 200) {
    log_callback("Failed to retrieve IODD finder data for " + device_name +
                     ". Status code: " + std::to_string(search.status),
                 tavrin::kError);
    return false;
  }
  if (!search.first_hit) {
    log_callback("IODD ID not found for " + device_name + ".", tavrin::kError);
    return false;
  }

  PendingArchive archive(file_name);
  const long status = download_archive(session, download_url(base_url, *search.first_hit), archive);
  if (status != 200) {
    log_callback("Failed to download IODD file for " + device_name +
                     " after retries. Status code: " + std::to_string(status),
                 tavrin::kError);
    return false;
  }
  archive.commit();
  log_callback("IODD file downloaded successfully for " + device_name + ".", tavrin::kSuccess);
  return true;
}

}  // namespace repository
