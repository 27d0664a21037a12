/*
 * Works out, for one product, what a real run would install, and words it as an event with an
 * outcome. The branches follow the order of ProductArchives::obtain: a pin under --locked or
 * --offline, then the refusal of unpinned names, then the directory, then the finder. That order
 * must stay in step with obtain(), or the plan would promise something other than the run does.
 */
#include "cli/plan.h"

#include "core/sha256.h"
#include "repository/archive_check.h"

namespace cli {
namespace {

// Each pair brings its own leading comma, so the text can be appended as it is: revision 1.2 gives
// ", revision 1.2", and no pairs give nothing.
std::string version_text(const std::vector<std::pair<std::string, std::string>>& version) {
  std::string text;
  for (const auto& [name, value] : version) text += ", " + name + " " + value;
  return text;
}

PlannedIodd cannot(const std::string& device, const std::string& why, tavrin::Outcome outcome) {
  PlannedIodd plan;
  plan.outcome = outcome;
  plan.event.device = device;
  plan.event.message = device + ": nothing to install: " + why;
  return plan;
}

PlannedIodd will_install(const std::string& device, const std::string& source, const std::string& file,
                         const repository::IoddHit& hit, const std::string& message) {
  PlannedIodd plan;
  plan.outcome = tavrin::Outcome::Fetched;
  plan.event.device = device;
  plan.event.source = source;
  plan.event.file = file;
  plan.event.iodd_id = hit.iodd_id;
  plan.event.vendor_id = hit.vendor_id;
  plan.event.message = message;
  return plan;
}

}  // namespace

PlannedIodd plan_product(ProductArchives& archives, repository::FinderConnection& finder, const std::string& device) {
  const ArchivePolicy& policy = archives.policy();
  const repository::PinnedIodd* pin = archives.lock().find(device);
  // Without either flag a pin is passed over here and the finder decides, even for a pinned
  // product.
  if (pin != nullptr && (policy.locked || policy.offline)) {
    const std::string path = archives.path_in_target(pin->file);
    const tavrin::SharedFile on_disk = tavrin::OpenedFile::open(path);
    const bool matches = on_disk->is_open() && tavrin::sha256_of_fd(on_disk->fd()) == pin->sha256;
    const std::string ids = "IODD " + pin->iodd_id + " of vendor " + pin->vendor_id + version_text(pin->version);
    if (matches) {
      return will_install(device, "lock", pin->file, hit_of(*pin),
                          device + ": " + path + ", pinned in tavrin.lock (" + ids + ")");
    }
    const std::string state = on_disk->is_open() ? " does not match its pin" : " is missing";
    // Offline, a bad file ends the matter; with --locked alone the plan still counts as Fetched,
    // because the run would download the pinned IODD.
    if (policy.offline) return cannot(device, path + state + " in tavrin.lock", tavrin::Outcome::ArchiveUnusable);
    return will_install(
        device, "finder", pin->file, hit_of(*pin),
        device + ": " + path + state + "; the pinned " + ids + " would be downloaded again from the IODD finder");
  }
  // Tested before offline, so with both flags an unpinned product is refused even when its archive
  // lies in the directory.
  if (policy.locked) return cannot(device, "it is not pinned in tavrin.lock", tavrin::Outcome::NotFound);

  if (policy.offline) {
    const std::string file = repository::archive_file_name(device);
    const std::string path = archives.path_in_target(file);
    const tavrin::SharedFile on_disk = tavrin::OpenedFile::open(path);
    if (!on_disk->is_open()) return cannot(device, path + " is not there", tavrin::Outcome::ArchiveUnusable);
    if (const std::string why = repository::why_unusable_archive(*on_disk); !why.empty()) {
      return cannot(device, path + " cannot be used: " + why, tavrin::Outcome::ArchiveUnusable);
    }
    // Neither a pin nor a search tells the ids here, so the hit passed on is empty.
    PlannedIodd plan = will_install(device, "directory", file, {}, device + ": " + path + " from the directory");
    return plan;
  }

  const auto pick = policy.picks.find(device);
  const repository::Lookup found =
      repository::look_up(finder, device, pick == policy.picks.end() ? std::string() : pick->second);
  if (!found.hit) {
    PlannedIodd plan = cannot(device, found.failure, tavrin::Outcome::NotFound);
    plan.event.source = "finder";
    plan.event.hits = found.hits;
    return plan;
  }
  // Naming the file may log a name clash, which a plan does not show. The name is still claimed in
  // `archives`, so two planned products that share a default name get different files, as in a
  // run.
  const tavrin::LogCallback quiet = [](const std::string&, const std::string&) {};
  PlannedIodd plan = will_install(
      device, "finder", archives.file_name_for(device, quiet), *found.hit,
      device + ": IODD " + found.hit->iodd_id + " of vendor " + found.hit->vendor_id + " from the IODD finder" +
          (found.hit->product_name.empty() ? "" : ", product \"" + found.hit->product_name + "\"") +
          version_text(found.hit->version) + ", chosen among " + std::to_string(found.hits) +
          (found.hits == 1 ? " hit" : " hits"));
  plan.event.hits = found.hits;
  return plan;
}

}  // namespace cli
