// The window's Cancel: the button in the progress panel and Escape, the stop
// token each batch is handed, and how a run that ends cancelled shows. The
// batches here are scripted jobs that keep the jobs' event contract for a
// stop, so each moment of a run (holding a device, ending after the press,
// ending late) is the test's to choose. A real batch cut by Cancel against
// the simulated master is in batch_jobs_test.cpp.

#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QProgressBar>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "app/outcome_marks.h"
#include "app/status_log.h"
#include "core/log.h"
#include "gui_support.h"

using namespace gui_testing;

namespace {

const QString kDownload = "Download and Upload IODD for Selected Device(s)";

// One batch as a scripted job runs it: devices before `hold_at` are
// installed, then device `hold_at` is held until the test releases it or,
// for a job that honours the stop at once, until a stop is requested.
struct ScriptedBatch {
  int hold_at = 1;
  // Ends only when released, as a job whose transfer in flight takes its
  // time to notice the stop.
  bool waits_for_release = false;
  // Ends completed even after a stop: its last device was done before the
  // stop reached it.
  bool completes_anyway = false;

  std::atomic<bool> released{false};
  std::atomic<bool> started{false};
  std::atomic<bool> ended{false};

  std::stop_token token() {
    std::lock_guard lock(mutex);
    return stop;
  }
  bool stop_requested() { return started && token().stop_requested(); }

  std::mutex mutex;
  std::stop_token stop;
};

// Events as the jobs send them (jobs/events.h), with the texts they use.
void run_script(ScriptedBatch& batch, const jobs::BatchInputs& inputs, jobs::EventSink& events) {
  {
    std::lock_guard lock(batch.mutex);
    batch.stop = inputs.stop;
  }
  batch.started = true;
  const int total = static_cast<int>(inputs.selected.size());
  events.report(jobs::RunStarted{jobs::JobKind::DownloadAndUpload, total});
  for (int device = 1; device < batch.hold_at; ++device) {
    events.report(jobs::DeviceStarted{device, inputs.selected[device - 1]});
    events.report(jobs::DeviceFinished{device, inputs.selected[device - 1], tavrin::Outcome::Installed, ""});
  }
  const int held = batch.hold_at;
  const std::string entry = inputs.selected[held - 1];
  events.report(jobs::DeviceStarted{held, entry});
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!batch.released && !(inputs.stop.stop_requested() && !batch.waits_for_release) &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (inputs.stop.stop_requested() && !batch.completes_anyway) {
    events.report(
        jobs::LogLine{held, "The upload of " + entry + " was cut off: the master's state for " + entry + " is unknown.",
                      tavrin::kError});
    events.report(jobs::DeviceFinished{held, entry, tavrin::Outcome::Cancelled, "cut off"});
    events.report(jobs::LogLine{
        0, "The batch was cancelled after " + std::to_string(held - 1) + " of " + std::to_string(total) + " devices.",
        tavrin::kError});
    events.report(jobs::RunEnded{jobs::RunEnd::Cancelled, held - 1});
  } else {
    for (int device = held; device <= total; ++device) {
      if (device > held) events.report(jobs::DeviceStarted{device, inputs.selected[device - 1]});
      events.report(jobs::DeviceFinished{device, inputs.selected[device - 1], tavrin::Outcome::Installed, ""});
    }
    events.report(jobs::LogLine{0, "IODD download and upload process completed.", tavrin::kSuccess});
    events.report(jobs::RunEnded{jobs::RunEnd::Completed, total});
  }
  batch.ended = true;
}

QColor label_colour(const QLabel* label) {
  return label->palette().color(QPalette::WindowText);
}

class Cancel : public ::testing::Test {
 protected:
  void SetUp() override {
    w->reset_device_list();
    for (const char* name : {"PX-310 Pressure Sensor", "TL-40 Tower Light", "AB 5/C"}) w->append_device(name);
  }
  void TearDown() override {
    // Workers are never joined; none may outlive the batches it refers to
    // by much, so each is let go and waited for.
    for (const auto& batch : batches) batch->released = true;
    for (const auto& batch : batches) wait_until([&] { return batch->ended.load() || !batch->started; }, 5000);
  }

