// The starters: each copies what its job needs on the UI thread, starts one
// worker and returns at once. Nothing checks for a job already running.

#include "app/iodd_gui.h"
#include "app/posted_discovery_view.h"
#include "app/worker.h"

namespace {

constexpr const char* kNoWorker = "Could not start a background job: the system refused a new thread.";

}  // namespace

void IoddGui::get_devices(const masters::DiscoverySettings& settings, masters::DiscoveryView& view) {
  masters::discover_devices(settings, view);
}

void IoddGui::threaded_get_devices() {
  masters::DiscoverySettings settings;
  settings.orvel_type = orvel_type.value().toStdString();
  settings.ip_address = ip_address.value().toStdString();
  settings.admin_password = admin_password.value().toStdString();
  settings.orvel45_applied = orvel45_applied.value().toStdString();
  settings.orvel45_password = orvel45_password.value().toStdString();
  auto view = std::make_shared<PostedDiscoveryView>(ui_queue_, this);
  if (!start_worker([settings = std::move(settings), view] { get_devices(settings, *view); })) {
    log_error(kNoWorker);
  }
}

BatchInputs IoddGui::batch_inputs() const {
  BatchInputs inputs;
  inputs.selected_entries = selected_entries();
  inputs.ip_address = ip_address.value().trimmed().toStdString();
  inputs.orvel_type = orvel_type.value().toStdString();
  return inputs;
}

void IoddGui::threaded_download_and_upload() {
  if (!start_worker([this, inputs = batch_inputs()] { download_and_upload(inputs); })) log_error(kNoWorker);
}

void IoddGui::threaded_upload_selected_local() {
  if (!start_worker([this, inputs = batch_inputs()] { upload_selected_local(inputs); })) log_error(kNoWorker);
}
