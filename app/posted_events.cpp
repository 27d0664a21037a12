#include "app/posted_events.h"

#include "app/iodd_gui.h"
#include "app/ui_queue.h"

void PostedEvents::report(const jobs::Event& event) {
  // The overload is chosen at compile time, so an event type that no on overload accepts does not
  // build.
  std::visit([this](const auto& e) { on(e); }, event);
}

void PostedEvents::post(std::function<void(IoddGui&)> change) {
  queue_->post([window = window_, change = std::move(change)] { change(*window); });
}

void PostedEvents::post_while_current(std::function<void(IoddGui&)> change) {
  // The comparison happens when the change runs, not when it is posted: a change from generation 3
  // does nothing if the window has reached 4 by then.
  post([generation = listing_generation_, change = std::move(change)](IoddGui& w) {
    if (w.listing_generation() == generation) change(w);
  });
}

void PostedEvents::on(const jobs::RunStarted& started) {
  if (started.kind == jobs::JobKind::Listing) {
    post_while_current([listed = listed_](IoddGui& w) { w.reset_device_list(listed); });
    return;
  }
  total_ = started.total;
  post([total = started.total](IoddGui& w) {
    w.apply_show_progress();
    w.apply_reset_progress(total);
  });
}

void PostedEvents::on(const jobs::LogLine& line) {
  queue_->post_log({QString::fromStdString(line.message), QString::fromStdString(line.kind)});
}

void PostedEvents::on(const jobs::Notice& notice) {
  const QString text = QString::fromStdString(notice.text);
  if (notice.severity == jobs::Notice::Severity::Warning) {
    post([text](IoddGui& w) { w.show_warning_box(text); });
  } else {
    post([text](IoddGui& w) { w.show_error_box(text); });
  }
}

void PostedEvents::on(const jobs::DeviceListed& listed) {
  post_while_current([name = QString::fromStdString(listed.name)](IoddGui& w) { w.append_device(name); });
}

// Devices count from 1: with ids {7, 9}, device 2 gives 9, while 0 and 3 give 0. A listing run has
// no ids, so it gets 0 throughout.
int PostedEvents::entry_of(int device) const {
  if (device < 1 || static_cast<std::size_t>(device) > entry_ids_.size()) return 0;
  return entry_ids_[static_cast<std::size_t>(device - 1)];
}

void PostedEvents::on(const jobs::DeviceStarted& started) {
  // An entry run again loses its earlier mark while it is being worked on,
  // so it never shows an old outcome as this batch's.
  if (const int entry = entry_of(started.device)) post([entry](IoddGui& w) { w.clear_entry_mark(entry); });
}

void PostedEvents::on(const jobs::DeviceFinished& finished) {
  const int entry = entry_of(finished.device);
  if (finished.outcome == tavrin::Outcome::Cancelled) {
    // Cut off by Cancel: the entry stays without a mark (set_mark), and the
    // bar does not count a device that was not done.
    if (entry != 0) post([entry](IoddGui& w) { w.mark_entry(entry, tavrin::Outcome::Cancelled, QString()); });
    return;
  }
  std::optional<QString> iodd_version;
  if (finished.iodd) iodd_version = QString::fromStdString(finished.iodd->version);
  post([current = finished.device, total = total_, entry, outcome = finished.outcome,
        reason = QString::fromStdString(finished.reason), iodd_version](IoddGui& w) {
    if (entry != 0) w.mark_entry(entry, outcome, reason, iodd_version);
    w.apply_update_progress(current, total);
  });
}

void PostedEvents::on(const jobs::RunEnded& ended) {
  switch (ended.end) {
    case jobs::RunEnd::Completed:
      post([](IoddGui& w) { w.apply_complete_progress(); });
      return;
    case jobs::RunEnd::Listing:
      // Without an answer from the master the action bar keeps its present buttons.
      if (ended.master_answered) post_while_current([](IoddGui& w) { w.update_action_buttons(); });
      return;
    case jobs::RunEnd::Cancelled:
      post([](IoddGui& w) { w.apply_cancelled_progress(); });
      return;
    case jobs::RunEnd::NothingToDo:
      return;
  }
}
