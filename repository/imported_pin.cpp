/*
 * Decides when a pin alone settles a product's archive, and words what the user is told about an
 * imported pin, whose archive cannot be fetched again.
 */
#include "repository/imported_pin.h"

#include "repository/archive_source.h"

namespace repository {

bool is_imported(const PinnedIodd& pin) {
  return pin.source == "imported";
}

bool pin_decides(const ArchivePolicy& policy, const PinnedIodd& pin) {
  return policy.locked || policy.offline || is_imported(pin);
}

std::string imported_pin_mismatch(const std::string& path, const std::string& product) {
  return path + " does not match the pin of " + product + "; it was imported and cannot be downloaded again";
}

FetchedArchive refuse_imported_mismatch(const std::string& path, const std::string& product,
                                        const tavrin::LogCallback& log) {
  log(imported_pin_mismatch(path, product) + ".", tavrin::kError);
  // Only the outcome is set: path, file and hash keep their empty defaults, so callers must check
  // the outcome before using them.
  FetchedArchive refused;
  refused.outcome = tavrin::Outcome::ArchiveUnusable;
  return refused;
}

std::string imported_pin_text(const PinnedIodd& pin) {
  if (!pin.iodd) return "imported by hand";
  // An identity read from the lock may lack any of these texts, which then stay empty; "unknown"
  // keeps the sentence whole.
  const auto known = [](const std::string& value) { return value.empty() ? std::string("unknown") : value; };
  return "imported by hand (IODD " + known(pin.iodd->version) + " of vendor " + known(pin.iodd->vendor_id) +
         ", device id " + known(pin.iodd->device_id) + ")";
}

}  // namespace repository
