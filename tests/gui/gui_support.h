#pragma once

// Helpers for the window's widget tests: a dialog seam that records instead
// of blocking, waiting on the event loop, and reading the window's state.

#include <QBoxLayout>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QPushButton>
#include <QStringList>
#include <QTest>
#include <QWidget>

#include <deque>
#include <functional>
#include <memory>
#include <ostream>
#include <vector>

#include "app/dialogs.h"
#include "app/iodd_gui.h"
#include "app/pack.h"

// Failure messages show texts rather than bytes. Beside QString, which
// lives in the global namespace, so GoogleTest finds it.
inline void PrintTo(const QString& text, std::ostream* os) {
  *os << '"' << text.toStdString() << '"';
}

namespace gui_testing {

struct RecordedBox {
  QString kind;  // "error" or "warning"
  QString title;
  QString text;
  bool operator==(const RecordedBox&) const = default;
};

class RecordingDialogs : public Dialogs {
 public:
  void error(QWidget*, const QString& title, const QString& text) override { boxes.push_back({"error", title, text}); }
  void warning(QWidget*, const QString& title, const QString& text) override {
    boxes.push_back({"warning", title, text});
  }
  QStringList open_files(QWidget*, const QString& title, const QString& filter) override {
    file_dialogs.push_back({title, filter});
    if (answers.empty()) return {};
    QStringList answer = answers.front();
    answers.pop_front();
    return answer;
  }

  std::vector<RecordedBox> boxes;
  std::vector<std::pair<QString, QString>> file_dialogs;  // title, filter
  std::deque<QStringList> answers;                        // what the next dialogs return
};

// A shown window with a recording dialog seam.
struct Window {
  Window() {
    auto recorder = std::make_unique<RecordingDialogs>();
    dialogs = recorder.get();
    gui = std::make_unique<IoddGui>(std::move(recorder));
    gui->show();
    QCoreApplication::processEvents();
  }
  IoddGui* operator->() { return gui.get(); }
  std::unique_ptr<IoddGui> gui;
  RecordingDialogs* dialogs = nullptr;
};

// Runs the event loop until `done` holds or `timeout_ms` passes.
inline bool wait_until(const std::function<bool()>& done, int timeout_ms = 10000) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > timeout_ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QTest::qWait(5);
  }
  return true;
}

// Runs the event loop for a while, so posted changes (coalesced for up to
// ~30 ms) have run.
inline void settle(int ms = 100) {
  QTest::qWait(ms);
}

inline QStringList widget_texts(const QList<QPushButton*>& buttons) {
  QStringList texts;
  for (const QPushButton* b : buttons) texts << b->text();
  return texts;
}

inline QStringList remote_buttons() {
  return {"Download and Upload IODD for Selected Device(s)", "Show Local IODD Files"};
}

inline QStringList local_buttons() {
  return {"Upload Selected Local File(s)", "Browse and Load Files", "Back to Devices"};
}

inline QList<QWidget*> stack_of(const QBoxLayout* box) {
  QList<QWidget*> widgets;
  for (int i = 0; i < box->count(); ++i) {
    if (QWidget* w = box->itemAt(i)->widget()) widgets << w;
  }
  return widgets;
}

// Shown in the window: placed in its container and not hidden.
inline bool shown(const QBoxLayout* box, const QWidget* w) {
  return is_packed(box, w) && !w->isHidden();
}

inline QPushButton* action_button(IoddGui& gui, const QString& text) {
  for (QPushButton* b : gui.action_buttons()) {
    if (b->text() == text) return b;
  }
  return nullptr;
}

}  // namespace gui_testing
