#pragma once

// How each master of a run fared, and the exit status that follows.

#include <vector>

#include "core/outcome.h"
#include "jobs/events.h"

namespace cli {

enum class MasterEnd {
  Done,             // every device done
  Failed,           // some device failed, or the listing could not be read
  Unreachable,      // the master could not be reached, at listing or mid-way
  PasswordRefused,  // the master refused the password
  Interrupted,      // the run was interrupted before the master ended
};

// "done", "failed", "unreachable", "password-refused", "interrupted"
const char* master_end_name(MasterEnd end);

class MasterTally {
 public:
  void listed_one() { ++listed_; }
  void listing_ended(jobs::ListingEnd end);
  void device_finished(tavrin::Outcome outcome);
  void finish() { finished_ = true; }

  bool finished() const { return finished_; }
  int listed() const { return listed_; }
  int done() const { return done_; }
  int failed() const { return failed_; }
  // Interrupted until finish() has been called.
  MasterEnd end() const;

 private:
  int listed_ = 0;
  int done_ = 0;
  int failed_ = 0;
  bool unreachable_ = false;
  bool password_refused_ = false;
  bool listing_failed_ = false;
  bool finished_ = false;
};

inline constexpr int kExitDone = 0;
inline constexpr int kExitDeviceFailed = 1;
inline constexpr int kExitInputError = 2;
inline constexpr int kExitMasterFailed = 3;

// 3 when a master could not be reached or refused the password, else 1 when
// something failed (or a master never ended), else 0.
int exit_status(const std::vector<MasterTally>& tallies);

}  // namespace cli
