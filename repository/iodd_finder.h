#pragma once

// Finding a device's IODD in the IODD finder service and storing the archive.

#include <memory>
#include <string>

#include "core/log.h"
#include "core/outcome.h"

namespace net {
class Session;
}

namespace repository {

// One connection to the finder, kept open across devices so a batch costs
// one TLS handshake, not one per device. Belongs to one thread at a time.
class FinderConnection {
 public:
  FinderConnection();
  ~FinderConnection();
  FinderConnection(FinderConnection&&) noexcept;
  FinderConnection& operator=(FinderConnection&&) noexcept;
  net::Session& session();

 private:
  std::unique_ptr<net::Session> session_;
};

// Where fetch_archive left a product's archive, and how it went.
struct FetchedArchive {
  tavrin::Outcome outcome = tavrin::Outcome::Failed;  // Fetched when stored
  std::string path;                                   // the stored archive, when Fetched
};

// Replaces each of < > : " / \ | ? * by '_'; every other character passes.
std::string sanitize_filename(const std::string& filename);

// Percent-encodes all but A-Z a-z 0-9 _ . - ~ and '/', bytes as %XX (upper case).
std::string percent_encode(const std::string& text);

// "iodd_file_" + sanitize_filename(product_name) + ".zip"
std::string archive_file_name(const std::string& product_name);

// Looks the product name up, downloads the archive and stores it in the working
// directory. True when stored; every false outcome has been logged (an
// archive that cannot be stored included). Throws net::TransportError for
// transport failures, a search status 400..599 and a search body that is not
// JSON; another std::exception for a search reply without usable "content".
bool fetch_iodd_file(const std::string& device_name, const tavrin::LogCallback& log_callback);

// fetch_iodd_file through `finder`, storing the archive in `directory`
// ("" or "." for the working directory). Logs and throws as
// fetch_iodd_file does.
FetchedArchive fetch_archive(FinderConnection& finder, const std::string& device_name,
                             const tavrin::LogCallback& log_callback, const std::string& directory = "");

}  // namespace repository
