#include "jobs/batch_jobs.h"

#include <exception>
#include <optional>

#include "core/log.h"
#include "masters/discovery.h"
#include "masters/orvel20_upload.h"
#include "masters/orvel45_upload.h"
#include "net/transport_error.h"
#include "repository/iodd_finder.h"

namespace jobs {
namespace {

tavrin::LogCallback log_through(BatchView& view) {
  return [&view](const std::string& message, const std::string& kind) { view.log(message, kind); };
}

// The description of the exception being handled, for a log line.
std::string current_failure() {
  try {
    throw;
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown failure";
  }
}

}  // namespace

void download_and_upload(const BatchInputs& inputs, BatchView& view) {
  if (inputs.selected.empty()) {
    view.show_warning_box("Please select at least one device from the list.");
    return;
  }
  const int total = static_cast<int>(inputs.selected.size());
  const auto log = log_through(view);
  view.show_progress();
  view.reset_progress(total);

  // One finder connection for the whole batch: one TLS handshake, not one
  // per device. Made on first use, inside a device's handler, so that a
  // failure to make it costs that device only.
  std::optional<repository::FinderConnection> finder;
  const FetchArchive fetch = inputs.fetch_archive
                                 ? inputs.fetch_archive
                                 : FetchArchive([&finder](const std::string& name, const tavrin::LogCallback& log) {
                                     if (!finder) finder.emplace();
                                     return repository::fetch_archive(*finder, name, log);
                                   });

  for (int i = 1; i <= total; ++i) {
    const std::string& device = inputs.selected[static_cast<size_t>(i - 1)];
    tavrin::Outcome outcome = tavrin::Outcome::Failed;
    bool uploading = false;
    // Whatever goes wrong with one device costs that device only: it is
    // logged, naming the device, and the batch goes on with the next.
    try {
      const repository::FetchedArchive fetched = fetch(device, log);
      outcome = fetched.outcome;
      if (fetched.outcome == tavrin::Outcome::Fetched) {
        // The archive was stored under the sanitised name; the uploads get
        // that name and the archive's path.
        const std::string stored_name = repository::sanitize_filename(device);
        if (inputs.orvel_type == masters::kFamilyOrvel45) {
          log("Uploading IODD file for " + device + " to ORVEL4/5...", tavrin::kInfo);
          uploading = true;
          outcome = masters::uploadIodd(inputs.ip_address, stored_name, log, fetched.path);
        } else if (inputs.orvel_type == masters::kFamilyOrvel20) {
          log("Uploading IODD file for " + device + " to ORVEL20...", tavrin::kInfo);
          uploading = true;
          outcome = masters::uploadIoddorvel20(inputs.ip_address, stored_name, log, fetched.path);
        }
      }
    } catch (const net::TransportError& e) {
      // The same words whether the finder or the master failed.
      log("Error fetching IODD file for " + device + ": " + e.what(), tavrin::kError);
      outcome = uploading ? tavrin::Outcome::MasterUnreachable : tavrin::Outcome::DownloadFailed;
    } catch (...) {
      log("Error processing IODD file for " + device + ": " + current_failure(), tavrin::kError);
      // Before the upload only the finder's reply can fail this way (a search
      // reply without usable hits).
      outcome = uploading ? tavrin::Outcome::Failed : tavrin::Outcome::DownloadFailed;
    }
    view.device_finished(i, device, outcome);
    view.update_progress(i, total);
  }
  view.complete_progress();
}

void upload_selected_local(const BatchInputs& inputs, BatchView& view) {
  if (inputs.selected.empty()) {
    view.show_warning_box("Please select at least one file.");
    return;
  }
  const int total = static_cast<int>(inputs.selected.size());
  const auto log = log_through(view);
  view.show_progress();
  view.reset_progress(total);
  log("Starting local IODD upload...", tavrin::kInfo);

  for (int i = 1; i <= total; ++i) {
    const std::string& file = inputs.selected[static_cast<size_t>(i - 1)];
    tavrin::Outcome outcome = tavrin::Outcome::Failed;
    // A failure that leaves an upload (the ORVEL20 announcement or a chunk
    // losing its connection) costs this file only.
    try {
      const std::string device_name = local_device_name(file);
      log("Uploading local file: " + file, tavrin::kInfo);
      if (inputs.orvel_type == masters::kFamilyOrvel45) {
        log("Uploading " + file + " to ORVEL4/5...", tavrin::kInfo);
        outcome = masters::uploadIodd(inputs.ip_address, device_name, log, file);
      } else if (inputs.orvel_type == masters::kFamilyOrvel20) {
        log("Uploading " + file + " to ORVEL20...", tavrin::kInfo);
        outcome = masters::uploadIoddorvel20(inputs.ip_address, device_name, log, file);
      }
    } catch (const net::TransportError& e) {
      log("Error uploading " + file + ": " + e.what(), tavrin::kError);
      outcome = tavrin::Outcome::MasterUnreachable;
    } catch (...) {
      log("Error uploading " + file + ": " + current_failure(), tavrin::kError);
      outcome = tavrin::Outcome::Failed;
    }
    view.device_finished(i, file, outcome);
    view.update_progress(i, total);
  }
  log("Local IODD upload process completed.", tavrin::kSuccess);
  view.complete_progress();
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
