#include "jobs/batch_jobs.h"

#include <exception>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "core/failure_text.h"
#include "core/iodd.h"
#include "core/iodd_line.h"
#include "core/stop.h"
#include "jobs/archive_fetcher.h"
#include "jobs/archive_prefetch.h"
#include "jobs/device_log.h"
#include "jobs/family.h"
#include "net/transport_error.h"
#include "repository/archive_names.h"
#include "repository/iodd_finder.h"

namespace jobs {
namespace {

std::string base_name(const std::string& path) {
  return std::filesystem::path(path).filename().string();
}

// Emits the run's start, checking the selection first.
bool start_run(const BatchInputs& inputs, JobKind kind, const char* nothing_selected, EventSink& events) {
  if (inputs.selected.empty()) {
    events.report(Notice{Notice::Severity::Warning, nothing_selected});
    events.report(RunEnded{RunEnd::NothingToDo, 0, ListingEnd::Failed, false});
    return false;
  }
  events.report(RunStarted{kind, static_cast<int>(inputs.selected.size())});
  return true;
}

// The entry in flight when the run was stopped. An upload cut off may have
// reached the master in part, so the user is told its state there is unknown;
// a stop during the lookup or the download leaves nothing to tell.
void finish_cut_off(int index, const std::string& entry, bool uploading, DeviceLog& log, EventSink& events) {
  std::string reason = "Cancelled";
  if (uploading) {
    reason = "The upload of " + entry + " was cut off: the master's state for " + entry + " is unknown.";
    log(reason, tavrin::kError);
  }
  events.report(DeviceFinished{index, entry, tavrin::Outcome::Cancelled, reason, log.iodd()});
}

// Entries after the one in flight get no events at all.
void end_cancelled(int finished, int total, EventSink& events) {
  events.report(LogLine{
      0, "The batch was cancelled after " + std::to_string(finished) + " of " + std::to_string(total) + " devices.",
      tavrin::kError});
  events.report(RunEnded{RunEnd::Cancelled, finished, ListingEnd::Failed, false});
}

// Waits for the archive fetched ahead and takes the fetcher back from the
// helper that fetched it.
ArchivePrefetch::Result take_back(std::optional<ArchivePrefetch>& prefetch, std::unique_ptr<ArchiveFetcher>& fetcher) {
  ArchivePrefetch::Result prefetched = prefetch->take();
  prefetch.reset();
  fetcher = std::move(prefetched.fetcher);
  return prefetched;
}

// Reports the lines of a fetch made ahead, under the device whose turn it
// is now, then what the fetch threw.
void report_prefetched(const ArchivePrefetch::Result& prefetched, DeviceLog& log) {
  for (const auto& line : prefetched.lines) log(line.message, line.kind);
  if (prefetched.failure) std::rethrow_exception(prefetched.failure);
}

// Stores the device's archive at its turn. The store says which IODD the
// archive holds in a line of its own; that line is told here carrying the
// IODD, for front ends that show it as data. The store's few lines wait
// until it returns, when the IODD is known.
repository::FetchedArchive take_archive(repository::ProductArchive& archive, const std::string& device,
                                        DeviceLog& log) {
  std::vector<std::pair<std::string, std::string>> lines;
  const auto keep = [&lines](const std::string& message, const std::string& kind) {
    lines.emplace_back(message, kind);
  };
  repository::FetchedArchive fetched;
  try {
    fetched = archive.take(keep);
  } catch (...) {
    for (const auto& [message, kind] : lines) log(message, kind);
    throw;
  }
  const std::string identity_line = fetched.iodd ? tavrin::iodd_line(device, *fetched.iodd) : std::string();
  for (const auto& [message, kind] : lines) {
    if (fetched.iodd && kind == tavrin::kInfo && message == identity_line) {
      log.identity(message, *fetched.iodd);
    } else {
      log(message, kind);
    }
  }
  if (fetched.outcome == tavrin::Outcome::Fetched) log.given(fetched.iodd);
  return fetched;
}

}  // namespace

void download_and_upload(const BatchInputs& inputs, EventSink& events) {
  const tavrin::StopScope stop_scope(inputs.stop);
  // No family: the archives are fetched and nothing is installed.
  const std::optional<Family> family = inputs.family;
  if (!start_run(inputs, JobKind::DownloadAndUpload, "Please select at least one device from the list.", events)) {
    return;
  }
  // The finder side of the batch. The job holds it, except while `next`
  // fetches the next device's archive on its helper thread: then the helper
  // holds it, and `fetcher` is empty until the job takes it back.
  auto fetcher = inputs.archive_source != nullptr
                     ? std::make_unique<ArchiveFetcher>(*inputs.archive_source, *inputs.finder)
                     : std::make_unique<ArchiveFetcher>();
  std::optional<ArchivePrefetch> next;
  repository::NamesSent names;
  const int total = static_cast<int>(inputs.selected.size());
  // A stop discards the archive fetched ahead (its helper, under the same
  // stop, ends its transfer) before the run's end is reported.
  const auto end_stopped = [&](int finished) {
    next.reset();
    end_cancelled(finished, total, events);
  };

  for (int i = 1; i <= total; ++i) {
    if (tavrin::stop_requested()) return end_stopped(i - 1);
    const std::string& device = inputs.selected[static_cast<std::size_t>(i - 1)];
    events.report(DeviceStarted{i, device});
    DeviceLog log(events, i);
    tavrin::Outcome outcome = tavrin::Outcome::Failed;
    bool uploading = false;
    // Whatever goes wrong with one device costs that device only: it is
    // logged, naming the device, and the batch goes on with the next.
    try {
      // This device's archive: fetched ahead while the device before it
      // uploaded, or fetched now.
      std::optional<ArchivePrefetch::Result> ahead;
      if (next) ahead = take_back(next, fetcher);
      std::optional<repository::ProductArchive> archive =
          ahead ? std::move(ahead->archive) : fetcher->fetch(device, log.callback());
      // One device ahead, never more: while this device uploads, the next
      // one's archive is looked up and downloaded, started before anything
      // else here so that neither waits for the other longer than it must.
      // A device without an upload has no time to overlap with.
      if (archive && archive->outcome() == tavrin::Outcome::Fetched && family && i < total) {
        next.emplace(std::move(fetcher), inputs.selected[static_cast<std::size_t>(i)], inputs.stop);
      }
      if (ahead) report_prefetched(*ahead, log);
      // Stored only now, at this device's turn.
      const repository::FetchedArchive fetched = take_archive(*archive, device, log);
      outcome = fetched.outcome;
      if (fetched.outcome == tavrin::Outcome::Fetched && family) {
        const std::string file = base_name(fetched.path);
        log("Uploading IODD file for " + device + " to " + display_name(*family) + "...", tavrin::kInfo);
        uploading = true;
        // The upload is given the archive this device's download produced,
        // already open: another device's download renaming a different
        // archive over the same name cannot change what is sent.
        if (!fetched.file) throw std::logic_error("the archive of " + device + " was not handed on opened");
        outcome = install_archive(*family, inputs.ip_address, repository::sanitize_filename(device), log.callback(),
                                  fetched.file, inputs.install);
        outcome = names.judged(device, file, outcome, log.callback());
      }
    } catch (const tavrin::Cancelled&) {
      finish_cut_off(i, device, uploading, log, events);
      return end_stopped(i - 1);
    } catch (const net::TransportError& e) {
      // The same words whether the finder or the master failed.
      log("Error fetching IODD file for " + device + ": " + e.what(), tavrin::kError);
      outcome = uploading ? tavrin::Outcome::MasterUnreachable : tavrin::Outcome::DownloadFailed;
    } catch (...) {
      log("Error processing IODD file for " + device + ": " + tavrin::current_failure_text(), tavrin::kError);
      // Before the upload only the finder's reply can fail this way (a search
      // reply without usable hits).
      outcome = uploading ? tavrin::Outcome::Failed : tavrin::Outcome::DownloadFailed;
    }
    events.report(DeviceFinished{i, device, outcome, tavrin::is_success(outcome) ? "" : log.last_error(), log.iodd()});
  }
  events.report(RunEnded{RunEnd::Completed, total, ListingEnd::Failed, false});
}

void upload_selected_local(const BatchInputs& inputs, EventSink& events) {
  const tavrin::StopScope stop_scope(inputs.stop);
  const std::optional<Family> family = inputs.family;
  if (!start_run(inputs, JobKind::LocalUpload, "Please select at least one file.", events)) return;
  events.report(LogLine{0, "Starting local IODD upload...", tavrin::kInfo});

  const int total = static_cast<int>(inputs.selected.size());
  for (int i = 1; i <= total; ++i) {
    if (tavrin::stop_requested()) return end_cancelled(i - 1, total, events);
    const std::string& file = inputs.selected[static_cast<std::size_t>(i - 1)];
    events.report(DeviceStarted{i, file});
    DeviceLog log(events, i);
    tavrin::Outcome outcome = tavrin::Outcome::Failed;
    bool uploading = false;
    // A failure that leaves an upload (the ORVEL20 announcement or a chunk
    // losing its connection) costs this file only.
    try {
      const std::string device_name = local_device_name(file);
      log("Uploading local file: " + file, tavrin::kInfo);
      if (!family) throw std::invalid_argument("no device family was chosen");
      // Opened once: every byte read and sent comes from this opening of the file.
      const tavrin::SharedFile opened = tavrin::OpenedFile::open(file);
      // A file that cannot be opened is told by the upload, as it always was.
      const tavrin::Check holds_iodd =
          opened->is_open() ? chosen_iodd_check(*opened, file, log) : tavrin::Check::pass();
      if (!holds_iodd) {
        log(tavrin::holds_no_iodd_text(file, holds_iodd.reason()), tavrin::kError);
      } else {
        log("Uploading " + file + " to " + display_name(*family) + "...", tavrin::kInfo);
        uploading = true;
        outcome = install_archive(*family, inputs.ip_address, device_name, log.callback(), opened, inputs.install);
      }
    } catch (const tavrin::Cancelled&) {
      finish_cut_off(i, file, uploading, log, events);
      return end_cancelled(i - 1, total, events);
    } catch (const net::TransportError& e) {
      log("Error uploading " + file + ": " + e.what(), tavrin::kError);
      outcome = tavrin::Outcome::MasterUnreachable;
    } catch (...) {
      log("Error uploading " + file + ": " + tavrin::current_failure_text(), tavrin::kError);
      outcome = tavrin::Outcome::Failed;
    }
    events.report(DeviceFinished{i, file, outcome, tavrin::is_success(outcome) ? "" : log.last_error(), log.iodd()});
  }
  events.report(LogLine{0, "Local IODD upload process completed.", tavrin::kSuccess});
  events.report(RunEnded{RunEnd::Completed, total, ListingEnd::Failed, false});
}

std::string local_device_name(const std::string& entry) {
  const auto slash = entry.find_last_of('/');
  const std::string base = slash == std::string::npos ? entry : entry.substr(slash + 1);
  const auto dot = base.find_last_of('.');
  if (dot == std::string::npos) return base;
  // Leading dots do not start an extension: ".zip" and "..zip" have none.
  const bool only_dots_before = base.find_first_not_of('.') >= dot;
  return only_dots_before ? base : base.substr(0, dot);
}

}  // namespace jobs
