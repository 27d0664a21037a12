#include "repository/archive_source.h"

#include <condition_variable>
#include <exception>
#include <filesystem>
#include <utility>
#include <vector>

#include "core/sha256.h"
#include "repository/bundle_checks.h"
#include "repository/hit_rules.h"
#include "repository/imported_pin.h"
#include "repository/staged_archive.h"

namespace repository {
namespace {

using Lines = std::vector<std::pair<std::string, std::string>>;

FetchedArchive failed(tavrin::Outcome outcome, const std::optional<IoddHit>& hit = std::nullopt) {
  FetchedArchive result;
  result.outcome = outcome;
  result.hit = hit;
  return result;
}

// The archive at `path`, opened, as a fetched one: what the uploads send
// and what the lock records are these very bytes.
FetchedArchive opened_archive(const std::string& path, const tavrin::SharedFile& file, const std::string& sha256) {
  FetchedArchive result;
  result.outcome = tavrin::Outcome::Fetched;
  result.path = path;
  result.file = file;
  result.sha256 = sha256;
  result.size = file->size();
  return result;
}

// The directory's lock, refused whole when an entry's recorded identity
// is not its file's: a run must not start on a lock it cannot trust.
LockFile read_checked_lock(const ArchivePolicy& policy) {
  LockFile lock = read_lock_file(policy.directory);
  refuse_broken_identities(lock, policy);
  return lock;
}

// The red line of an archive from disk that is not installed.
FetchedArchive refuse_from_disk(const tavrin::Check& check, const tavrin::LogCallback& log) {
  log(not_installed_line(check), tavrin::kError);
  return failed(tavrin::Outcome::ArchiveUnusable);
}

}  // namespace

std::vector<std::string> unmatched_picks(const std::map<std::string, std::string>& picks,
                                         const std::set<std::string>& products) {
  std::vector<std::string> unmatched;
  for (const auto& [name, iodd_id] : picks) {
    bool named = false;
    for (const auto& product : products) named = named || same_product_name(name, product);
    if (!named) unmatched.push_back(name);
  }
  return unmatched;
}

IoddHit hit_of(const PinnedIodd& pin) {
  return {pin.vendor_id, pin.iodd_id, pin.product_name, pin.version, std::nullopt};
}

// One product's archive, shared by its holders.
struct ProductArchive::State {
  ArchiveSource* source = nullptr;
  std::string product;
  bool pin_it = false;
  std::mutex mutex;
  FetchedArchive archive;  // before the turn: what the archive will be
  // The download in its partial file until its turn; gone once stored, or
  // with the last holder.
  std::optional<StagedArchive> waiting;
  bool needs_store = false;
  bool stored = false;
  Lines store_failure;  // the red lines of the store, for the other holders
};

ProductArchive::ProductArchive(std::shared_ptr<State> state, bool fetched_it)
    : state_(std::move(state)), fetched_it_(fetched_it) {}

tavrin::Outcome ProductArchive::outcome() const {
  // Another device's take() may be storing this archive on another worker.
  const std::lock_guard guard(state_->mutex);
  return state_->archive.outcome;
}

FetchedArchive ProductArchive::take(const tavrin::LogCallback& log) {
  State& state = *state_;
  const std::lock_guard guard(state.mutex);
  if (state.needs_store && !state.stored) {
    state.stored = true;
    // Until store() returns, the archive is not in place: a store cut off
    // (a stop while it waits for the lock) must not leave the other holders
    // an archive that reads as fetched.
    state.archive.outcome = tavrin::Outcome::Cancelled;
    const tavrin::LogCallback recording = [&](const std::string& message, const std::string& kind) {
      if (kind == tavrin::kError) state.store_failure.emplace_back(message, kind);
      log(message, kind);
    };
    state.archive = state.source->store(state, recording);
    return state.archive;
  }
  if (!state.needs_store && fetched_it_) return state.archive;
  for (const auto& [message, kind] : state.store_failure) log(message, kind);
  if (state.archive.outcome == tavrin::Outcome::Fetched) {
    log("IODD file for " + state.product + " already downloaded in this run.", tavrin::kSuccess);
  }
  return state.archive;
}

// A product's fetch in a run that fetches each product once.
struct ArchiveSource::Shared {
  bool done = false;
  std::optional<ProductArchive> archive;
  std::exception_ptr error;
  // The fetch's failure lines, shown again to every device that needs the
  // product: they are facts about it, true for each.
  Lines failure_lines;
  std::condition_variable finished;
};

ArchiveSource::ArchiveSource(ArchivePolicy policy)
    : policy_(std::move(policy)), lock_(policy_.pins ? read_checked_lock(policy_) : LockFile{}), names_(policy_.pins) {}

ArchiveSource::~ArchiveSource() = default;

std::size_t ArchiveSource::obtained() const {
  const std::lock_guard guard(mutex_);
  return shared_.size();
}

void ArchiveSource::discard_waiting() noexcept {
  // Never waits: a worker that did not end may hold a lock for good, and
  // the run is leaving. An archive being stored meanwhile is its own.
  try {
    const std::unique_lock guard(mutex_, std::try_to_lock);
    if (!guard.owns_lock()) return;
    for (auto& [product, shared] : shared_) {
      if (!shared->archive) continue;
      ProductArchive::State& state = *shared->archive->state_;
      const std::unique_lock state_guard(state.mutex, std::try_to_lock);
      if (state_guard.owns_lock()) state.waiting.reset();
    }
  } catch (...) {
  }
}

std::vector<std::string> ArchiveSource::unmatched_picks() const {
  const std::lock_guard guard(mutex_);
  return repository::unmatched_picks(policy_.picks, asked_);
}

std::string ArchiveSource::pick_for(const std::string& product) {
  {
    const std::lock_guard guard(mutex_);
    asked_.insert(product);
  }
  // An exact name first, so that of two picks naming one product the one
  // spelled as the product is taken.
  if (const auto exact = policy_.picks.find(product); exact != policy_.picks.end()) return exact->second;
  for (const auto& [name, iodd_id] : policy_.picks) {
    if (same_product_name(name, product)) return iodd_id;
  }
  return {};
}

std::string ArchiveSource::path_of(const std::string& file_name) const {
  const std::string& dir = policy_.directory;
  return dir.empty() || dir == "." ? file_name : (std::filesystem::path(dir) / file_name).string();
}

std::string ArchiveSource::directory_text() const {
  return policy_.directory.empty() ? std::string(".") : policy_.directory;
}

ProductArchive ArchiveSource::obtain(FinderConnection& finder, const std::string& product,
                                     const tavrin::LogCallback& log) {
  if (!policy_.once_per_run) return fetch(finder, product, log);
  std::shared_ptr<Shared> shared;
  bool mine = false;
  {
    const std::lock_guard guard(mutex_);
    auto [entry, inserted] = shared_.try_emplace(product, nullptr);
    if (inserted) entry->second = std::make_shared<Shared>();
    shared = entry->second;
    mine = inserted;
  }
  if (!mine) {
    log("Fetching IODD file for device: " + product, tavrin::kInfo);
    std::unique_lock guard(mutex_);
    shared->finished.wait(guard, [&] { return shared->done; });
    for (const auto& [message, kind] : shared->failure_lines) log(message, kind);
    if (shared->error) std::rethrow_exception(shared->error);
    return ProductArchive(shared->archive->state_, false);
  }
  Lines failure_lines;
  const tavrin::LogCallback recording = [&](const std::string& message, const std::string& kind) {
    if (kind == tavrin::kError) failure_lines.emplace_back(message, kind);
    log(message, kind);
  };
  std::optional<ProductArchive> archive;
  std::exception_ptr error;
  try {
    archive.emplace(fetch(finder, product, recording));
  } catch (...) {
    error = std::current_exception();
  }
  {
    const std::lock_guard guard(mutex_);
    shared->archive = archive;
    shared->error = error;
    shared->failure_lines = std::move(failure_lines);
    shared->done = true;
    shared->finished.notify_all();
  }
  if (error) std::rethrow_exception(error);
  return std::move(*archive);
}

ProductArchive ArchiveSource::fetch(FinderConnection& finder, const std::string& product,
                                    const tavrin::LogCallback& log) {
  const std::string pick = pick_for(product);
  if (const PinnedIodd* pin = lock_.find(product); pin && pin_decides(policy_, *pin)) {
    return from_pin(finder, product, *pin, log);
  }
  if (policy_.locked) {
    log("Fetching IODD file for device: " + product, tavrin::kInfo);
    log(product + " is not pinned in " + path_of(kLockFileName) + ".", tavrin::kError);
    return settled(product, failed(tavrin::Outcome::NotFound));
  }
  if (policy_.offline) return from_directory(product, log);
  return from_finder(finder, product, pick, log);
}

ProductArchive ArchiveSource::settled(const std::string& product, FetchedArchive archive) {
  auto state = std::make_shared<ProductArchive::State>();
  state->product = product;
  state->archive = std::move(archive);
  return ProductArchive(std::move(state), true);
}

ProductArchive ArchiveSource::waiting(const std::string& product, StagedArchive staged, bool pin_it) {
  auto state = std::make_shared<ProductArchive::State>();
  state->source = this;
  state->product = product;
  state->pin_it = pin_it;
  state->archive = staged.archive();
  state->waiting.emplace(std::move(staged));
  state->needs_store = true;
  return ProductArchive(std::move(state), true);
}

FetchedArchive ArchiveSource::store(ProductArchive::State& state, const tavrin::LogCallback& log) {
  // Discarded by a run that is leaving: there is nothing to store.
  if (!state.waiting) return failed(tavrin::Outcome::Cancelled, state.archive.hit);
  // Pinned before it takes its name: the lock admits one product per file,
  // so a run side by side that chose the same free name a moment earlier
  // makes this pin fail, and its archive is never renamed over.
  if (state.pin_it && !pin(state.product, state.archive, log)) {
    state.waiting.reset();
    return failed(tavrin::Outcome::Failed, state.archive.hit);
  }
  FetchedArchive stored = state.waiting->store(log);
  state.waiting.reset();
  if (stored.outcome == tavrin::Outcome::Fetched) {
    names_.stored(state.product, std::filesystem::path(stored.path).filename().string(), log);
  }
  return stored;
}

ProductArchive ArchiveSource::from_pin(FinderConnection& finder, const std::string& product, const PinnedIodd& pin,
                                       const tavrin::LogCallback& log) {
  log("Fetching IODD file for device: " + product, tavrin::kInfo);
  const std::string path = path_of(pin.file);
  const tavrin::SharedFile on_disk = tavrin::OpenedFile::open(path);
  if (on_disk->is_open()) {
    const std::string digest = tavrin::sha256_of_fd(on_disk->fd());
    if (digest == pin.sha256) {
      // The pin vouches for the bytes, not that they are a sound IODD: a
      // pin written before IODDs were read may hold any archive.
      const DiskArchiveCheck checked = check_pinned_archive(*on_disk, path, pin);
      if (!checked.check) return settled(product, refuse_from_disk(checked.check, log));
      log("Using " + path + " for " + product + ": it matches its pin in tavrin.lock.", tavrin::kSuccess);
      FetchedArchive result = opened_archive(path, on_disk, digest);
      result.hit = hit_of(pin);
      result.iodd = checked.identity;
      return settled(product, std::move(result));
    }
    if (is_imported(pin)) return settled(product, refuse_imported_mismatch(path, product, log));
    if (policy_.offline) {
      log(path + " does not match the pin of " + product + " in tavrin.lock (SHA-256 " + digest + ", pinned " +
              pin.sha256 + "); it is not installed.",
          tavrin::kError);
      return settled(product, failed(tavrin::Outcome::ArchiveUnusable));
    }
    log(path + " does not match the pin of " + product + "; downloading the pinned IODD " + pin.iodd_id + " again.",
        tavrin::kInfo);
  } else if (is_imported(pin)) {
    return settled(product, refuse_imported_mismatch(path, product, log));
  } else if (policy_.offline) {
    log("The pinned archive " + pin.file + " of " + product + " is not in " + directory_text() + ".", tavrin::kError);
    return settled(product, failed(tavrin::Outcome::ArchiveUnusable));
  }

  FetchRequest request;
  request.product_name = product;
  request.directory = policy_.directory;
  request.file_name = pin.file;
  request.pinned = hit_of(pin);
  StagedArchive staged = stage_archive(finder, request, log);
  if (staged.outcome() != tavrin::Outcome::Fetched) return settled(product, staged.store(log));
  if (staged.archive().sha256 != pin.sha256) {
    log("The IODD finder sent IODD " + pin.iodd_id + " of " + product + " with SHA-256 " + staged.archive().sha256 +
            ", not the pinned " + pin.sha256 + "; it is not used.",
        tavrin::kError);
    return settled(product, failed(tavrin::Outcome::ArchiveUnusable));
  }
  // The download matches the pin: at its turn it takes the place of the
  // changed file, and the pin stays as it is.
  return waiting(product, std::move(staged), false);
}

ProductArchive ArchiveSource::from_directory(const std::string& product, const tavrin::LogCallback& log) {
  log("Fetching IODD file for device: " + product, tavrin::kInfo);
  const std::string path = path_of(archive_file_name(product));
  const tavrin::SharedFile on_disk = tavrin::OpenedFile::open(path);
  if (!on_disk->is_open()) {
    const bool missing = on_disk->check().state == tavrin::FileCheck::State::Missing;
    log("No archive for " + product + " in " + directory_text() + ": " + path +
            (missing ? " is not there." : " cannot be read: " + on_disk->check().problem),
        tavrin::kError);
    return settled(product, failed(tavrin::Outcome::ArchiveUnusable));
  }
  const DiskArchiveCheck checked = check_unpinned_archive(*on_disk, path, product);
  if (!checked.check) return settled(product, refuse_from_disk(checked.check, log));
  log("Using " + path + " for " + product + ".", tavrin::kSuccess);
  FetchedArchive result = opened_archive(path, on_disk, tavrin::sha256_of_fd(on_disk->fd()));
  result.iodd = checked.identity;
  return settled(product, std::move(result));
}

ProductArchive ArchiveSource::from_finder(FinderConnection& finder, const std::string& product, const std::string& pick,
                                          const tavrin::LogCallback& log) {
  FetchRequest request;
  request.product_name = product;
  request.directory = policy_.directory;
  request.pick_iodd_id = pick;
  // Named before the download, so that it is written under its own name in
  // the directory; told only once there is an archive to name.
  Lines naming;
  if (policy_.pins) {
    request.file_name = names_.name_for(product, lock_, [&](const std::string& message, const std::string& kind) {
      naming.emplace_back(message, kind);
    });
    // A name the lock would refuse on reading (a control character, say)
    // must not be written there, nor asked for.
    if (const tavrin::Check allowed = lock_file_name_allowed(request.file_name); !allowed) {
      log("Fetching IODD file for device: " + product, tavrin::kInfo);
      log(store_failure_line(product, "its file name " + allowed.reason() + "."), tavrin::kError);
      return settled(product, failed(tavrin::Outcome::ArchiveUnusable));
    }
  }
  StagedArchive staged = stage_archive(finder, request, log);
  if (staged.outcome() != tavrin::Outcome::Fetched) return settled(product, staged.store(log));
  for (const auto& [message, kind] : naming) log(message, kind);
  return waiting(product, std::move(staged), policy_.pins);
}

bool ArchiveSource::pin(const std::string& product, const FetchedArchive& archive, const tavrin::LogCallback& log) {
  PinnedIodd pin;
  pin.file = std::filesystem::path(archive.path).filename().string();
  pin.sha256 = archive.sha256;
  pin.size = archive.size;
  if (archive.hit) {
    pin.vendor_id = archive.hit->vendor_id;
    pin.iodd_id = archive.hit->iodd_id;
    pin.product_name = archive.hit->product_name;
    pin.version = archive.hit->version;
  }
  pin.fetched = utc_timestamp_now();
  pin.iodd = archive.iodd;
  try {
    const auto changed = record_pins(policy_.directory, {{product, pin}});
    if (const auto old = changed.find(product); old != changed.end()) {
      log("The pin of " + product + " in tavrin.lock changes from IODD " + old->second.iodd_id + " to IODD " +
              pin.iodd_id + ".",
          tavrin::kInfo);
    }
    return true;
  } catch (const LockFileError& e) {
    log("Cannot record " + product + " in tavrin.lock: " + e.what(), tavrin::kError);
    return false;
  }
}

}  // namespace repository
