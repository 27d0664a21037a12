#pragma once

// What a job tells its front end, as events. Discovery and the batch jobs
// report only through these; the window turns them into log lines, list
// entries, marks, boxes and the progress panel, the command line into
// status lines, JSON, a summary and an exit status. A log line carries the
// device it is about, so no front end learns a device from a log text.
//
// A job calls its sink on its own worker thread, in the order things happen;
// a sink that shows them elsewhere (the window) posts them in that order.

#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "core/iodd.h"
#include "core/outcome.h"

namespace jobs {

enum class JobKind {
  Listing,            // discovery: the master's connected devices
  DownloadAndUpload,  // each entry a product name: find, download, install
  LocalUpload,        // each entry an archive path: install
};

// The job began. For a listing the front end empties its list; a batch
// shows its progress at 0 of `total`.
struct RunStarted {
  JobKind kind = JobKind::Listing;
  int total = 0;  // the batch's entries; 0 for a listing
};

// A line for the status log. `device` is the 1-based position of the batch
// entry the line is about, 0 when it is about the run as a whole.
struct LogLine {
  // Spelled out so that the many lines without an IODD are written as before.
  LogLine(int device_ = 0, std::string message_ = {}, std::string kind_ = {},
          std::optional<tavrin::IoddIdentity> iodd_ = std::nullopt)
      : device(device_), message(std::move(message_)), kind(std::move(kind_)), iodd(std::move(iodd_)) {}

  int device = 0;
  std::string message;
  std::string kind;  // tavrin::kInfo, kSuccess or kError
  // On the line that says which IODD the device is given
  // (tavrin::iodd_line): that IODD, for front ends that show it as data.
  std::optional<tavrin::IoddIdentity> iodd;
};

// Something the user must acknowledge: the window shows a modal box
// ("Error" or "Warning"), the command line an error line.
struct Notice {
  enum class Severity { Error, Warning };
  Severity severity = Severity::Error;
  std::string text;
};

// Discovery found a connected, operational device.
struct DeviceListed {
  std::string name;
};

// A batch begins entry `device` (1-based), whose text is `entry`.
struct DeviceStarted {
  int device = 0;
  std::string entry;
};

// A batch entry ended. `reason` is the text of its last red line when it
// failed, empty otherwise. `iodd`: the IODD of the archive the entry was
// given (downloaded, from the bundle or the file itself), when one was read,
// whatever the outcome of its upload.
struct DeviceFinished {
  DeviceFinished(int device_ = 0, std::string entry_ = {}, tavrin::Outcome outcome_ = tavrin::Outcome::Failed,
                 std::string reason_ = {}, std::optional<tavrin::IoddIdentity> iodd_ = std::nullopt)
      : device(device_),
        entry(std::move(entry_)),
        outcome(outcome_),
        reason(std::move(reason_)),
        iodd(std::move(iodd_)) {}

  int device = 0;
  std::string entry;
  tavrin::Outcome outcome = tavrin::Outcome::Failed;
  std::string reason;
  std::optional<tavrin::IoddIdentity> iodd;
};

// How a listing ended, for callers that act on it (the command line's exit
// status).
enum class ListingEnd {
  Listed,           // the master answered with a document that was read (names or none)
  InvalidAddress,   // the address failed the address rule; nothing was sent
  Unreachable,      // the master could not be reached, on the first request or the Digest retry
  PasswordRefused,  // 401, and no password or the wrong one
  Failed,           // another status, or a document that was refused or could not be read
};

enum class RunEnd {
  Completed,    // every entry was handled (whatever each outcome)
  NothingToDo,  // nothing was selected; a Notice said so
  Cancelled,    // stopped by the user; later entries were not reached
  Listing,      // a listing ended; see `listing`
};

// The job's last event, whatever its exit.
struct RunEnded {
  RunEnd end = RunEnd::Completed;
  int finished = 0;  // batch entries finished
  ListingEnd listing = ListingEnd::Failed;
  // A listing whose master answered (a document, or a status): the window
  // rebuilds its action bar for the mode then current.
  bool master_answered = false;
};

using Event = std::variant<RunStarted, LogLine, Notice, DeviceListed, DeviceStarted, DeviceFinished, RunEnded>;

class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void report(const Event& event) = 0;
};

}  // namespace jobs
