// The starters: each copies what its job needs on the UI thread, starts one
// worker and returns at once. Nothing waits for or stops a job already
// running; a new listing run only takes the list over from earlier ones.

#include "app/iodd_gui.h"
#include "app/list_entries.h"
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

jobs::BatchInputs IoddGui::batch_inputs(const QList<QListWidgetItem*>& selected) const {
  jobs::BatchInputs inputs;
  for (const QListWidgetItem* item : selected) inputs.selected.push_back(entry_value(*item));
  // The same trimming rule as device discovery, so an address that lists
  // devices is the address the batch jobs use.
  inputs.ip_address = tavrin::trim_whitespace(ip_address.value().toStdString());
  inputs.orvel_type = orvel_type.value().toStdString();
  return inputs;
}

void IoddGui::start_batch(BatchJob job) {
  // The inputs and the entries to mark come from one reading of the
  // selection, so the job's n-th entry is the n-th entry marked.
  const QList<QListWidgetItem*> selected = selected_items();
  std::vector<int> entry_ids;
  for (QListWidgetItem* item : selected) entry_ids.push_back(entry_id(*item));
  auto events = std::make_shared<PostedEvents>(ui_queue_, this, std::move(entry_ids));
  if (!start_worker([inputs = batch_inputs(selected), events, job] { job(inputs, *events); })) log_error(kNoWorker);
}

void IoddGui::threaded_download_and_upload() { start_batch(&IoddGui::download_and_upload); }

void IoddGui::threaded_upload_selected_local() { start_batch(&IoddGui::upload_selected_local); }
