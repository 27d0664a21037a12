/*
 * Boils what happened to a master down to one end, and the ends of a run down to its exit status.
 * Events only raise counters and flags that nothing lowers again; end() ranks them on request, so
 * their order of arrival does not matter.
 */
#include "cli/master_tally.h"

namespace cli {

const char* master_end_name(MasterEnd end) {
  switch (end) {
    case MasterEnd::Done:
      return "done";
    case MasterEnd::Failed:
      return "failed";
    case MasterEnd::Unreachable:
      return "unreachable";
    case MasterEnd::PasswordRefused:
      return "password-refused";
    case MasterEnd::Interrupted:
      return "interrupted";
  }
  return "failed";
}

void MasterTally::listing_ended(jobs::ListingEnd end) {
  switch (end) {
    case jobs::ListingEnd::Listed:
      break;
    case jobs::ListingEnd::Unreachable:
      unreachable_ = true;
      break;
    case jobs::ListingEnd::PasswordRefused:
      password_refused_ = true;
      break;
    case jobs::ListingEnd::InvalidAddress:
    case jobs::ListingEnd::Failed:
      listing_failed_ = true;
      break;
  }
}

void MasterTally::device_finished(tavrin::Outcome outcome) {
  if (tavrin::is_success(outcome)) {
    ++done_;
    return;
  }
  ++failed_;
  if (outcome == tavrin::Outcome::MasterUnreachable) unreachable_ = true;
  if (outcome == tavrin::Outcome::PasswordRefused) password_refused_ = true;
}

// The causes are ranked: three failed devices, of which one met MasterUnreachable, give
// Unreachable, not Failed.
MasterEnd MasterTally::end() const {
  if (!finished_) return MasterEnd::Interrupted;
  if (unreachable_) return MasterEnd::Unreachable;
  if (password_refused_) return MasterEnd::PasswordRefused;
  if (failed_ > 0 || listing_failed_) return MasterEnd::Failed;
  return MasterEnd::Done;
}

// A master-level failure returns at once, since no later tally can raise 3; Failed and Interrupted
// leave 1 and the search goes on.
int exit_status(const std::vector<MasterTally>& tallies) {
  int status = kExitDone;
  for (const auto& tally : tallies) {
    const MasterEnd end = tally.end();
    if (end == MasterEnd::Unreachable || end == MasterEnd::PasswordRefused) return kExitMasterFailed;
    if (end != MasterEnd::Done) status = kExitDeviceFailed;
  }
  return status;
}

}  // namespace cli
