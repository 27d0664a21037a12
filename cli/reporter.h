#pragma once

// The one place a run's events go. Workers of several masters call it at
// once; it keeps each master's tally, writes every event as a whole line in
// the order the calls arrive, keeps the progress line on a terminal's
// standard error, and prints the summary at the end. Standard output that
// cannot be written (a full disk, a reader gone) is said on standard error
// and fails the run.

#include <chrono>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "cli/event.h"
#include "cli/inventory.h"
#include "cli/master_tally.h"
#include "core/outcome.h"
#include "jobs/events.h"

namespace cli {

struct OutputStyle {
  bool json = false;
  bool prefix = false;           // "[label] " before each line: several masters run
  bool names_to_stdout = false;  // devices: names on stdout, status lines on stderr
  bool colour_out = false;       // colour what goes to stdout / stderr
  bool colour_err = false;
  bool progress = false;  // a progress line on stderr
  bool summary = false;   // a summary table on stdout at the end
  // The done column and count: devices listed (devices) or devices done.
  bool done_is_listed = false;
  std::string done_heading = "installed";
  bool with_failed = true;  // the summary has a failed column

  // The style for this verb on the program's real stdout and stderr:
  // colour, progress and summary only on a terminal, colour never under
  // NO_COLOR.
  static OutputStyle detect(Verb verb, bool json, std::size_t master_count);
};

class Reporter {
 public:
  Reporter(std::vector<MasterEntry> masters, OutputStyle style, FILE* out = stdout, FILE* err = stderr);

  // `master` indexes the list given at construction.
  // `iodd`: the IODD a line says the device is given (--json shows it).
  void log(int master, const std::string& device, const std::string& message, const std::string& kind,
           const std::optional<tavrin::IoddIdentity>& iodd = std::nullopt);
  void listed(int master, const std::string& name);
  void listing_ended(int master, jobs::ListingEnd end);
  // `iodd`: the IODD the device was given, when one was read.
  void device_finished(int master, const std::string& device, tavrin::Outcome outcome,
                       const std::optional<tavrin::IoddIdentity>& iodd = std::nullopt);
  void master_finished(int master);
  // plan: what device `event.device` of the master would get. Counts as
  // done when `outcome` is a success, as failed otherwise; text output shows
  // event.message.
  void planned(int master, Event event, tavrin::Outcome outcome);

  // As exit_status(tallies) (master_tally.h), but at least 1 when standard
  // output could not be written.
  int exit_status() const;
  // Clears the progress line and prints the summary.
  void finish();
  // For an interrupted run: reports every master that had not ended, prints
  // the summary and keeps the output locked, so nothing written by a worker
  // still running can follow it. False when the output could not be had
  // within `wait` (a worker stuck writing to a blocked pipe).
  bool finish_interrupted(std::chrono::milliseconds wait);
  // How long an interrupted run waits for its workers to end, and then for
  // the output, before leaving anyway.
  static constexpr std::chrono::milliseconds kOutputWaitOnInterrupt{2000};

 private:
  void emit(const Event& event);  // with the mutex held
  void write_line(FILE* stream, const std::string& line);
  // Writes and flushes; a failure on `out_` is reported on `err_` once, and
  // nothing more is written to `out_`.
  void write_text(FILE* stream, const std::string& text);
  void draw_progress();
  void clear_progress();
  void print_summary();
  Event master_event(int master, Step step) const;
  int done_of(const MasterTally& tally) const;

  std::vector<MasterEntry> masters_;
  OutputStyle style_;
  FILE* out_;
  FILE* err_;
  // Timed, so an interrupted run can give up on a writer that never returns.
  mutable std::timed_mutex mutex_;
  std::vector<MasterTally> tallies_;
  int finished_ = 0;
  int done_ = 0;
  int failed_ = 0;
  bool progress_shown_ = false;
  bool out_lost_ = false;
};

}  // namespace cli
