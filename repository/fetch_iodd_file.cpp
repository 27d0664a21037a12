#include <filesystem>
#include <memory>

#include "core/startup_settings.h"
#include "net/session.h"
#include "repository/archive_names.h"
#include "repository/finder_download.h"
#include "repository/finder_search.h"
#include "repository/hit_rules.h"
#include "repository/iodd_checks.h"
#include "repository/iodd_finder.h"
#include "repository/pending_archive.h"
#include "repository/staged_archive.h"

namespace repository {

FinderConnection::FinderConnection() : session_(std::make_unique<net::Session>()) {}
FinderConnection::~FinderConnection() = default;
FinderConnection::FinderConnection(FinderConnection&&) noexcept = default;
FinderConnection& FinderConnection::operator=(FinderConnection&&) noexcept = default;
net::Session& FinderConnection::session() {
  return *session_;
}

namespace {

// Why a pinned IODD cannot be downloaded: its ids come from a file the user
// can edit, and go into the download path as they stand.
std::string unplain_pinned_ids(const IoddHit& pinned) {
  if (!is_plain_id(pinned.vendor_id)) return "its vendorId is not a plain ID";
  if (!is_plain_id(pinned.iodd_id)) return "its ioddId is not a plain ID";
  return {};
}

FetchedArchive ended(tavrin::Outcome outcome, int hits = 0, const std::optional<IoddHit>& hit = std::nullopt) {
  FetchedArchive result;
  result.outcome = outcome;
  result.hits = hits;
  result.hit = hit;
  return result;
}

}  // namespace

StagedArchive stage_archive(FinderConnection& finder, const FetchRequest& request,
                            const tavrin::LogCallback& log_callback) {
  const std::string& device_name = request.product_name;
  log_callback("Fetching IODD file for device: " + device_name, tavrin::kInfo);

  // A master can report a name that cannot be stored; it is turned away here
  // before any request.
  const bool named_by_product = request.file_name.empty();
  const std::string file_name = named_by_product ? archive_file_name(device_name) : request.file_name;
  if (const tavrin::Check storable = storable_file_name(file_name, request.directory, named_by_product); !storable) {
    log_callback(store_failure_line(device_name, storable.reason()), tavrin::kError);
    return StagedArchive(ended(tavrin::Outcome::ArchiveUnusable));
  }
  const std::string& directory = request.directory;
  const std::string path =
      directory.empty() || directory == "." ? file_name : (std::filesystem::path(directory) / file_name).string();

  IoddHit hit;
  int hits = 0;
  if (request.pinned) {
    if (const std::string why = unplain_pinned_ids(*request.pinned); !why.empty()) {
      log_callback("Refusing the pinned IODD for " + device_name + ": " + why + ".", tavrin::kError);
      return StagedArchive(ended(tavrin::Outcome::Failed));
    }
    hit = *request.pinned;
  } else {
    Lookup lookup = look_up(finder, device_name, request.pick_iodd_id);
    for (const std::string& line : lookup.refused) log_callback(line, tavrin::kError);
    if (!lookup.hit) {
      log_callback(lookup.failure, tavrin::kError);
      return StagedArchive(ended(tavrin::Outcome::NotFound, lookup.hits));
    }
    hit = std::move(*lookup.hit);
    hits = lookup.hits;
  }

  const std::string& base_url = tavrin::startup_settings().iodd_finder_base_url;
  auto archive = std::make_unique<PendingArchive>(path);
  long status = 0;
  try {
    status = download_archive(finder.session(), download_url(base_url, hit), *archive);
  } catch (...) {
    // The disk refused the bytes (full, read-only, ...): that is this
    // device's archive failing, not the finder.
    if (archive->error().empty()) throw;
    log_callback(store_failure_line(device_name, archive->error()), tavrin::kError);
    return StagedArchive(ended(tavrin::Outcome::ArchiveUnusable, hits, hit));
  }
  if (status != 200) {
    log_callback(
        "Failed to download IODD file for " + device_name + " after retries. Status code: " + std::to_string(status),
        tavrin::kError);
    // The finder may keep its downloads for signed-in users; the archive can
    // still come in by hand.
    if (status == 401 || status == 403) {
      log_callback("The IODD finder asks for a login to download the IODD of " + device_name +
                       ": download it in a browser, then install it from disk (Browse and Load Files, or "
                       "tavrin-cli import).",
                   tavrin::kError);
    }
    return StagedArchive(ended(tavrin::Outcome::DownloadFailed, hits, hit));
  }

  FetchedArchive checked = ended(tavrin::Outcome::ArchiveUnusable, hits, hit);
  try {
    // Opened before the rename, and checked through that opening: the file
    // handed on is the one checked, whatever lands on `path` later.
    checked.file = archive->open_for_reading();
  } catch (const std::runtime_error&) {
    log_callback(store_failure_line(device_name, archive->error()), tavrin::kError);
    return StagedArchive(std::move(checked));
  }
  // A finder can answer 200 with an error page or another product's bytes:
  // only an IODD read whole (so an archive the masters can use), stamped by
  // its checker and describing the device the finder's hit named is stored.
  const tavrin::IoddArchive iodd = tavrin::read_iodd_archive(*checked.file);
  if (const tavrin::Check proven = finder_iodd_check(iodd, hit); !proven) {
    log_callback("The IODD finder sent no usable archive for " + device_name + ": " + proven.reason(), tavrin::kError);
    checked.file.reset();
    return StagedArchive(std::move(checked));
  }
  // The hit vouches for the product: a device often reports a shorter name
  // than the variant's, so this is told, not refused.
  if (const auto unnamed = unnamed_product_line(device_name, iodd.identity)) log_callback(*unnamed, tavrin::kInfo);
  checked.iodd = iodd.identity;
  checked.outcome = tavrin::Outcome::Fetched;
  checked.path = path;
  checked.sha256 = archive->sha256();
  checked.size = archive->size();
  return StagedArchive(std::move(checked), std::move(archive), device_name);
}

FetchedArchive fetch_archive(FinderConnection& finder, const FetchRequest& request,
                             const tavrin::LogCallback& log_callback) {
  return stage_archive(finder, request, log_callback).store(log_callback);
}

FetchedArchive fetch_archive(FinderConnection& finder, const std::string& device_name,
                             const tavrin::LogCallback& log_callback, const std::string& directory) {
  FetchRequest request;
  request.product_name = device_name;
  request.directory = directory;
  return fetch_archive(finder, request, log_callback);
}

bool fetch_iodd_file(const std::string& device_name, const tavrin::LogCallback& log_callback) {
  // One connection for both calls, so the download reuses the search's.
  FinderConnection finder;
  return fetch_archive(finder, device_name, log_callback).outcome == tavrin::Outcome::Fetched;
}

}  // namespace repository
