#pragma once

// The two batch jobs of the window: download-and-upload for selected devices,
// and upload of selected local archives. Plain functions on a worker thread;
// everything they show goes through a BatchView, which the window posts to
// its UI thread in the order of the calls.

#include <functional>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/outcome.h"
#include "repository/iodd_finder.h"

namespace jobs {

// Looks a product name up and stores its archive; throws as
// repository::fetch_archive does. The command line hands in one that shares
// archives between masters; empty means the finder, through one connection
// per job, into the working directory.
using FetchArchive =
    std::function<repository::FetchedArchive(const std::string& product_name, const tavrin::LogCallback& log)>;

// Copied from the window on the UI thread when a job starts.
struct BatchInputs {
  std::vector<std::string> selected;  // texts of the selected entries, in list order
  std::string ip_address;             // trimmed, not validated
  std::string orvel_type;             // "2" ORVEL4/5, "1" ORVEL20
  FetchArchive fetch_archive;         // download job only; see above
};

class BatchView {
 public:
  virtual ~BatchView() = default;
  virtual void log(const std::string& message, const std::string& kind) = 0;
  virtual void show_warning_box(const std::string& text) = 0;  // titled "Warning"
  virtual void show_progress() = 0;
  virtual void reset_progress(int total) = 0;
  virtual void update_progress(int current, int total) = 0;
  // "Completed" in green, then the panel hides 2000 ms later.
  virtual void complete_progress() = 0;
  // How entry `index` (1 for the first) ended, after its log lines and
  // before its progress step. The window ignores it.
  virtual void device_finished(int /*index*/, const std::string& /*entry*/, tavrin::Outcome /*outcome*/) {}
};

// Each selected entry is a product name: look it up, download it, install it.
// A failure of any kind costs that one device, with a red line naming it:
// "Error fetching IODD file for {device}: {error}" for a transport failure,
// "Error processing IODD file for {device}: {error}" for any other that the
// lookup or the upload did not log themselves. The job always ends with
// complete_progress.
void download_and_upload(const BatchInputs& inputs, BatchView& view);

// Each selected entry is an archive path (a bare name lies in the working
// directory). A failure that leaves an upload costs that file only, with the
// red line "Error uploading {file}: {error}"; the job always ends with
// complete_progress.
void upload_selected_local(const BatchInputs& inputs, BatchView& view);

// The device name of a local entry: its base name without the extension.
std::string local_device_name(const std::string& entry);

}  // namespace jobs
