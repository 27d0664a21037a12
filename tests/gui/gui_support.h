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

#include <QPointer>

#include <algorithm>
#include <deque>
#include <functional>
#include <memory>
#include <ostream>
#include <vector>

#include "app/dialogs.h"
#include "app/iodd_gui.h"
#include "app/pack.h"
#include "app/status_log.h"
#include "app/window_clock.h"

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
  bool question(QWidget*, const QString& title, const QString& text, const QString& accept_text,
                const QString& reject_text) override {
    questions.push_back({title, text, accept_text, reject_text});
    if (question_answers.empty()) return false;
    const bool answer = question_answers.front();
    question_answers.pop_front();
    return answer;
  }
  QString save_file(QWidget*, const QString& title, const QString&) override {
    save_dialogs.push_back(title);
    if (save_answers.empty()) return {};
    QString answer = save_answers.front();
    save_answers.pop_front();
    return answer;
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
  std::vector<QStringList> questions;                     // title, text, accept, reject
  std::deque<bool> question_answers;                      // true: accept; none left: the user cancels
  std::vector<QString> save_dialogs;                      // titles
  std::deque<QString> save_answers;                       // paths; none left: the user cancels
};

// The window's clock in a test's hand: nothing timed runs until the test
// advances it, and then everything that has come due, in order.
class ManualClock : public WindowClock {
 public:
  void call_later(int delay_ms, QObject* context, std::function<void()> step) override {
    pending_.push_back({now_ms_ + delay_ms, next_order_++, context, std::move(step)});
  }
  void advance(int ms) {
    const long long until = now_ms_ + ms;
    for (;;) {
      auto due = std::min_element(pending_.begin(), pending_.end(), [](const Pending& a, const Pending& b) {
        return a.due_ms != b.due_ms ? a.due_ms < b.due_ms : a.order < b.order;
      });
      if (due == pending_.end() || due->due_ms > until) break;
      Pending step = std::move(*due);
      pending_.erase(due);
      now_ms_ = step.due_ms;
      if (step.context) step.step();
    }
    now_ms_ = until;
  }
  std::size_t pending() const { return pending_.size(); }

 private:
  struct Pending {
    long long due_ms;
    long long order;
    QPointer<QObject> context;
    std::function<void()> step;
  };
  long long now_ms_ = 0;
  long long next_order_ = 0;
  std::vector<Pending> pending_;
};

// Runs the event loop for a while, so posted changes (coalesced for up to
// ~30 ms) have run.
inline void settle(int ms = 100) {
  QTest::qWait(ms);
}

// A shown window with a recording dialog seam and a clock the test advances.
struct Window {
  Window() {
    auto recorder = std::make_unique<RecordingDialogs>();
    dialogs = recorder.get();
    auto manual = std::make_unique<ManualClock>();
    clock = manual.get();
    gui = std::make_unique<IoddGui>(std::move(recorder), std::move(manual));
    gui->show();
    QCoreApplication::processEvents();
  }
  IoddGui* operator->() { return gui.get(); }
  // Lets `ms` pass on the window's clock, then lets what that posted run.
  void advance(int ms) {
    clock->advance(ms);
    settle();
  }
  std::unique_ptr<IoddGui> gui;
  RecordingDialogs* dialogs = nullptr;
  ManualClock* clock = nullptr;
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

// The colour a log line written in `named` shows in: "green" is the log's
// success colour and "red" its error colour, as readable as its background
// asks.
inline QColor log_colour(const StatusLog& log, const QColor& named) {
  if (named == QColor("green")) return log.success_colour();
  if (named == QColor("red")) return log.error_colour();
  return named;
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
