/*
 * Obtains the archive of one product, opened and hashed, by one of three routes that obtain()
 * chooses from the policy. A pinned file in the target directory is compared with its SHA-256 and
 * downloaded again if allowed; the directory route checks the file it finds; the finder route
 * downloads, settles a file name, pins it and renames the file into place. Worker threads share
 * lock_ and policy_, which are const, and claimed_names_, which names_mutex_ guards.
 */
#include "cli/product_archives.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <utility>

#include "cli/staging_dir.h"
#include "core/sha256.h"
#include "repository/archive_check.h"

namespace cli {
namespace {

repository::FetchedArchive failed(tavrin::Outcome outcome) {
  repository::FetchedArchive result;
  result.outcome = outcome;
  return result;
}

// The archive at `path`, opened, as a fetched one: what the uploads send
// and what the lock records are these very bytes.
repository::FetchedArchive opened_archive(const std::string& path, const tavrin::SharedFile& file,
                                          const std::string& sha256) {
  repository::FetchedArchive result;
  result.outcome = tavrin::Outcome::Fetched;
  result.path = path;
  result.file = file;
  result.sha256 = sha256;
  result.size = file->size();
  return result;
}

}  // namespace

// The values go in by position, so their order has to follow the fields of IoddHit.
repository::IoddHit hit_of(const repository::PinnedIodd& pin) {
  return {pin.vendor_id, pin.iodd_id, pin.product_name, pin.version};
}

ProductArchives::ProductArchives(StagingDir* staging, std::string target_dir, repository::LockFile lock,
                                 ArchivePolicy policy)
    : staging_(staging), target_dir_(std::move(target_dir)), lock_(std::move(lock)), policy_(std::move(policy)) {}

// An empty or "." target gives the bare name, so messages and paths read a.zip; a target of iodds
// gives iodds/a.zip.
std::string ProductArchives::path_in_target(const std::string& file_name) const {
  return target_dir_.empty() || target_dir_ == "." ? file_name
                                                   : (std::filesystem::path(target_dir_) / file_name).string();
}

// The digest is taken from the name before sanitising, so two names that sanitise to the same text
// still differ in their suffix, barring a clash of the 32 bits kept. It depends on nothing but the
// product name, hence no claim or lock lookup is needed.
std::string ProductArchives::own_file_name(const std::string& product_name) {
  return "iodd_file_" + repository::sanitize_filename(product_name) + "-" +
         tavrin::sha256_of_text(product_name).substr(0, 8) + ".zip";
}

repository::LockFile ProductArchives::current_lock() const {
  // Read again: another run into the same directory may have pinned names
  // since this one started. Refused now, the start-up copy still holds.
  try {
    return repository::read_lock_file(target_dir_);
  } catch (const repository::LockFileError&) {
    return lock_;
  }
}

std::string ProductArchives::file_name_for(const std::string& product_name, const tavrin::LogCallback& log) {
  const repository::LockFile lock_now = current_lock();
  // The pinned name wins, so a product fetched again replaces its own file instead of gaining a
  // second one.
  if (const repository::PinnedIodd* pin = lock_now.find(product_name)) return pin->file;
  const std::string plain = repository::archive_file_name(product_name);
  std::string holder;
  // A default name pinned by another product is taken, even if that product plays no part in this
  // run.
  for (const auto& [other, pin] : lock_now.products) {
    if (other != product_name && pin.file == plain) holder = other;
  }
  // Held until the return, log call included: the callback must not call file_name_for() on this
  // object again.
  std::lock_guard lock(names_mutex_);
  if (holder.empty()) {
    // The first product to ask keeps the default name. If P and Q both default to x.zip, P inserts
    // the claim and gets x.zip; Q finds P as the holder and falls to its own name; P asking again
    // still gets x.zip.
    const auto [claim, inserted] = claimed_names_.try_emplace(plain, product_name);
    if (inserted || claim->second == product_name) return plain;
    holder = claim->second;
  }
  const std::string own = own_file_name(product_name);
  log(product_name + " and " + holder + " share the archive name " + plain + "; the archive of " + product_name +
          " is kept as " + own + ".",
      tavrin::kInfo);
  return own;
}

repository::FetchedArchive ProductArchives::obtain(repository::FinderConnection& finder,
                                                   const std::string& product_name, const tavrin::LogCallback& log) {
  // The start-up copy is asked, not the file as it is now, so pins written during the run do not
  // change which route is taken. lock_ is const, so the reference handed to from_pin() stays
  // valid.
  if (const repository::PinnedIodd* pin = lock_.find(product_name); pin && (policy_.locked || policy_.offline)) {
    return from_pin(finder, product_name, *pin, log);
  }
  if (policy_.locked) {
    log("Fetching IODD file for device: " + product_name, tavrin::kInfo);
    log(product_name + " is not pinned in " + path_in_target(repository::kLockFileName) + ".", tavrin::kError);
    return failed(tavrin::Outcome::NotFound);
  }
  if (policy_.offline) return from_directory(product_name, log);
  return from_finder(finder, product_name, log);
}

repository::FetchedArchive ProductArchives::from_pin(repository::FinderConnection& finder,
                                                     const std::string& product_name, const repository::PinnedIodd& pin,
                                                     const tavrin::LogCallback& log) {
  log("Fetching IODD file for device: " + product_name, tavrin::kInfo);
  const std::string path = path_in_target(pin.file);
  const tavrin::SharedFile on_disk = tavrin::OpenedFile::open(path);
  if (on_disk->is_open()) {
    // Hashed through the descriptor that is handed on, so renaming another file over this path
    // afterwards does not change what is sent.
    const std::string digest = tavrin::sha256_of_fd(on_disk->fd());
    if (digest == pin.sha256) {
      log("Using " + path + " for " + product_name + ": it matches its pin in tavrin.lock.", tavrin::kSuccess);
      repository::FetchedArchive result = opened_archive(path, on_disk, digest);
      result.hit = hit_of(pin);
      return result;
    }
    // Offline there is nothing to fall back on. With --locked alone, a mismatched or missing file
    // leads to the download below, and the old file stays until the rename.
    if (policy_.offline) {
      log(path + " does not match the pin of " + product_name + " in tavrin.lock (SHA-256 " + digest + ", pinned " +
              pin.sha256 + "); it is not installed.",
          tavrin::kError);
      return failed(tavrin::Outcome::ArchiveUnusable);
    }
    log(path + " does not match the pin of " + product_name + "; downloading the pinned IODD " + pin.iodd_id +
            " again.",
        tavrin::kInfo);
  } else if (policy_.offline) {
    log("The pinned archive " + pin.file + " of " + product_name + " is not in " +
            (target_dir_.empty() ? std::string(".") : target_dir_) + ".",
        tavrin::kError);
    return failed(tavrin::Outcome::ArchiveUnusable);
  }

  repository::FetchRequest request;
  request.product_name = product_name;
  request.file_name = pin.file;
  request.pinned = hit_of(pin);
  repository::FetchedArchive downloaded = download(finder, request, log);
  if (downloaded.outcome != tavrin::Outcome::Fetched) return downloaded;
  // A completed download is not enough: the bytes must be the pinned ones. If they are not, the
  // staged file is deleted and whatever the target directory holds is left alone.
  if (downloaded.sha256 != pin.sha256) {
    std::remove(downloaded.path.c_str());
    log("The IODD finder sent IODD " + pin.iodd_id + " of " + product_name + " with SHA-256 " + downloaded.sha256 +
            ", not the pinned " + pin.sha256 + "; it is not used.",
        tavrin::kError);
    return failed(tavrin::Outcome::ArchiveUnusable);
  }
  // The download matches the pin: it takes its place in the directory.
  if (!move_into_target(downloaded, product_name, pin.file, log)) return failed(tavrin::Outcome::ArchiveUnusable);
  // Nothing is recorded on this route, since the lock already holds this hash.
  return downloaded;
}

repository::FetchedArchive ProductArchives::from_directory(const std::string& product_name,
                                                           const tavrin::LogCallback& log) {
  log("Fetching IODD file for device: " + product_name, tavrin::kInfo);
  const std::string path = path_in_target(repository::archive_file_name(product_name));
  const tavrin::SharedFile on_disk = tavrin::OpenedFile::open(path);
  if (!on_disk->is_open()) {
    const bool missing = on_disk->check().state == tavrin::FileCheck::State::Missing;
    log("No archive for " + product_name + " in " + (target_dir_.empty() ? std::string(".") : target_dir_) + ": " +
            path + (missing ? " is not there." : " cannot be read: " + on_disk->check().problem),
        tavrin::kError);
    return failed(tavrin::Outcome::ArchiveUnusable);
  }
  // No pin means no hash to compare with, so the file's own content decides whether it is used.
  if (const std::string why = repository::why_unusable_archive(*on_disk); !why.empty()) {
    log("The archive " + path + " of " + product_name + " cannot be used: " + why, tavrin::kError);
    return failed(tavrin::Outcome::ArchiveUnusable);
  }
  log("Using " + path + " for " + product_name + ".", tavrin::kSuccess);
  // The result carries no hit: nothing here says which IODD of the finder the file came from.
  return opened_archive(path, on_disk, tavrin::sha256_of_fd(on_disk->fd()));
}

repository::FetchedArchive ProductArchives::from_finder(repository::FinderConnection& finder,
                                                        const std::string& product_name,
                                                        const tavrin::LogCallback& log) {
  repository::FetchRequest request;
  request.product_name = product_name;
  // Staged under a name of this product alone: products that share an
  // archive name never meet in the staging directory.
  request.file_name = own_file_name(product_name);
  if (const auto pick = policy_.picks.find(product_name); pick != policy_.picks.end()) {
    request.pick_iodd_id = pick->second;
  }
  repository::FetchedArchive downloaded = download(finder, request, log);
  if (downloaded.outcome != tavrin::Outcome::Fetched) return downloaded;
  // Named once the archive is here, from the lock as it is now, and pinned
  // before it takes that name: the lock admits one product per file, so a
  // run side by side that chose the same free name a moment earlier makes
  // this pin fail, and its archive is never renamed over.
  const std::string file = file_name_for(product_name, log);
  // On refusal the staged file is deleted here, because move_into_target(), which removes it on
  // its own failure, is never reached.
  if (!record(product_name, downloaded, file, log)) {
    std::remove(downloaded.path.c_str());
    return failed(tavrin::Outcome::Failed);
  }
  if (!move_into_target(downloaded, product_name, file, log)) return failed(tavrin::Outcome::ArchiveUnusable);
  return downloaded;
}

bool ProductArchives::move_into_target(repository::FetchedArchive& staged, const std::string& product_name,
                                       const std::string& file_name, const tavrin::LogCallback& log) {
  const std::string target = path_in_target(file_name);
  // One rename within the directory: a reader sees the old archive or the
  // new one. The opened file handed on stays the same file either way.
  if (std::rename(staged.path.c_str(), target.c_str()) != 0) {
    // Copied at once, because std::remove and the string building may overwrite errno.
    const int error = errno;
    std::remove(staged.path.c_str());
    log("Cannot store the IODD file for " + product_name + " as " + target + ": " + std::strerror(error),
        tavrin::kError);
    return false;
  }
  staged.path = target;
  return true;
}

// Downloads into the staging directory: the archive reaches the target
// directory only once it is whole and checked.
repository::FetchedArchive ProductArchives::download(repository::FinderConnection& finder,
                                                     const repository::FetchRequest& request,
                                                     const tavrin::LogCallback& log) {
  // staging_ may be null in an offline run; the offline branches of from_pin() and obtain() return
  // before they get here.
  repository::FetchRequest staged = request;
  staged.directory = staging_->path();
  return repository::fetch_archive(finder, staged, log);
}

bool ProductArchives::record(const std::string& product_name, const repository::FetchedArchive& archive,
                             const std::string& file_name, const tavrin::LogCallback& log) {
  repository::PinnedIodd pin;
  pin.file = file_name;
  pin.sha256 = archive.sha256;
  pin.size = archive.size;
  // Without a hit the ids, product name and version keep their defaults, while file, hash and size
  // are still pinned.
  if (archive.hit) {
    pin.vendor_id = archive.hit->vendor_id;
    pin.iodd_id = archive.hit->iodd_id;
    pin.product_name = archive.hit->product_name;
    pin.version = archive.hit->version;
  }
  pin.fetched = repository::utc_timestamp_now();
  try {
    // The result is read as the pins that were replaced, by product name; a product absent from it
    // logs no change.
    const auto changed = repository::record_pins(target_dir_, {{product_name, pin}});
    if (const auto old = changed.find(product_name); old != changed.end()) {
      log("The pin of " + product_name + " in tavrin.lock changes from IODD " + old->second.iodd_id + " to IODD " +
              pin.iodd_id + ".",
          tavrin::kInfo);
    }
    return true;
  } catch (const repository::LockFileError& e) {
    log("Cannot record " + product_name + " in tavrin.lock: " + e.what(), tavrin::kError);
    return false;
  }
}

}  // namespace cli
