#pragma once

// The two batch jobs: download-and-upload for selected devices, and upload
// of selected local archives. Plain functions on a worker thread; they
// report only through events (jobs/events.h), which the window shows and
// the command line prints.

#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "core/log.h"
#include "jobs/events.h"
#include "jobs/family.h"
#include "jobs/install.h"
#include "repository/archive_source.h"
#include "repository/iodd_finder.h"

namespace jobs {

// Copied from the window on the UI thread when a job starts.
struct BatchInputs {
  std::vector<std::string> selected;  // texts of the selected entries, in list order
  std::string ip_address;             // trimmed, not validated
  // Nothing: the archives are fetched and nothing is installed.
  std::optional<Family> family;
  // The download job's archives: the command line's run-wide source and
  // its worker's finder connection (used by one thread at a time); null for
  // the window's, the finder into the working directory through one
  // connection of the job's own (repository/archive_source.h).
  repository::ArchiveSource* archive_source = nullptr;
  repository::FinderConnection* finder = nullptr;
  InstallOptions install;
  // Stops the run: no further device starts, and the transfer or wait in
  // flight ends within about a second (core/stop.h).
  std::stop_token stop;
};

// Each selected entry is a product name: look it up, download it, install
// exactly the archive that download produced. A failure of any kind costs
// that one device, with a red line naming it: "Error fetching IODD file for
// {device}: {error}" for a transport failure, "Error processing IODD file for
// {device}: {error}" for any other that the lookup or the upload did not log
// themselves. Events: RunStarted, then per entry DeviceStarted, its LogLines
// and DeviceFinished, then RunEnded (Completed). While one entry uploads,
// the next one's archive is looked up and downloaded (one ahead, never
// more); its lines wait for its turn, and its archive replaces the stored
// one of that name only then. With nothing selected: a
// warning Notice and RunEnded (NothingToDo). With no family, the archives
// are fetched and nothing is installed.
void download_and_upload(const BatchInputs& inputs, EventSink& events);

// Each selected entry is an archive path (a bare name lies in the working
// directory). A failure that leaves an upload costs that file only, with the
// red line "Error uploading {file}: {error}". Events as above.
//
// A stop (BatchInputs::stop) ends either job: entries not yet begun get no
// events. The entry in flight ends with DeviceFinished (Cancelled), after the
// red line "The upload of {entry} was cut off: the master's state for {entry}
// is unknown." when its upload had begun (that line is then the reason,
// "Cancelled" otherwise). Then the red run line "The batch was cancelled after
// {n} of {total} devices." and RunEnded (Cancelled, n), n counting the entries
// finished before the stop. A stop after the last entry finished changes
// nothing.
void upload_selected_local(const BatchInputs& inputs, EventSink& events);

// The device name of a local entry: its base name without the extension.
std::string local_device_name(const std::string& entry);

}  // namespace jobs