  // Starts a download batch on `rows` that runs `batch`'s script, and waits
  // until it holds its device.
  std::shared_ptr<ScriptedBatch> start(std::vector<int> rows, int hold_at = 1) {
    auto batch = std::make_shared<ScriptedBatch>();
    batch->hold_at = hold_at;
    return start(batch, rows);
  }
  std::shared_ptr<ScriptedBatch> start(std::shared_ptr<ScriptedBatch> batch, const std::vector<int>& rows) {
    batches.push_back(batch);
    w->download_job = [batch](const jobs::BatchInputs& inputs, jobs::EventSink& events) {
      run_script(*batch, inputs, events);
    };
    w->listbox->clearSelection();
    for (int row : rows) w->listbox->item(row)->setSelected(true);
    QPushButton* download = action_button(*w.gui, kDownload);
    EXPECT_NE(download, nullptr);
    if (download != nullptr) QTest::mouseClick(download, Qt::LeftButton);
    EXPECT_TRUE(wait_until([&] { return batch->started.load(); }));
    return batch;
  }
  void activate() {
    QApplication::setActiveWindow(w.gui.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(w.gui.get()));
  }
  bool panel_shown() { return shown(w->root_layout, w->progress_frame); }
  bool cancel_shown() { return panel_shown() && w->cancel_btn->isVisible(); }
  bool wait_for_label(const QString& text) {
    return wait_until([&] { return w->progress_label->text() == text; });
  }
  QString log() { return w->status_box->toPlainText(); }
  // The mark an entry shows, as its tooltip says it ("" for none).
  QString mark_at(int row) {
    const QListWidgetItem* item = w->listbox->item(row);
    return item->icon().isNull() ? QString() : item->toolTip();
  }

  Window w;
  std::vector<std::shared_ptr<ScriptedBatch>> batches;
};

TEST_F(Cancel, ShowsOnlyWhileABatchRunsNamedAndNextAfterTheLogInTheTabOrder) {
  activate();
  EXPECT_FALSE(w->cancel_btn->isVisible());
  auto batch = start({0, 1});
  ASSERT_TRUE(wait_until([&] { return cancel_shown(); }));
  EXPECT_TRUE(w->cancel_btn->isEnabled());
  QAccessibleInterface* button = QAccessible::queryAccessibleInterface(w->cancel_btn);
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(button->role(), QAccessible::Button);
  EXPECT_EQ(button->text(QAccessible::Name), "Cancel");

  // By Tab from the last button of the action bar: the log, then Cancel;
  // with the bar the window was built with, and with a rebuilt one.
  for (const char* bar : {"first bar", "rebuilt bar"}) {
    if (std::string(bar) == "rebuilt bar") w->update_action_buttons();
    QPushButton* last = w->action_buttons().last();
    last->setFocus(Qt::TabFocusReason);
    QTest::keyClick(last, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), w->status_box) << bar;
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), w->cancel_btn) << bar;
  }

  batch->released = true;
  ASSERT_TRUE(wait_for_label("Completed"));
  ASSERT_TRUE(wait_until([&] { return !w->cancel_btn->isVisible(); }));
  EXPECT_TRUE(panel_shown()) << "the panel stays for its delayed hide; Cancel does not";
  EXPECT_FALSE(batch->token().stop_requested());
  EXPECT_EQ(QApplication::focusWidget(), w->status_box) << "the focus leaves the hidden button for the log";
}

