// ArchiveSource::plan: what obtain() would give, found without downloading.

#include "core/iodd.h"
#include "core/sha256.h"
#include "repository/archive_source.h"
#include "repository/bundle_checks.h"
#include "repository/imported_pin.h"

namespace repository {
namespace {

// Each pair brings its own leading comma, so the text can be appended to a sentence and an empty
// version adds nothing: a pair "x", "1.2" gives ", x 1.2".
std::string version_text(const std::vector<std::pair<std::string, std::string>>& version) {
  std::string text;
  for (const auto& [name, value] : version) text += ", " + name + " " + value;
  return text;
}

PlannedArchive cannot(const std::string& device, const std::string& why, tavrin::Outcome outcome) {
  PlannedArchive plan;
  plan.outcome = outcome;
  plan.message = device + ": nothing to install: " + why;
  return plan;
}

// Fetched here means that obtaining the archive is expected to work; nothing has been downloaded
// or stored.
PlannedArchive will_install(const std::string& source, const std::string& file, const std::optional<IoddHit>& hit,
                            const std::string& message) {
  PlannedArchive plan;
  plan.outcome = tavrin::Outcome::Fetched;
  plan.source = source;
  plan.file = file;
  plan.hit = hit;
  plan.message = message;
  return plan;
}

// An archive on disk says which IODD it holds: the identity its check read,
// without the network.
PlannedArchive with_iodd(PlannedArchive plan, const tavrin::IoddIdentity& identity) {
  plan.iodd = identity;
  return plan;
}

}  // namespace

// Takes the cases in the order fetch() does: a deciding pin, then locked, then offline, then the
// finder. Keep the two in step, or a plan will promise something a run does not do. It writes no
// file and no pin.
PlannedArchive ArchiveSource::plan(FinderConnection& finder, const std::string& device) {
  // Asked for even when a pin decides, because pick_for() also records the product as asked for;
  // without that, unmatched_picks() would report its pick as matching nothing.
  const std::string pick = pick_for(device);
  const PinnedIodd* pin = lock_.find(device);
  if (pin != nullptr && pin_decides(policy_, *pin)) {
    const std::string path = path_of(pin->file);
    const tavrin::SharedFile on_disk = tavrin::OpenedFile::open(path);
    // The digest and the check below read the same opening, so a file swapped at this path in
    // between cannot pass one and fail the other.
    const bool matches = on_disk->is_open() && tavrin::sha256_of_fd(on_disk->fd()) == pin->sha256;
    DiskArchiveCheck checked;
    if (matches) {
      checked = check_pinned_archive(*on_disk, path, *pin);
      // A file that matches its pin but fails its check ends the plan. Downloading again would not
      // help, as only bytes with this same digest are accepted.
      if (!checked.check) return cannot(device, checked.check.reason(), tavrin::Outcome::ArchiveUnusable);
    }
    // An imported pin is settled here whether or not its file matches, so it never reaches the
    // finder branch below.
    if (is_imported(*pin)) {
      if (!matches) return cannot(device, imported_pin_mismatch(path, device), tavrin::Outcome::ArchiveUnusable);
      return with_iodd(will_install("imported", pin->file, hit_of(*pin),
                                    device + ": " + path + ", pinned in tavrin.lock, " + imported_pin_text(*pin)),
                       checked.identity);
    }
    const std::string ids = "IODD " + pin->iodd_id + " of vendor " + pin->vendor_id + version_text(pin->version);
    // The identity is filled in only when the digest matched, which is why it is used only in such
    // branches.
    if (matches) {
      return with_iodd(
          will_install("lock", pin->file, hit_of(*pin), device + ": " + path + ", pinned in tavrin.lock (" + ids + ")"),
          checked.identity);
    }
    const std::string state = on_disk->is_open() ? " does not match its pin" : " is missing";
    if (policy_.offline) return cannot(device, path + state + " in tavrin.lock", tavrin::Outcome::ArchiveUnusable);
    // No identity is attached, since the pinned bytes are not on disk to be read. The file name
    // stays the pin's, because the download would take that place.
    return will_install(
        "finder", pin->file, hit_of(*pin),
        device + ": " + path + state + "; the pinned " + ids + " would be downloaded again from the IODD finder");
  }
  if (policy_.locked) return cannot(device, "it is not pinned in tavrin.lock", tavrin::Outcome::NotFound);

  if (policy_.offline) {
    // The default name is used without asking names_, as from_directory() does: offline, a file is
    // looked for and none is named.
    const std::string file = archive_file_name(device);
    const std::string path = path_of(file);
    const tavrin::SharedFile on_disk = tavrin::OpenedFile::open(path);
    if (!on_disk->is_open()) return cannot(device, path + " is not there", tavrin::Outcome::ArchiveUnusable);
    const DiskArchiveCheck checked = check_unpinned_archive(*on_disk, path, device);
    if (!checked.check) return cannot(device, checked.check.reason(), tavrin::Outcome::ArchiveUnusable);
    // There is no hit to report, because neither a pin nor the finder was consulted for this file.
    return with_iodd(will_install("directory", file, std::nullopt, device + ": " + path + " from the directory"),
                     checked.identity);
  }

  const Lookup found = look_up(finder, device, pick);
  if (!found.hit) {
    // The source and the number of hits are kept on failure too, so a caller can tell a search
    // without a usable hit from a refusal made before any search.
    PlannedArchive plan = cannot(device, found.failure, tavrin::Outcome::NotFound);
    plan.source = "finder";
    plan.hits = found.hits;
    return plan;
  }
  // Swallows the line name_for() logs when it moves a product off a shared name; the plan carries
  // the resulting file name anyway.
  const tavrin::LogCallback quiet = [](const std::string&, const std::string&) {};
  // With pins on, name_for() claims the name in this object, so planning A/B and then A:B shows
  // two different files, as a run in that order would choose.
  PlannedArchive plan = will_install(
      "finder", names_.name_for(device, lock_, quiet), found.hit,
      device + ": IODD " + found.hit->iodd_id + " of vendor " + found.hit->vendor_id + " from the IODD finder" +
          (found.hit->product_name.empty() ? "" : ", product \"" + found.hit->product_name + "\"") +
          version_text(found.hit->version) + ", chosen among " + std::to_string(found.hits) +
          (found.hits == 1 ? " hit" : " hits"));
  plan.hits = found.hits;
  return plan;
}

}  // namespace repository
