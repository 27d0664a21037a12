// The starters: each copies what its job needs on the UI thread, starts one
// worker and returns at once. Nothing waits for or stops a job already
// running; a new listing run only takes the list over from earlier ones.

#include "app/iodd_gui.h"
#include "app/posted_events.h"
#include "app/worker.h"
#include "core/trim.h"

namespace {

constexpr const char* kNoWorker = "Could not start a background job: the system refused a new thread.";

}  // namespace

void IoddGui::get_devices(const jobs::DiscoverySettings& settings, jobs::EventSink& events) {
  jobs::discover_devices(settings, events);
}

void IoddGui::threaded_get_devices() {
  jobs::DiscoverySettings settings;
  settings.orvel_type = orvel_type.value().toStdString();
  settings.ip_address = ip_address.value().toStdString();
  settings.admin_password = admin_password.value().toStdString();
  settings.orvel45_applied = orvel45_applied.value().toStdString();
  settings.orvel45_password = orvel45_password.value().toStdString();
  auto view = std::make_shared<PostedEvents>(ui_queue_, this, ++listing_generation_);
  if (!start_worker([settings = std::move(settings), view] { get_devices(settings, *view); })) {
    log_error(kNoWorker);
  }
}

jobs::BatchInputs IoddGui::batch_inputs() const {
  jobs::BatchInputs inputs;
  inputs.selected = selected_entries();
  // The same trimming rule as device discovery, so an address that lists
  // devices is the address the batch jobs use.
  inputs.ip_address = tavrin::trim_whitespace(ip_address.value().toStdString());
  inputs.orvel_type = orvel_type.value().toStdString();
  return inputs;
}

void IoddGui::threaded_download_and_upload() {
  auto events = std::make_shared<PostedEvents>(ui_queue_, this);
  if (!start_worker([inputs = batch_inputs(), events] { download_and_upload(inputs, *events); })) log_error(kNoWorker);
}

void IoddGui::threaded_upload_selected_local() {
  auto events = std::make_shared<PostedEvents>(ui_queue_, this);
  if (!start_worker([inputs = batch_inputs(), events] { upload_selected_local(inputs, *events); })) log_error(kNoWorker);
}
