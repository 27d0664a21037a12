// The starters: each copies what its job needs on the UI thread, starts one
// worker and returns at once. Nothing waits for a job already running; a new
// listing run only takes the list over from earlier ones, and only Cancel
// stops a batch (batch_cancel.cpp).

#include "app/iodd_gui.h"
#include "app/list_entries.h"
#include "app/outcome_marks.h"
#include "app/posted_events.h"
#include "app/ui_queue.h"
#include "app/worker.h"
#include "core/trim.h"

namespace {

constexpr const char* kNoWorker = "Could not start a background job: the system refused a new thread.";

// Posts `change` when the last holder lets go of it. Held by a worker's
// job, it runs after everything the job posted, however the job ended
// (a worker swallows what a job throws); when no worker starts, it runs
// as the starter lets go.
class PostWhenReleased {
 public:
  PostWhenReleased(std::shared_ptr<UiQueue> queue, std::function<void()> change)
      : queue_(std::move(queue)), change_(std::move(change)) {}
  ~PostWhenReleased() {
    try {
      queue_->post(std::move(change_));
    } catch (...) {
      // Out of memory on a worker's way out: nothing better to do.
    }
  }
  PostWhenReleased(const PostWhenReleased&) = delete;
  PostWhenReleased& operator=(const PostWhenReleased&) = delete;

 private:
  std::shared_ptr<UiQueue> queue_;
  std::function<void()> change_;
};

}  // namespace

void IoddGui::get_devices(const jobs::DiscoverySettings& settings, jobs::EventSink& events) {
  jobs::discover_devices(settings, events);
}

void IoddGui::threaded_get_devices() {
  // The radios give one of the two codes; anything else lists nothing.
  const std::optional<jobs::Family> family = jobs::family_of_code(orvel_type.value().toStdString());
  if (!family) return;
  jobs::DiscoverySettings settings;
  settings.family = *family;
  settings.ip_address = ip_address.value().toStdString();
  settings.admin_password = admin_password.value().toStdString();
  settings.orvel45_applied = orvel45_applied.value().toStdString();
  settings.orvel45_password = orvel45_password.value().toStdString();
  auto view = std::make_shared<PostedEvents>(ui_queue_, this, ++listing_generation_, chosen_master());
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
  inputs.family = jobs::family_of_code(orvel_type.value().toStdString());
  return inputs;
}

void IoddGui::start_batch(const BatchJob& job) {
  // The inputs and the entries to mark come from one reading of the
  // selection, so the job's n-th entry is the n-th entry marked.
  const QList<QListWidgetItem*> selected = selected_items();
  std::vector<int> entry_ids;
  for (QListWidgetItem* item : selected) entry_ids.push_back(entry_id(*item));
  if (!selected.isEmpty()) {
    // Said before anything the job logs: the job's lines are posted, this
    // one is appended now.
    if (const std::optional<MasterTarget> target = chosen_master()) log_message(installing_line(*target).toStdString());
    // An entry this batch never reaches (a Cancel) then shows no mark
    // rather than an earlier batch's.
    for (QListWidgetItem* item : selected) clear_mark(*item);
  }
  auto events = std::make_shared<PostedEvents>(ui_queue_, this, std::move(entry_ids));
  jobs::BatchInputs inputs = batch_inputs(selected);
  const int batch_id = begin_batch();
  inputs.stop = running_batches_.at(batch_id).get_token();
  auto ended = std::make_shared<PostWhenReleased>(ui_queue_, [this, batch_id] { end_batch(batch_id); });
  if (!start_worker([inputs = std::move(inputs), events, job, ended] { job(inputs, *events); })) log_error(kNoWorker);
}

std::optional<MasterTarget> IoddGui::chosen_master() const {
  return master_target(orvel_type.value().toStdString(), ip_address.value().toStdString());
}

bool IoddGui::confirm_target_master() {
  if (selected_items().isEmpty()) return true;  // the job says what is missing
  const std::optional<MasterTarget> target = chosen_master();
  if (!target) return true;
  const std::optional<QString> question = another_master_question(listed_master_, *target);
  if (!question) return true;
  return dialogs_->question(this, QStringLiteral("Another master"), *question, QStringLiteral("Install"),
                            QStringLiteral("Cancel"));
}

void IoddGui::threaded_download_and_upload() {
  if (!confirm_target_master()) return;
  start_batch(download_job);
}

void IoddGui::threaded_upload_selected_local() {
  start_batch(local_upload_job);
}
