#pragma once

// Where a product's archive comes from, for every front end: the finder, a
// pin of the directory's tavrin.lock, or the directory alone, as the run's
// policy says. A product's archive is handed on opened, so that what is
// checked, pinned and uploaded are the same bytes, under the name it has in
// the directory (the name an ORVEL4/5 master is sent).
//
// An archive comes in two steps. obtain() looks the product up and
// downloads it into one hidden partial file in the directory
// (repository/pending_archive.h: locked while in use, swept when abandoned)
// and checks it; it may run ahead of the device's turn. take(), at the
// device's turn, pins it (with a lock) and renames it once into its name. An
// archive whose turn never comes is removed with its last holder, and with
// it the partial file; nothing on any path is cleaned up by hand.
//
// The policy:
// - Without pins (the window): archives from the finder only, into the
//   directory, each device its own download; no lock is read or written; a
//   later download replaces the file of the same name (repository/archive_names.h).
// - With pins (tavrin-cli fetch, provision, plan): the lock is read once,
//   when the source is made, and once more under the writer's lock when an
//   archive is pinned. Online, a product is looked up (its --pick hit, else
//   the first usable one), downloaded, pinned and stored under the name
//   archive_names gives it. `offline`: a pinned product's file must match its
//   pin; an unpinned one's default-named file must be a usable archive.
//   `locked`: only pinned products; a file that does not match its pin is
//   downloaded again by the pinned ids (online) and must match the pin.
// - `once_per_run`: each product is looked up once; every device of the run
//   that needs it gets that archive (and the lines of its failure).
//
// Every step is logged in the front ends' words, naming the product.

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/outcome.h"
#include "repository/archive_names.h"
#include "repository/iodd_finder.h"
#include "repository/lock_file.h"
#include "repository/staged_archive.h"

namespace repository {

struct ArchivePolicy {
  std::string directory;  // where archives are stored: "" for the working directory
  bool pins = false;      // read and write the directory's tavrin.lock
  bool locked = false;    // only pinned archives (with pins)
  bool offline = false;   // never ask the finder (with pins)
  bool once_per_run = false;
  // product name -> ioddId among its hits; a name picks every product it
  // names as the finder's hits name products (unmatched_picks below)
  std::map<std::string, std::string> picks;
};

class ArchiveSource;

// A product's archive in hand, or why there is none. Copies share one
// archive; the archive is stored at the first take().
class ProductArchive {
 public:
  // Fetched when there is an archive (waiting for its turn, or stored).
  tavrin::Outcome outcome() const;

  // At the device's turn: pins a waiting archive (with pins) and renames it
  // into its name, logging "IODD file downloaded successfully for
  // {product}."; an archive in the directory already is handed on as it is.
  // A failure to pin or store is logged, the partial file removed, and the
  // result not Fetched. Where another holder stored it first: "IODD file for
  // {product} already downloaded in this run." Thread-safe.
  FetchedArchive take(const tavrin::LogCallback& log);

 private:
  friend class ArchiveSource;
  struct State;
  ProductArchive(std::shared_ptr<State> state, bool fetched_it);

  std::shared_ptr<State> state_;
  bool fetched_it_;  // this holder's fetch made it (its lines were logged to it)
};

// What provision would install for a product, found without downloading,
// installing or writing anything.
struct PlannedArchive {
  // Fetched when provision would have an archive to install; else why not.
  tavrin::Outcome outcome = tavrin::Outcome::Failed;
  std::string source;  // "lock", "directory" or "finder"; "" when unknown
  std::string file;    // the archive's file name, where known
  std::optional<IoddHit> hit;
  std::optional<int> hits;  // hits in the search reply, when searched
  std::string message;
  // An archive on disk: what its IODD says of itself, when it could be read.
  std::optional<tavrin::IoddIdentity> iodd;
};

class ArchiveSource {
 public:
  // With pins, reads the lock of the directory: throws LockFileError as
  // read_lock_file() does.
  explicit ArchiveSource(ArchivePolicy policy);
  ~ArchiveSource();
  ArchiveSource(const ArchiveSource&) = delete;
  ArchiveSource& operator=(const ArchiveSource&) = delete;

  // The product's archive as the policy gives it, logging each step and
  // every failure with the product's name. Through `finder` when it must ask
  // it (used by this thread only meanwhile). Throws as fetch_archive does
  // (net::TransportError and others); with once_per_run, every caller for
  // that product gets what the first one threw. Thread-safe.
  ProductArchive obtain(FinderConnection& finder, const std::string& product, const tavrin::LogCallback& log);

  // What obtain() and take() would give, without downloading: asks the
  // finder only for a search, and only when obtain() would.
  PlannedArchive plan(FinderConnection& finder, const std::string& product);

  // Removes every archive still waiting for its turn (a run that is
  // interrupted and leaves without unwinding its workers). Thread-safe.
  void discard_waiting() noexcept;

  // How many distinct products were obtained (benchmarks, tests).
  std::size_t obtained() const;

  // The picks of the policy that named no product obtained or planned so
  // far, by their names as given.
  std::vector<std::string> unmatched_picks() const;

  const ArchivePolicy& policy() const { return policy_; }

 private:
  friend class ProductArchive;
  struct Shared;

  ProductArchive fetch(FinderConnection& finder, const std::string& product, const tavrin::LogCallback& log);
  ProductArchive from_pin(FinderConnection& finder, const std::string& product, const PinnedIodd& pin,
                          const tavrin::LogCallback& log);
  ProductArchive from_directory(const std::string& product, const tavrin::LogCallback& log);
  ProductArchive from_finder(FinderConnection& finder, const std::string& product, const std::string& pick,
                             const tavrin::LogCallback& log);
  // Pins `archive` as its file in the directory's lock; false, after a red
  // line, when the lock cannot be written or refuses the pin.
  bool pin(const std::string& product, const FetchedArchive& archive, const tavrin::LogCallback& log);
  // An archive in the directory already, or a failure: nothing to store.
  ProductArchive settled(const std::string& product, FetchedArchive archive);
  // A download checked, in its partial file, stored by the first take().
  ProductArchive waiting(const std::string& product, StagedArchive staged, bool pin_it);
  // Stores the waiting archive of `state` at its turn.
  FetchedArchive store(ProductArchive::State& state, const tavrin::LogCallback& log);
  // The ioddId picked for the product ("" for none), noting the product as asked for.
  std::string pick_for(const std::string& product);
  std::string path_of(const std::string& file_name) const;
  std::string directory_text() const;

  const ArchivePolicy policy_;
  const LockFile lock_;  // as read when the source was made
  ArchiveNames names_;
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<Shared>> shared_;  // once_per_run: by product
  std::set<std::string> asked_;                            // every product obtained or planned
};

// The names among `picks` that name none of `products`. A pick names a
// product as a finder hit's productName does (same_product_name: ASCII
// letter case and blanks aside).
std::vector<std::string> unmatched_picks(const std::map<std::string, std::string>& picks,
                                         const std::set<std::string>& products);

// The hit a pin was downloaded by, to download it again.
IoddHit hit_of(const PinnedIodd& pin);

}  // namespace repository