// The batch holds its second device when Cancel is pressed: the first stays
// installed, the second is left without a mark, the third is not reached.
TEST_F(Cancel, PressStopsTheBatchWhichEndsCancelledThenThePanelHides) {
  auto batch = start({0, 1, 2}, 2);
  ASSERT_TRUE(wait_until([&] { return cancel_shown() && w->progress_label->text() == "Progress: 1/3"; }));
  ASSERT_FALSE(batch->token().stop_requested());

  QTest::mouseClick(w->cancel_btn, Qt::LeftButton);
  EXPECT_TRUE(batch->token().stop_requested());
  EXPECT_FALSE(w->cancel_btn->isEnabled()) << "one press is all it takes";
  ASSERT_TRUE(wait_for_label("Cancelled"));
  EXPECT_EQ(label_colour(w->progress_label), w->progress_colour("red"));
  EXPECT_EQ(w->progress_bar->value(), 1) << "the device cut off is not counted as done";

  EXPECT_EQ(mark_at(0), "Installed");
  EXPECT_EQ(mark_at(1), "");
  EXPECT_EQ(mark_at(2), "");
  EXPECT_TRUE(log().endsWith(
      "The upload of TL-40 Tower Light was cut off: the master's state for TL-40 Tower Light is unknown.\n"
      "The batch was cancelled after 1 of 3 devices.\n"));

  ASSERT_TRUE(wait_until([&] { return !w->cancel_btn->isVisible(); }));
  EXPECT_TRUE(panel_shown());
  w.advance(1999);
  EXPECT_TRUE(panel_shown()) << "not before 2000 ms";
  w.advance(1);
  EXPECT_FALSE(panel_shown());
  EXPECT_EQ(w->progress_label->text(), "Cancelled") << "hiding keeps the label";
}

// Escape is Cancel's key while a batch runs, and nothing of Cancel's
// otherwise: the key then goes where it would go without the button.
TEST_F(Cancel, EscapePressesCancelOnlyWhileABatchRuns) {
  activate();
  int escapes_in_list = 0;
  struct EscapeCounter : QObject {
    int& count;
    explicit EscapeCounter(int& c) : count(c) {}
    bool eventFilter(QObject*, QEvent* event) override {
      if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) ++count;
      return false;
    }
  } counter(escapes_in_list);
  w->listbox->installEventFilter(&counter);
  w->listbox->setFocus(Qt::OtherFocusReason);

  QTest::keyClick(w->listbox, Qt::Key_Escape);
  EXPECT_EQ(escapes_in_list, 1) << "no batch: Escape is the list's";

  auto batch = start({0});
  ASSERT_TRUE(wait_until([&] { return cancel_shown(); }));
  w->listbox->setFocus(Qt::OtherFocusReason);
  QTest::keyClick(w->listbox, Qt::Key_Escape);
  ASSERT_TRUE(wait_until([&] { return batch->stop_requested(); }, 2000));
  EXPECT_EQ(escapes_in_list, 1) << "Escape went to Cancel, not to the list";
  ASSERT_TRUE(wait_for_label("Cancelled"));
  ASSERT_TRUE(wait_until([&] { return !w->cancel_btn->isVisible(); }));

  w->listbox->setFocus(Qt::OtherFocusReason);
  QTest::keyClick(w->listbox, Qt::Key_Escape);
  EXPECT_EQ(escapes_in_list, 2) << "the batch is over: Escape is the list's again";
  w->listbox->removeEventFilter(&counter);
}

// A message box in front of the window answers Escape itself.
TEST_F(Cancel, EscapeInAMessageBoxClosesTheBoxAndLeavesTheBatchRunning) {
  activate();
  auto batch = start({0});
  ASSERT_TRUE(wait_until([&] { return cancel_shown(); }));

  auto* box = new QMessageBox(QMessageBox::Warning, "Warning", "Please select at least one file.", QMessageBox::Ok,
                              w.gui.get());
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowModality(Qt::ApplicationModal);
  box->show();
  QApplication::setActiveWindow(box);
  ASSERT_TRUE(QTest::qWaitForWindowActive(box));
  QPointer<QMessageBox> alive(box);
  QTest::keyClick(QApplication::focusWidget() != nullptr ? QApplication::focusWidget() : box, Qt::Key_Escape);
  ASSERT_TRUE(wait_until([&] { return alive.isNull() || !alive->isVisible(); }, 2000));
  settle(300);  // a click animated by a shortcut lands ~100 ms later
  EXPECT_FALSE(batch->token().stop_requested());
  EXPECT_TRUE(w->cancel_btn->isEnabled());
  EXPECT_EQ(w->progress_label->text(), "Progress: 0/1");
}

// Two batches share the panel: one press stops both, and Cancel stays
// (out of use) until the second has ended too. When one of them completes
// all the same, in either order, the panel says "Cancelled": the user
// asked to stop, and not all the work asked for was done.
struct TwoBatches {
  const char* name;
  bool first_completes;  // else the second, which ends last, completes
};

