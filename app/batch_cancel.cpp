// Cancel: the window keeps one stop source per running batch and hands its
// token to the job; the button in the progress panel (or Escape) asks every
// running batch to stop. The jobs decide how far a device in flight gets and
// report the end as events, which show as any other run's end.

#include <QBoxLayout>
#include <QFrame>
#include <QKeySequence>
#include <QPushButton>

#include "app/iodd_gui.h"
#include "app/status_log.h"

void IoddGui::create_cancel_button() {
  const QString text = QStringLiteral("Cancel");
  cancel_btn = new QPushButton(text, progress_frame);
  cancel_btn->setFocusPolicy(Qt::StrongFocus);
  cancel_btn->setAccessibleName(text);
  // A button's shortcut works only while the button is visible and enabled
  // and its window is the active one: Escape does nothing here without a
  // running batch, and a message box or dialog in front keeps its Escape.
  cancel_btn->setShortcut(QKeySequence(Qt::Key_Escape));
  cancel_btn->hide();
  connect(cancel_btn, &QPushButton::clicked, this, [this] { cancel_batches(); });
  progress_frame->layout()->addWidget(cancel_btn);
}

int IoddGui::begin_batch() {
  const int batch_id = ++last_batch_id_;
  running_batches_.emplace(batch_id, std::stop_source());
  // A new batch can be cancelled even when an earlier press took the
  // button out of use.
  cancel_btn->setEnabled(true);
  cancel_btn->show();
  return batch_id;
}

void IoddGui::end_batch(int batch_id) {
  running_batches_.erase(batch_id);
  if (!running_batches_.empty()) return;
  // Hiding the focused button would send the focus round to the top of the
  // window; the log above it is where the end of the run is told.
  if (cancel_btn->hasFocus()) status_box->setFocus(Qt::OtherFocusReason);
  cancel_btn->hide();
}

void IoddGui::cancel_batches() {
  for (auto& [id, stop] : running_batches_) stop.request_stop();
  // Disabling the focused button would move the focus on as hiding it does.
  if (cancel_btn->hasFocus()) status_box->setFocus(Qt::OtherFocusReason);
  cancel_btn->setEnabled(false);
}
