// The progress panel as the batch jobs drive it: placed below the log when
// shown, counting, "Completed" and the delayed hide.

#include <QGroupBox>
#include <QLabel>
#include <QProgressBar>

#include <thread>

#include <gtest/gtest.h>

#include "app/posted_events.h"
#include "app/status_log.h"
#include "app/ui_queue.h"
#include "gui_support.h"

using namespace gui_testing;

namespace {

// WindowText is the palette role a QLabel draws its text with.
QColor label_colour(const QLabel* label) {
  return label->palette().color(QPalette::WindowText);
}

class Progress : public ::testing::Test {
 protected:
  bool panel_shown() { return shown(w->root_layout, w->progress_frame); }
  Window w;
};

TEST_F(Progress, ShownPanelIsTheLowestElementOfTheWindow) {
  w->show_progress();
  settle();
  EXPECT_EQ(stack_of(w->root_layout),
            (QList<QWidget*>{w->settings_frame, w->list_frame, w->action_frame, w->status_frame, w->progress_frame}));
  // QRect's bottom() is the last row inside the rectangle, so a larger top means that the two do
  // not overlap. This needs the settle() above, as geometry is only current once the layout has
  // run.
  EXPECT_GT(w->progress_frame->geometry().top(), w->status_frame->geometry().bottom());
  EXPECT_TRUE(w->progress_frame->isVisible());

  w->hide_progress();
  settle();
  EXPECT_FALSE(panel_shown());
  w->show_progress();
  w->show_progress();  // shown twice: still once, still at the end
  settle();
  // Showing a panel that is already shown must neither add it to the layout again nor move it from
  // the end.
  EXPECT_EQ(stack_of(w->root_layout).count(w->progress_frame), 1);
  EXPECT_EQ(stack_of(w->root_layout).last(), w->progress_frame);
}

TEST_F(Progress, CountsThenCompletesAndHidesTwoSecondsLater) {
  // The calls come from a worker thread, as in a real job, and reach the widgets through the UI
  // thread.
  std::thread job([&] {
    w->show_progress();
    w->reset_progress(3);
    for (int i = 1; i <= 3; ++i) w->update_progress(i, 3);
    w->complete_progress();
  });
  // Joining on the UI thread works only because the worker's calls do not wait for that thread to
  // carry them out; a blocking call would deadlock here. The changes are applied while wait_until
  // runs.
  job.join();
  ASSERT_TRUE(wait_until([&] { return w->progress_label->text() == "Completed"; }));
  EXPECT_EQ(label_colour(w->progress_label), w->progress_colour("green"));
  EXPECT_EQ(w->progress_bar->maximum(), 3);
  EXPECT_EQ(w->progress_bar->value(), 3) << "completion leaves the bar alone";
  EXPECT_TRUE(panel_shown());

  // 1999 ms and then 1 ms bring the clock to exactly 2000, which pins the delay from both sides.
  w.advance(1999);
  EXPECT_TRUE(panel_shown()) << "not before 2000 ms";
  w.advance(1);
  EXPECT_FALSE(panel_shown());
  EXPECT_EQ(w->progress_label->text(), "Completed") << "hiding keeps the label";
}

TEST_F(Progress, ChangesArriveInOrderWithTheJobsLogLines) {
  QStringList seen;
  // Runs on the UI thread, posted between the job's own changes, so it records what had been
  // applied up to its place in the queue. Only that thread touches seen, which therefore needs no
  // lock.
  auto snapshot = [&] { seen << w->progress_label->text() + " | " + w->status_box->toPlainText().trimmed(); };
  std::thread job([&] {
    w->show_progress();
    w->reset_progress(2);
    w->post(snapshot);
    w->log_message("first");
    w->update_progress(1, 2);
    w->post(snapshot);
    w->log_message("second");
    w->update_progress(2, 2);
    w->post(snapshot);
  });
  job.join();
  ASSERT_TRUE(wait_until([&] { return seen.size() == 3; }));
  EXPECT_EQ(seen, (QStringList{"Progress: 0/2 | ", "Progress: 1/2 | first", "Progress: 2/2 | first\nsecond"}));
  EXPECT_EQ(label_colour(w->progress_label), w->progress_colour("black"));
}

TEST_F(Progress, ANewJobKeepsThePanelThatAnOlderCompletionWouldHide) {
  w->show_progress();
  w->reset_progress(1);
  w->update_progress(1, 1);
  w->complete_progress();
  // The older completion has to be applied first, so that its delayed hide is already pending when
  // the new job starts.
  ASSERT_TRUE(wait_until([&] { return w->progress_label->text() == "Completed"; }));
  w.advance(500);
  std::thread([&] {
    w->show_progress();
    w->reset_progress(2);
  }).join();
  ASSERT_TRUE(wait_until([&] { return w->progress_label->text() == "Progress: 0/2"; }));
  // With the 500 ms above this makes 2500 ms since the completion. A hide still pending from it
  // would have come due 1500 ms into this step.
  w.advance(2000);
  EXPECT_TRUE(panel_shown());
  EXPECT_EQ(label_colour(w->progress_label), w->progress_colour("black"));
}

TEST_F(Progress, ResetAfterCompletionTurnsTheLabelBlackAgain) {
  w->show_progress();
  w->reset_progress(1);
  w->complete_progress();
  // Follows the completion without a wait, so the reset must undo the green colour and the
  // "Completed" text as well as set the new range of 4.
  w->reset_progress(4);
  settle();
  EXPECT_EQ(w->progress_label->text(), "Progress: 0/4");
  EXPECT_EQ(label_colour(w->progress_label), w->progress_colour("black"));
  EXPECT_EQ(w->progress_bar->maximum(), 4);
  EXPECT_EQ(w->progress_bar->value(), 0);
}

// The events a batch job emits: every change lands on the UI thread in order.
TEST_F(Progress, BatchEventsOnAWorkerDriveTheWindowInOrder) {
  QStringList seen;
  std::thread job([&] {
    PostedEvents events(w->ui_queue(), w.gui.get());
    events.report(jobs::Notice{jobs::Notice::Severity::Warning, "Please select at least one file."});
    events.report(jobs::RunStarted{jobs::JobKind::LocalUpload, 2});
    events.report(jobs::LogLine{0, "Starting local IODD upload...", "info"});
    events.report(jobs::DeviceStarted{1, "a.zip"});
    events.report(jobs::DeviceFinished{1, "a.zip", tavrin::Outcome::Installed, ""});
    // Posted after the first device has finished and before the second starts, so it must see 1/2
    // and just the first log line.
    w->post([&] { seen << w->progress_label->text() + " | " + w->status_box->toPlainText(); });
    events.report(jobs::DeviceStarted{2, "b.zip"});
    events.report(jobs::DeviceFinished{2, "b.zip", tavrin::Outcome::Installed, ""});
    events.report(jobs::LogLine{0, "Local IODD upload process completed.", "success"});
    events.report(jobs::RunEnded{jobs::RunEnd::Completed, 2, jobs::ListingEnd::Failed, false});
  });
  job.join();
  ASSERT_TRUE(wait_until([&] { return w->progress_label->text() == "Completed"; }));
  // The notice is the only box: the end of the run adds none, even with its listing given as
  // failed.
  EXPECT_EQ(w.dialogs->boxes, (std::vector<RecordedBox>{{"warning", "Warning", "Please select at least one file."}}));
  EXPECT_EQ(seen, QStringList{"Progress: 1/2 | Starting local IODD upload...\n"});
  // The exact text shows that only the two LogLine events write to the log; the started, finished
  // and ended events add nothing.
  EXPECT_EQ(w->status_box->toPlainText(), "Starting local IODD upload...\nLocal IODD upload process completed.\n");
  EXPECT_EQ(label_colour(w->progress_label), w->progress_colour("green"));
  EXPECT_TRUE(panel_shown());
  EXPECT_EQ(stack_of(w->root_layout).last(), w->progress_frame);
}

}  // namespace