void PrintTo(const TwoBatches& c, std::ostream* os) {
  *os << c.name;
}

class CancelTwoBatches : public Cancel, public ::testing::WithParamInterface<TwoBatches> {};

TEST_P(CancelTwoBatches, OnePressStopsBothAndThePanelSaysCancelled) {
  auto first = std::make_shared<ScriptedBatch>();
  first->completes_anyway = GetParam().first_completes;
  auto second = std::make_shared<ScriptedBatch>();
  second->waits_for_release = true;
  second->completes_anyway = !GetParam().first_completes;
  start(first, {0});
  start(second, {1, 2});
  ASSERT_TRUE(wait_until([&] { return cancel_shown(); }));

  QTest::mouseClick(w->cancel_btn, Qt::LeftButton);
  EXPECT_TRUE(first->token().stop_requested());
  EXPECT_TRUE(second->token().stop_requested());
  ASSERT_TRUE(wait_until([&] { return first->ended.load(); }));
  ASSERT_TRUE(wait_for_label(GetParam().first_completes ? "Completed" : "Cancelled"));
  settle();
  EXPECT_TRUE(cancel_shown()) << "the second batch still runs";
  EXPECT_FALSE(w->cancel_btn->isEnabled());

  second->released = true;
  ASSERT_TRUE(wait_until([&] { return !w->cancel_btn->isVisible(); }));
  EXPECT_EQ(w->progress_label->text(), "Cancelled");
  EXPECT_EQ(label_colour(w->progress_label), w->progress_colour("red"));
  EXPECT_TRUE(log().contains("IODD download and upload process completed."));
  EXPECT_TRUE(log().contains("The batch was cancelled after 0 of "));
  w.advance(2000);
  EXPECT_FALSE(panel_shown());
}

INSTANTIATE_TEST_SUITE_P(Orders, CancelTwoBatches,
                         ::testing::Values(TwoBatches{"CompletedThenCancelled", true},
                                           TwoBatches{"CancelledThenCompleted", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A batch started after a press can be cancelled in its turn; the press
// before it did not reach it.
TEST_F(Cancel, ABatchStartedAfterAPressGetsCancelBack) {
  auto slow = std::make_shared<ScriptedBatch>();
  slow->waits_for_release = true;
  start(slow, {0});
  ASSERT_TRUE(wait_until([&] { return cancel_shown(); }));
  QTest::mouseClick(w->cancel_btn, Qt::LeftButton);
  ASSERT_FALSE(w->cancel_btn->isEnabled());

  auto next = start({1});
  ASSERT_TRUE(wait_until([&] { return w->cancel_btn->isEnabled(); }));
  EXPECT_FALSE(next->token().stop_requested());
  QTest::mouseClick(w->cancel_btn, Qt::LeftButton);
  EXPECT_TRUE(next->token().stop_requested());
  ASSERT_TRUE(wait_until([&] { return next->ended.load(); }));
  ASSERT_TRUE(wait_for_label("Cancelled"));
  slow->released = true;
  ASSERT_TRUE(wait_until([&] { return !w->cancel_btn->isVisible(); }));
}

// Whatever an entry showed, a device cut off leaves it without a mark.
TEST(CancelledMark, ClearsTheEntrysMark) {
  EXPECT_EQ(mark_for(tavrin::Outcome::Cancelled), std::nullopt);
  QListWidgetItem entry("PX-310 Pressure Sensor");
  set_mark(entry, tavrin::Outcome::NotFound, "IODD ID not found for PX-310 Pressure Sensor.");
  ASSERT_FALSE(entry.icon().isNull());
  set_mark(entry, tavrin::Outcome::Cancelled, "cut off");
  EXPECT_TRUE(entry.icon().isNull());
  EXPECT_EQ(entry.toolTip(), "");
  EXPECT_FALSE(entry.data(Qt::AccessibleDescriptionRole).isValid());
  EXPECT_EQ(entry.text(), "PX-310 Pressure Sensor");
}

}  // namespace
