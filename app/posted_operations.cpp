// The window operations that any thread may call: the status log, the
// progress panel and modal boxes. Off the UI thread they travel through the
// window's UiQueue, so they run in the order they were made.

#include <QBoxLayout>
#include <QLabel>
#include <QPalette>
#include <QProgressBar>
#include <QThread>

#include "app/iodd_gui.h"
#include "app/pack.h"
#include "app/readable_colour.h"
#include "app/status_log.h"
#include "app/ui_queue.h"

namespace {

LogLine to_line(const std::string& message, const std::string& kind) {
  return {QString::fromStdString(message), QString::fromStdString(kind)};
}

}  // namespace

void IoddGui::log_message(const std::string& message, const std::string& msg_type) {
  if (QThread::currentThread() == thread()) {
    status_box->append_lines({to_line(message, msg_type)});
  } else {
    ui_queue_->post_log(to_line(message, msg_type));
  }
}

void IoddGui::log_success(const std::string& message) {
  log_message(message, tavrin::kSuccess);
}

void IoddGui::log_error(const std::string& message) {
  log_message(message, tavrin::kError);
}

tavrin::LogCallback IoddGui::log_callback() {
  return [this, queue = ui_queue_, ui_thread = thread()](const std::string& message, const std::string& kind) {
    if (QThread::currentThread() == ui_thread) {
      log_message(message, kind);
    } else {
      queue->post_log(to_line(message, kind));
    }
  };
}

void IoddGui::post(std::function<void()> change) {
  ui_queue_->post(std::move(change));
}

void IoddGui::show_error_box(const QString& text) {
  dialogs_->error(this, QStringLiteral("Error"), text);
}

void IoddGui::show_warning_box(const QString& text) {
  dialogs_->warning(this, QStringLiteral("Warning"), text);
}

void IoddGui::show_progress() {
  post([this] { apply_show_progress(); });
}

void IoddGui::reset_progress(int total) {
  post([this, total] { apply_reset_progress(total); });
}

void IoddGui::update_progress(int current, int total) {
  post([this, current, total] { apply_update_progress(current, total); });
}

void IoddGui::hide_progress() {
  post([this] { apply_hide_progress(); });
}

void IoddGui::complete_progress() {
  post([this] { apply_complete_progress(); });
}

void IoddGui::apply_show_progress() {
  ++progress_generation_;
  // Placed at the end of the window's stack: below the Status frame.
  pack(root_layout, progress_frame);
}

void IoddGui::apply_reset_progress(int total) {
  ++progress_generation_;
  cancelled_since_reset_ = false;
  progress_bar->setMaximum(total);
  progress_bar->setValue(0);
  progress_label->setText(QStringLiteral("Progress: 0/%1").arg(total));
  set_progress_colour(QStringLiteral("black"));
}

void IoddGui::apply_update_progress(int current, int total) {
  progress_bar->setValue(current);
  progress_label->setText(QStringLiteral("Progress: %1/%2").arg(current).arg(total));
}

void IoddGui::apply_hide_progress() {
  // The label and the bar keep their text and value.
  unpack(root_layout, progress_frame);
}

// Cancel stops every running batch, so after one press a batch may still
// complete (its last device was done before the stop reached it) while
// another ends cancelled, in either order. The two share this panel, and
// "Completed" after the press would read as if all the work asked for was
// done: once a batch has ended cancelled the panel says "Cancelled" until a
// new batch resets it. The log tells how each batch ended.
void IoddGui::apply_complete_progress() {
  if (cancelled_since_reset_) {
    apply_cancelled_progress();
    return;
  }
  progress_label->setText(QStringLiteral("Completed"));
  set_progress_colour(QStringLiteral("green"));
  hide_progress_later();
}

void IoddGui::apply_cancelled_progress() {
  cancelled_since_reset_ = true;
  progress_label->setText(QStringLiteral("Cancelled"));
  // The colour of the log's line that says the batch was cancelled.
  set_progress_colour(QStringLiteral("red"));
  hide_progress_later();
}

void IoddGui::hide_progress_later() {
  // The hide belongs to this ending: a job that shows or resets the panel
  // in the meantime keeps it. It is posted like every other change, so it
  // cannot overtake a show or reset already on its way.
  clock_->call_later(kCompletedHideDelayMs, this, [this, generation = progress_generation_] {
    post([this, generation] {
      // Nor while another batch still runs: its Cancel lives in this panel.
      if (generation == progress_generation_ && running_batches_.empty()) apply_hide_progress();
    });
  });
}

QColor IoddGui::progress_colour(const QString& name) const {
  return readable_colour(QColor(name), palette().color(QPalette::Window));
}

void IoddGui::set_progress_colour(const QString& name) {
  progress_colour_name_ = name;
  QPalette palette = progress_label->palette();
  palette.setColor(QPalette::WindowText, progress_colour(name));
  progress_label->setPalette(palette);
}
