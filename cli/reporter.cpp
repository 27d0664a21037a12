/*
 * Turns the events of the workers into output: JSON or text lines, a progress line on standard
 * error, a closing table and the exit status. Reporting calls build an Event where there is
 * something to show, then under mutex_ update the counts and pass the event to emit(). From emit()
 * down, the helpers expect that lock to be held already. A master is closed with
 * master_finished(), and the run with finish() or, when interrupted, finish_interrupted().
 */
#include "cli/reporter.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "cli/json_event.h"
#include "cli/summary_table.h"
#include "cli/terminal_text.h"
#include "core/iodd_line.h"
#include "core/log.h"

namespace cli {

OutputStyle OutputStyle::detect(Verb verb, bool json, std::size_t master_count) {
  const char* no_colour = std::getenv("NO_COLOR");
  // NO_COLOR set to an empty value counts as not set.
  const bool colour_allowed = no_colour == nullptr || *no_colour == '\0';
  const bool out_terminal = ::isatty(STDOUT_FILENO) == 1;
  const bool err_terminal = ::isatty(STDERR_FILENO) == 1;

  OutputStyle style;
  style.json = json;
  style.prefix = master_count > 1;
  style.names_to_stdout = verb == Verb::Devices;
  style.colour_out = colour_allowed && out_terminal && !json;
  style.colour_err = colour_allowed && err_terminal;
  // Standard error is judged apart from standard output, so piping JSON into a file still shows
  // progress on the terminal.
  style.progress = err_terminal;
  style.summary = out_terminal && !json;
  // For the devices verb the listed names themselves are the result, so they count as done.
  style.done_is_listed = verb == Verb::Devices;
  style.done_heading = verb == Verb::Devices  ? "listed"
                       : verb == Verb::Fetch  ? "fetched"
                       : verb == Verb::Import ? "imported"
                       : verb == Verb::Plan   ? "planned"
                                              : "installed";
  style.with_failed = verb != Verb::Devices;
  return style;
}

Reporter::Reporter(std::vector<MasterEntry> masters, OutputStyle style, FILE* out, FILE* err)
    : masters_(std::move(masters)), style_(std::move(style)), out_(out), err_(err), tallies_(masters_.size()) {}

Event Reporter::master_event(int master, Step step) const {
  Event event;
  event.step = step;
  const MasterEntry& entry = masters_[static_cast<std::size_t>(master)];
  // A master without an address stays nameless in its events, and emit() then gives its lines no
  // prefix.
  if (!entry.address.empty()) {
    event.master = entry.label;
    event.address = entry.address;
  }
  return event;
}

void Reporter::log(int master, const std::string& device, const std::string& message, const std::string& kind,
                   const std::optional<tavrin::IoddIdentity>& iodd) {
  Event event = master_event(master, Step::Log);
  event.device = device;
  // Any other kind becomes info, so emit() colours by one of three known kinds.
  event.kind = kind == tavrin::kSuccess || kind == tavrin::kError ? kind : tavrin::kInfo;
  event.message = message;
  event.iodd = iodd;
  std::lock_guard lock(mutex_);
  emit(event);
}

void Reporter::listed(int master, const std::string& name) {
  Event event = master_event(master, Step::Listed);
  event.device = name;
  std::lock_guard lock(mutex_);
  tallies_[static_cast<std::size_t>(master)].listed_one();
  if (style_.done_is_listed) ++done_;
  emit(event);
}

void Reporter::listing_ended(int master, jobs::ListingEnd end) {
  std::lock_guard lock(mutex_);
  tallies_[static_cast<std::size_t>(master)].listing_ended(end);
}

void Reporter::device_finished(int master, const std::string& device, tavrin::Outcome outcome,
                               const std::optional<tavrin::IoddIdentity>& iodd) {
  Event event = master_event(master, Step::Device);
  event.device = device;
  event.outcome = tavrin::outcome_name(outcome);
  event.iodd = iodd;
  std::lock_guard lock(mutex_);
  tallies_[static_cast<std::size_t>(master)].device_finished(outcome);
  ++(tavrin::is_success(outcome) ? done_ : failed_);
  emit(event);
}

void Reporter::planned(int master, Event event, tavrin::Outcome outcome) {
  // The plan's own facts stay in the event; place, outcome and kind are overwritten here. It is
  // counted as a finished device, so a product with nothing to install raises the exit status as a
  // failed install would.
  const Event where = master_event(master, Step::Plan);
  event.step = Step::Plan;
  event.master = where.master;
  event.address = where.address;
  event.outcome = tavrin::outcome_name(outcome);
  event.kind = tavrin::is_success(outcome) ? tavrin::kInfo : tavrin::kError;
  std::lock_guard lock(mutex_);
  tallies_[static_cast<std::size_t>(master)].device_finished(outcome);
  ++(tavrin::is_success(outcome) ? done_ : failed_);
  emit(event);
}

void Reporter::master_finished(int master) {
  Event event = master_event(master, Step::Master);
  std::lock_guard lock(mutex_);
  MasterTally& tally = tallies_[static_cast<std::size_t>(master)];
  // A second call is ignored, so finished_ and the output count a master once.
  if (tally.finished()) return;
  // Must precede end(), which answers Interrupted until then.
  tally.finish();
  ++finished_;
  event.outcome = master_end_name(tally.end());
  event.done = done_of(tally);
  event.failed = tally.failed();
  emit(event);
}

int Reporter::done_of(const MasterTally& tally) const {
  return style_.done_is_listed ? tally.listed() : tally.done();
}

int Reporter::exit_status() const {
  std::lock_guard lock(mutex_);
  const int status = cli::exit_status(tallies_);
  // Lost output is a failure of the run even when every device was done: a
  // script reading it got nothing, and must not take that for success.
  return out_lost_ && status == kExitDone ? kExitDeviceFailed : status;
}

void Reporter::emit(const Event& event) {
  // JSON carries every event. In text, Listed shows for the devices verb alone, and Device and
  // Master events only move the progress line.
  if (style_.json) {
    write_line(out_, json_line(event, std::chrono::system_clock::now()));
  } else {
    const std::string prefix = style_.prefix && !event.master.empty() ? "[" + printable(event.master) + "] " : "";
    if (event.step == Step::Log || event.step == Step::Plan) {
      // When the names are the result, messages go to standard error, so a script reading standard
      // output gets names only.
      FILE* stream = style_.names_to_stdout ? err_ : out_;
      const bool colour = stream == out_ ? style_.colour_out : style_.colour_err;
      const std::string message = printable(event.message);
      write_line(stream, prefix + (colour ? coloured(message, event.kind) : message));
      // A plan of an archive on disk says which IODD it holds, in the words
      // of the line a run logs for it.
      if (event.step == Step::Plan && event.iodd) {
        const std::string identity = printable(tavrin::iodd_line(event.device, *event.iodd));
        write_line(stream, prefix + (colour ? coloured(identity, tavrin::kInfo) : identity));
      }
    } else if (event.step == Step::Listed && style_.names_to_stdout) {
      write_line(out_, prefix + printable(event.device));
    }
  }
  draw_progress();
}

void Reporter::write_line(FILE* stream, const std::string& line) {
  // Both streams may share a terminal; a line written without this would run on from the progress
  // text.
  clear_progress();
  write_text(stream, line + "\n");
}

void Reporter::write_text(FILE* stream, const std::string& text) {
  if (stream == out_ && out_lost_) return;
  // Flushed line by line: a reader of a pipe sees each event as it happens,
  // and an interrupted run that leaves with _exit loses nothing written.
  const bool written = std::fwrite(text.data(), 1, text.size(), stream) == text.size() && std::fflush(stream) == 0;
  if (written || stream != out_) return;  // standard error failing leaves nowhere to say so
  // Taken before the string building can change errno. The notice calls back into write_text()
  // with err_, which returns above even if it fails, so the recursion ends after one step.
  const int error = errno;
  out_lost_ = true;
  // Said at once, not only at the end: the run goes on for the masters'
  // sake, and the user should know its results are not being written.
  write_line(err_, "tavrin-cli: cannot write to standard output: " + std::string(std::strerror(error)));
}

// With one of three masters finished this may read "tavrin-cli: 1/3 masters, 4 installed, 1
// failed". No newline follows: the carriage return and the erase code let the next draw or clear
// replace it in place.
void Reporter::draw_progress() {
  if (!style_.progress) return;
  std::string text = "tavrin-cli: ";
  if (masters_.size() > 1) text += std::to_string(finished_) + "/" + std::to_string(masters_.size()) + " masters, ";
  text += std::to_string(done_) + " " + style_.done_heading;
  if (style_.with_failed) text += ", " + std::to_string(failed_) + " failed";
  text = "\r\x1b[K" + text;
  std::fwrite(text.data(), 1, text.size(), err_);
  std::fflush(err_);
  progress_shown_ = true;
}

void Reporter::clear_progress() {
  if (!progress_shown_) return;
  std::fputs("\r\x1b[K", err_);
  std::fflush(err_);
  progress_shown_ = false;
}

void Reporter::print_summary() {
  clear_progress();
  if (!style_.summary) return;
  std::vector<SummaryRow> rows;
  for (std::size_t i = 0; i < masters_.size(); ++i) {
    const MasterEntry& entry = masters_[i];
    std::string name = printable(entry.label);
    // The address is added only where the label does not already show it.
    if (!entry.address.empty() && entry.label != entry.address) name += " (" + entry.address + ")";
    rows.push_back({name, master_end_name(tallies_[i].end()), done_of(tallies_[i]), tallies_[i].failed()});
  }
  write_text(out_, "\n" + summary_table(rows, style_.done_heading, style_.with_failed));
}

void Reporter::finish() {
  std::lock_guard lock(mutex_);
  print_summary();
}

bool Reporter::finish_interrupted(std::chrono::milliseconds wait) {
  // Another thread may hold the lock, for instance in a blocked write; after `wait` the caller
  // gets false and nothing has been printed. On success the lock is kept, so workers that report
  // later wait and cannot add lines after the summary.
  if (!mutex_.try_lock_for(wait)) return false;
  // Never unlocked: the process ends with the lock held.
  style_.progress = false;  // nothing is redrawn after the last line
  for (std::size_t i = 0; i < masters_.size(); ++i) {
    // Masters that ended have had their event already; the rest get one now, without being marked
    // finished, so the summary calls them interrupted too.
    if (tallies_[i].finished()) continue;
    Event event = master_event(static_cast<int>(i), Step::Master);
    event.outcome = master_end_name(MasterEnd::Interrupted);
    event.done = done_of(tallies_[i]);
    event.failed = tallies_[i].failed();
    emit(event);
  }
  clear_progress();
  const std::string notice = "tavrin-cli: interrupted";
  write_line(err_, notice);
  print_summary();
  return true;
}

}  // namespace cli
