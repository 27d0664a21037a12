/*
 * Compares what an archive's IODD says of itself with the hit it was downloaded by, and with the
 * product name asked for. The first comparison can fail the archive; the second only yields a line
 * of text.
 */
#include "repository/iodd_checks.h"

namespace repository {
namespace {

std::string or_unknown(const std::string& value) {
  return value.empty() ? "unknown" : value;
}

}  // namespace

tavrin::Check finder_iodd_check(const tavrin::IoddArchive& read, const IoddHit& hit) {
  if (!read.ok()) return tavrin::Check::fail(read.reason);
  const tavrin::IoddIdentity& iodd = read.identity;
  // The stamp is judged before the ids, so a mismatch of ids is reported only for an IODD whose
  // stamp is verified.
  switch (iodd.stamp) {
    case tavrin::StampState::Verified:
      break;
    case tavrin::StampState::NotMatching:
      return tavrin::Check::fail(tavrin::unverified_archive_stamp_clause(iodd.stamp));
    case tavrin::StampState::Absent:
      return tavrin::Check::fail("its IODD " + tavrin::unverified_stamp_clause(iodd.stamp));
  }
  if (!tavrin::same_id(iodd.vendor_id, hit.vendor_id)) {
    return tavrin::Check::fail("its IODD is for vendor " + or_unknown(iodd.vendor_id) + ", not the vendor " +
                               hit.vendor_id + " the finder named");
  }
  // A hit without a deviceId skips this test, leaving the vendor as the only id compared. An IODD
  // without one fails against a hit that has it, reported as "unknown".
  if (hit.device_id && !tavrin::same_id(iodd.device_id, *hit.device_id)) {
    return tavrin::Check::fail("its IODD is for device id " + or_unknown(iodd.device_id) + ", not the device id " +
                               *hit.device_id + " the finder named");
  }
  return tavrin::Check::pass();
}

std::optional<std::string> unnamed_product_line(const std::string& device, const tavrin::IoddIdentity& identity) {
  if (tavrin::is_named_by(identity, device)) return std::nullopt;
  std::string names;
  for (const std::string& name : tavrin::product_names_of(identity)) names += (names.empty() ? "" : ", ") + name;
  return device + " is not among the names its IODD gives (" + names + ").";
}

}  // namespace repository
