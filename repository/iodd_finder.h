#pragma once

// Finding a device's IODD in the IODD finder service and storing the archive.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/iodd.h"
#include "core/log.h"
#include "core/opened_file.h"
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

// One hit of a finder search, as far as the program reads it. The ids are
// checked plain tokens (digits, letters, '-', '_'): nothing from the finder
// can change the path or query of the download address.
struct IoddHit {
  std::string vendor_id;
  std::string iodd_id;
  std::string product_name;  // the hit's own spelling; empty when it has none
  // What the hit tells of the IODD's version, member name and value as
  // text, in a fixed order, for the members the finder gives.
  std::vector<std::pair<std::string, std::string>> version;
  // The hit's deviceId as text, when it carries one (present by the JSON
  // rules); its IODD must name the same device.
  std::optional<std::string> device_id;
};

// What to fetch, and where to put it.
struct FetchRequest {
  std::string product_name;
  std::string directory;     // "" or "." for the working directory
  std::string file_name;     // "" for archive_file_name(product_name); else a name without a '/'
  std::string pick_iodd_id;  // "" takes the first hit for the product; else the hit with this ioddId
  // Download exactly this IODD, without a search (an archive pinned in a lock).
  std::optional<IoddHit> pinned;
};

// Where fetch_archive left a product's archive, and how it went.
struct FetchedArchive {
  tavrin::Outcome outcome = tavrin::Outcome::Failed;  // Fetched when stored
  std::string path;                                   // the stored archive, when Fetched
  // When Fetched: the stored archive, opened before anything could rename
  // another file over `path`. Uploads read this, never `path`.
  tavrin::SharedFile file;
  std::string sha256;  // lower-case hex of the stored bytes, when Fetched
  std::uint64_t size = 0;
  std::optional<IoddHit> hit;  // the hit it was (or was to be) downloaded by
  int hits = 0;                // how many hits the search reply held (0 when pinned)
  // What the archive's IODD says of itself, when it was read.
  std::optional<tavrin::IoddIdentity> iodd;
};

// What a search found for a product, without downloading anything.
struct Lookup {
  long status = 0;             // of the search reply
  int hits = 0;                // how many hits the reply held
  std::optional<IoddHit> hit;  // the hit a fetch downloads; none: the finder offers nothing usable (NotFound)
  // One line per hit refused on the way to the chosen one (its ids are not
  // plain, it is no object), in order. A fetch logs them as errors.
  std::vector<std::string> refused;
  // Without a hit: why not, as a fetch logs it (an error).
  std::string failure;
};

// Replaces each of < > : " / \ | ? * by '_'; every other character passes.
// A product name holding a NUL is refused before any request instead (the
// NUL would end the file name where the system reads it).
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

// Fetches as the request says, through `finder`: the hit look_up() chooses
// (or the pinned one, without a search), downloaded into a temporary file
// that replaces the stored archive only when its IODD reads whole, stamped
// and of the hit's device (see finder_iodd_check); otherwise the stored one
// stays as it was and the device fails as ArchiveUnusable. A hit whose ids are not plain is
// never requested. Logs and throws as fetch_iodd_file does. To store the
// archive later than it is downloaded, see stage_archive
// (repository/staged_archive.h).
FetchedArchive fetch_archive(FinderConnection& finder, const FetchRequest& request,
                             const tavrin::LogCallback& log_callback);
// The same for a FetchRequest of the product name and directory only.
FetchedArchive fetch_archive(FinderConnection& finder, const std::string& device_name,
                             const tavrin::LogCallback& log_callback, const std::string& directory = "");

// Searches the finder for the product and chooses the hit that
// fetch_archive would download: the first hit whose "productName" is absent
// or names the product (ASCII letter case and blanks aside), whose
// "ioddId" is present and whose ids are plain; with `pick_iodd_id`, the
// one of those with that ioddId. Logs and downloads nothing; throws as
// fetch_archive does for the search.
Lookup look_up(FinderConnection& finder, const std::string& product_name, const std::string& pick_iodd_id = "");

}  // namespace repository
