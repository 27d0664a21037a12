#include "repository/archive_import.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "core/sha256.h"
#include "repository/imported_pin.h"
#include "repository/lock_file.h"
#include "repository/pending_archive.h"
#include "repository/staged_archive.h"

namespace repository {
namespace {

// Copies every byte of the opened file into `copy`, read through the
// descriptor from its start (pread: the opening is never re-read by name).
tavrin::Check copy_into(const tavrin::OpenedFile& source, PendingArchive& copy) {
  char buffer[64 * 1024];
  off_t offset = 0;
  for (;;) {
    const ssize_t got = ::pread(source.fd(), buffer, sizeof buffer, offset);
    if (got < 0) {
      if (errno == EINTR) continue;
      return tavrin::Check::fail("cannot read " + source.path() + ": " + std::strerror(errno));
    }
    if (got == 0) return tavrin::Check::pass();
    if (!copy.append(buffer, static_cast<std::size_t>(got))) return tavrin::Check::fail(copy.error());
    offset += got;
  }
}

std::string replaced_pin_line(const std::string& product, const PinnedIodd& before, const std::string& file) {
  const std::string from = is_imported(before) ? "an earlier import" : "IODD " + before.iodd_id;
  return "The pin of " + product + " in tavrin.lock changes from " + from + " to the archive imported from " + file +
         ".";
}

// One product's copy, waiting to be renamed into its name once the pins are written.
struct Copy {
  std::string product;
  std::string path;
  std::unique_ptr<PendingArchive> pending;
};

}  // namespace

ImportCandidate read_import_candidate(const std::string& file) {
  ImportCandidate candidate;
  candidate.file = file;
  candidate.opened = tavrin::OpenedFile::open(file);
  if (!candidate.opened->is_open()) {
    const tavrin::FileCheck& check = candidate.opened->check();
    candidate.check = tavrin::Check::fail(
        "cannot read it: " + (check.problem.empty() ? std::string(std::strerror(check.error)) : check.problem));
    return candidate;
  }
  try {
    candidate.sha256 = tavrin::sha256_of_fd(candidate.opened->fd());
  } catch (const std::system_error& e) {
    candidate.check = tavrin::Check::fail(std::string("cannot read it: ") + e.what());
    return candidate;
  }
  const tavrin::IoddArchive archive = tavrin::read_iodd_archive(*candidate.opened);
  if (!archive.ok()) {
    candidate.check = tavrin::Check::fail(archive.reason);
    return candidate;
  }
  candidate.iodd = archive.identity;
  const std::string stamp = tavrin::unverified_archive_stamp_clause(archive.identity.stamp);
  candidate.check = stamp.empty() ? tavrin::Check::pass() : tavrin::Check::fail(stamp);
  return candidate;
}

std::vector<std::string> import_product_names(const tavrin::IoddIdentity& identity) {
  std::vector<std::string> names;
  const auto add = [&names](const std::string& name) {
    if (!name.empty() && std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
  };
  for (const auto& variant : identity.variants) add(variant.name);
  add(identity.product_name_default);
  return names;
}

ArchiveImport::ArchiveImport(std::string directory) : directory_(std::move(directory)) {}

std::string ArchiveImport::path_of(const std::string& file_name) const {
  const std::string& dir = directory_;
  return dir.empty() || dir == "." ? file_name : (std::filesystem::path(dir) / file_name).string();
}

tavrin::Outcome ArchiveImport::store(const ImportCandidate& candidate, const std::vector<std::string>& products,
                                     const tavrin::LogCallback& log) {
  if (!candidate.check || !candidate.iodd) return tavrin::Outcome::ArchiveUnusable;
  const auto cannot_record = [&](const std::string& why) {
    std::string names;
    for (const auto& product : products) names += (names.empty() ? "" : ", ") + product;
    log("Cannot record " + names + " in tavrin.lock: " + why, tavrin::kError);
    return tavrin::Outcome::Failed;
  };
  LockFile lock;
  try {
    // Read again for each file: the previous one may have pinned names.
    lock = read_lock_file(directory_);
  } catch (const LockFileError& e) {
    return cannot_record(e.what());
  }

  // Every name is known storable before the first copy: a pin naming a
  // file that could not take its name would refuse every later run, and an
  // import again would not mend it.
  std::vector<Copy> copies;
  for (const auto& product : products) {
    const std::string file_name = names_.name_for(product, lock, log);
    if (const tavrin::Check storable = storable_file_name(file_name, directory_, true); !storable) {
      log(store_failure_line(product, storable.reason()), tavrin::kError);
      return tavrin::Outcome::Failed;
    }
    copies.push_back(Copy{product, path_of(file_name), nullptr});
  }

  std::map<std::string, PinnedIodd> pins;
  for (Copy& copy : copies) {
    const std::string& product = copy.product;
    copy.pending = std::make_unique<PendingArchive>(copy.path);
    if (const tavrin::Check copied = copy_into(*candidate.opened, *copy.pending); !copied) {
      log(store_failure_line(product, copied.reason()), tavrin::kError);
      return tavrin::Outcome::Failed;
    }
    try {
      copy.pending->open_for_reading();
    } catch (const std::runtime_error& e) {
      log(store_failure_line(product, e.what()), tavrin::kError);
      return tavrin::Outcome::Failed;
    }
    if (copy.pending->sha256() != candidate.sha256) {
      log(candidate.file + " changed while it was being imported; it is not imported.", tavrin::kError);
      return tavrin::Outcome::ArchiveUnusable;
    }
    PinnedIodd pin;
    pin.file = std::filesystem::path(copy.path).filename().string();
    pin.sha256 = candidate.sha256;
    pin.size = copy.pending->size();
    pin.fetched = utc_timestamp_now();
    pin.source = "imported";
    pin.iodd = candidate.iodd;
    pins.emplace(product, std::move(pin));
  }

  // Pinned before the files take their names, as a download is: the lock
  // admits one product per file, so a run side by side that chose the same
  // name a moment earlier makes this fail before anything is renamed.
  std::map<std::string, PinnedIodd> replaced;
  try {
    replaced = record_pins(directory_, pins);
  } catch (const LockFileError& e) {
    return cannot_record(e.what());
  }
  for (const auto& [product, before] : replaced) log(replaced_pin_line(product, before, candidate.file), tavrin::kInfo);

  tavrin::Outcome outcome = tavrin::Outcome::Fetched;
  for (Copy& copy : copies) {
    try {
      copy.pending->commit();
    } catch (const std::runtime_error& e) {
      log(store_failure_line(copy.product, e.what()), tavrin::kError);
      outcome = tavrin::Outcome::Failed;
      continue;
    }
    log("IODD file imported successfully for " + copy.product + ": " + copy.path + ".", tavrin::kSuccess);
  }
  return outcome;
}

}  // namespace repository
