// The window on a small screen: its first size fits the screen's available
// area, it never grows by itself (the action bar wraps instead), the list
// and the log give up height so the progress panel and Cancel stay inside,
// and the list's rows keep one height whether or not they carry a mark.

#include <QFont>
#include <QGroupBox>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "app/flow_layout.h"
#include "app/list_entries.h"
#include "app/screen_fit.h"
#include "app/status_log.h"
#include "gui_support.h"
#include "sim/discovery_documents.h"
#include "sim/server.h"

using namespace gui_testing;

namespace {

// Checks window geometry at two levels: the first tests call first_geometry with plain numbers,
// the later ones build a real Window, change its size or contents, let settle() run and read back
// where the widgets ended up. Where a batch is needed, the fixture swaps in a job that does no
// transfer and only waits, so the progress panel stays up while it is measured. Test and job share
// three atomic flags, and the job has to end before the fixture goes away.
constexpr int kOctet = 67;

// One screen and the answer expected for it. `placed` says whether a frame position must come back
// too: it is false where the wanted size fits with its frame, and true where the size was clamped.
struct FitCase {
  const char* name;
  QRect available;
  QSize size;
  bool placed;
};

// GoogleTest finds this by its name and signature and prints the case's name instead of its raw
// bytes.
void PrintTo(const FitCase& c, std::ostream* os) {
  *os << c.name;
}

class FirstSize : public ::testing::TestWithParam<FitCase> {};

TEST_P(FirstSize, IsTheWantedSizeWhereItFitsAndOtherwiseClampedInsideTheArea) {
  const FitCase& c = GetParam();
  // Left 4, top 30, right 4, bottom 4: the frame adds 8 to the width and 34 to the height.
  const QMargins frame(4, 30, 4, 4);
  const FirstGeometry first = first_geometry({750, 800}, c.available, frame);
  EXPECT_EQ(first.size, c.size);
  // An ASSERT, because the position is dereferenced further down and must be there by then.
  ASSERT_EQ(first.frame_position.has_value(), c.placed);
  if (!c.placed) return;
  // The position is the frame's corner, not the client area's, so the size is grown by the frame
  // before the comparison. Areas that do not start at (0, 0) also catch a position that ignores
  // their offset.
  const QRect with_frame(*first.frame_position, first.size.grownBy(frame));
  EXPECT_TRUE(c.available.contains(with_frame))
      << with_frame.x() << "," << with_frame.y() << " " << with_frame.width() << "x" << with_frame.height();
}

// The expected sizes follow from the frame: 750 + 8 = 758 and 800 + 34 = 834 just fit, one pixel
// less in height leaves 833 - 34 = 799, and a width of 700 leaves 700 - 8 = 692. Each dimension is
// clamped by itself.
INSTANTIATE_TEST_SUITE_P(
    Screens, FirstSize,
    ::testing::Values(FitCase{"FullHd", QRect(0, 0, 1920, 1040), QSize(750, 800), false},
                      FitCase{"JustFitsWithItsFrame", QRect(0, 0, 758, 834), QSize(750, 800), false},
                      FitCase{"OnePixelShort", QRect(0, 0, 758, 833), QSize(750, 799), true},
                      FitCase{"Laptop1280x720", QRect(0, 0, 1280, 720), QSize(750, 686), true},
                      FitCase{"Laptop1366x768BelowAPanel", QRect(0, 32, 1366, 736), QSize(750, 702), true},
                      FitCase{"Small800x600", QRect(0, 0, 800, 600), QSize(750, 566), true},
                      FitCase{"NarrowBesideADock", QRect(64, 0, 700, 1000), QSize(692, 800), true}),
    [](const auto& info) { return info.param.name; });

// Every widget of `widgets` lies wholly inside the window's client area.
::testing::AssertionResult inside_window(IoddGui& w, std::initializer_list<QWidget*> widgets) {
  const QRect client(QPoint(0, 0), w.size());
  for (QWidget* widget : widgets) {
    // Mapped to the window's coordinates, since a nested widget's own position is relative to its
    // parent. In a window 566 high, a widget at 540 with a height of 30 ends at 570 and fails.
    const QRect rect(widget->mapTo(&w, QPoint(0, 0)), widget->size());
    if (!widget->isVisible() || !client.contains(rect)) {
      return ::testing::AssertionFailure()
             << widget->metaObject()->className() << " " << widget->accessibleName().toStdString() << " at " << rect.y()
             << "+" << rect.height() << " visible " << widget->isVisible() << ", window " << client.height();
    }
  }
  return ::testing::AssertionSuccess();
}

class SmallScreen : public ::testing::Test {
 protected:
  // The job's lambda holds `this` and reads the flags, so it must be over before the members are
  // destroyed. If no job started there is nothing to wait for; otherwise the wait is limited to 5
  // seconds.
  void TearDown() override {
    released = true;
    wait_until([&] { return ended.load() || !started.load(); }, 5000);
  }
  // Starts a download batch on every entry that holds until the test ends.
  void start_held_batch() {
    // Replaces the real job, and must be set before the click that starts it. The list needs at
    // least one entry by then, as the job reads selected[0].
    w->download_job = [this](const jobs::BatchInputs& inputs, jobs::EventSink& events) {
      started = true;
      events.report(jobs::RunStarted{jobs::JobKind::DownloadAndUpload, static_cast<int>(inputs.selected.size())});
      events.report(jobs::DeviceStarted{1, inputs.selected[0]});
      while (!released && !inputs.stop.stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      ended = true;
    };
    w->listbox->selectAll();
    QTest::mouseClick(action_button(*w.gui, "Download and Upload IODD for Selected Device(s)"), Qt::LeftButton);
    // The job runs beside the GUI thread, so its events show up some time after the click; the
    // panel has to be visible before anything is measured.
    ASSERT_TRUE(wait_until([&] { return w->cancel_btn->isVisible() && w->progress_frame->isVisible(); }));
    settle();
  }

  Window w;
  std::atomic<bool> started{false};
  std::atomic<bool> released{false};
  std::atomic<bool> ended{false};
};

TEST_F(SmallScreen, At800x600ThePanelAndCancelStayInsideAndTheLogGivesUpHeightFirst) {
  const QSize first = first_geometry({750, 800}, QRect(0, 0, 800, 600), kAssumedFrame).size;
  w->resize(first);
  w->reset_device_list();
  for (int i = 0; i < 12; ++i) w->append_device(QStringLiteral("Device %1").arg(i));
  w->update_action_buttons();
  // Twelve entries and forty lines are far more than the three of each checked below, so list and
  // log both have more content than room.
  for (int i = 0; i < 40; ++i) w->log_message("line " + std::to_string(i));
  settle();
  start_held_batch();

  EXPECT_EQ(w->size(), first) << "the window did not grow";
  EXPECT_TRUE(inside_window(*w.gui, {w->progress_frame, w->progress_bar, w->cancel_btn, w->status_box, w->listbox}));
  // Measured on the viewport, which leaves out the widget's border: at a line spacing of 16 it
  // must be at least 48 high.
  const int line = w->status_box->fontMetrics().lineSpacing();
  EXPECT_GE(w->status_box->viewport()->height(), 3 * line) << "the log keeps three lines";
  const int row = w->listbox->visualItemRect(w->listbox->item(0)).height();
  EXPECT_GE(w->listbox->viewport()->height(), 3 * row) << "the list keeps three entries";
  EXPECT_GT(w->listbox->height(), w->status_box->height()) << "the log gave up height before the list";
}

TEST_F(SmallScreen, ATallWindowSharesItsHeightEquallyAsBefore) {
  w->resize(750, 1100);
  settle();
  // One pixel of tolerance, for a height that does not halve evenly: 701 splits into 351 and 350.
  EXPECT_NEAR(w->list_frame->height(), w->status_frame->height(), 1);
}

// The buttons of a long bar (here: a large font) wrap onto further rows at
// the user's width, through every rebuild of the bar, Get Devices included.
TEST_F(SmallScreen, TheWindowKeepsTheUsersSizeAndTheBarWrapsUnclipped) {
  auto master = sim::start_on_free_loopback(kOctet, [](sim::Server& server) {
    sim::MasterPorts ports;
    ports.ports.push_back(sim::SimulatedPort{});
    ports.ports.back().product_name = "Sensor A";
    sim::add_orvel45_status_endpoint(server, std::make_shared<sim::LivePorts>(ports), nullptr);
  });
  QFont big = w->action_frame->font();
  big.setPointSize(big.pointSize() * 2);
  w->action_frame->setFont(big);
  const QSize users(680, 560);
  w->resize(users);
  settle();
  // Guards the test's premise: if the doubled font still fitted one row in 680 pixels, the check
  // for more than one row would say nothing about wrapping.
  ASSERT_GT(w->action_layout->sizeHint().width(), users.width()) << "the bar is longer than the window is wide";

  w->ip_address.set(QString::fromStdString(master->host()));
  QTest::mouseClick(w->get_devices_btn, Qt::LeftButton);
  ASSERT_TRUE(wait_until([&] { return w->listbox->count() == 1; }));
  settle();
  w->show_local_files();  // a bar of three buttons
  w->show_remote_devices();
  ASSERT_TRUE(wait_until([&] { return w->listbox->count() == 1; }));
  settle();

  EXPECT_EQ(w->size(), users);
  EXPECT_GT(w->action_layout->rows_at(w->action_frame->width()), 1);
  // A button's geometry is relative to its parent, so it is compared with the frame's rectangle
  // moved to (0, 0).
  const QRect bar(QPoint(0, 0), w->action_frame->size());
  for (QPushButton* button : w->action_buttons()) {
    EXPECT_TRUE(bar.contains(button->geometry())) << button->text().toStdString();
    EXPECT_GE(button->width(), button->sizeHint().width()) << "not clipped: " << button->text().toStdString();
  }
  EXPECT_TRUE(inside_window(*w.gui, {w->action_frame, w->status_box}));
}

TEST_F(SmallScreen, RowsKeepOneHeightWithAndWithoutMarksAndABatchClearsItsEntriesAtOnce) {
  w->reset_device_list();
  for (const char* name : {"Marked", "Plain", "Left out"}) w->append_device(name);
  settle();
  // The reference height is taken before any entry has had a mark. Row 1 is then marked and
  // cleared again, so the loop covers rows with a mark and one that lost it.
  const int plain = w->listbox->visualItemRect(w->listbox->item(0)).height();
  for (int row = 0; row < 3; ++row) w->mark_entry(entry_id(*w->listbox->item(row)), tavrin::Outcome::Installed, "");
  w->clear_entry_mark(entry_id(*w->listbox->item(1)));
  settle();
  for (int row = 0; row < 3; ++row) {
    EXPECT_EQ(w->listbox->visualItemRect(w->listbox->item(row)).height(), plain) << "row " << row;
  }

  // The batch takes the first two; it has not reached either when looked at.
  w->listbox->item(0)->setSelected(true);
  w->listbox->item(1)->setSelected(true);
  // This job reports no events, so a mark that disappears was cleared by starting the batch and
  // not by progress on a device.
  w->download_job = [this](const jobs::BatchInputs& inputs, jobs::EventSink&) {
    started = true;
    while (!released && !inputs.stop.stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ended = true;
  };
  QTest::mouseClick(action_button(*w.gui, "Download and Upload IODD for Selected Device(s)"), Qt::LeftButton);
  // Looked at right after the click with no wait in between: the marks have to be cleared within
  // the click's own handling.
  EXPECT_TRUE(w->listbox->item(0)->icon().isNull()) << "an old mark is not this batch's";
  EXPECT_TRUE(w->listbox->item(0)->toolTip().isEmpty());
  EXPECT_FALSE(w->listbox->item(2)->icon().isNull()) << "an entry outside the batch keeps its mark";
}

}  // namespace

namespace {

// A window the user made as small as it goes: a batch's panel still fits,
// without the window growing.
TEST_F(SmallScreen, AtItsLeastSizeTheWindowDoesNotGrowWhenABatchStarts) {
  w->reset_device_list();
  for (int i = 0; i < 5; ++i) w->append_device(QStringLiteral("Device %1").arg(i));
  settle();
  w->resize(1, 1);  // the user drags it as small as it goes
  settle();
  // Qt holds the resize to the window's minimum, so the real size is read back. That minimum must
  // already leave room for the panel, or showing it would push the window larger.
  const QSize least = w->size();
  ASSERT_LT(least.height(), 600);
  start_held_batch();
  EXPECT_EQ(w->size(), least);
  EXPECT_TRUE(inside_window(*w.gui, {w->progress_frame, w->cancel_btn, w->status_box, w->listbox}));
}

}  // namespace
