// The status log: colours by kind, exact text, scrolling to the end, and
// lines posted from workers arriving in order and in step with other
// posted changes.

#include <QListWidget>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>

#include <atomic>
#include <ostream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "app/status_log.h"
#include "gui_support.h"

using namespace gui_testing;

namespace {

// The colour a line shows in: the foreground of the text of its block.
QColor colour_of_line(const QPlainTextEdit* log, int line) {
  // Blocks count from 0 and each line break starts a new one, so a message of two lines takes up
  // two numbers.
  const QTextBlock block = log->document()->findBlockByNumber(line);
  // Looks at the first fragment only, which is enough as long as a line is written in one colour.
  const QTextCharFormat format = block.begin().fragment().charFormat();
  return format.hasProperty(QTextFormat::ForegroundBrush) ? format.foreground().color() : QColor();
}

// The name is kept apart from the kind because it becomes part of the test's name, which an empty
// kind could not supply.
struct KindCase {
  const char* name;
  std::string kind;
  QColor colour;  // invalid: the default colour; green and red as readable as the log needs
};

void PrintTo(const KindCase& c, std::ostream* out) {
  *out << c.name;
}

class LogColour : public ::testing::TestWithParam<KindCase> {};

TEST_P(LogColour, AppendsTheMessageAndOneLineBreakInTheKindsColour) {
  Window w;
  // A plain line goes first, so that colour spilling backwards from the second would show.
  w->log_message("first", "info");
  w->log_message("line of kind", GetParam().kind);
  EXPECT_EQ(w->status_box->toPlainText(), "first\nline of kind\n");
  // The expected colour goes through log_colour with the same widget, since the green or red shown
  // depends on the log's background and need not be the plain one.
  EXPECT_EQ(colour_of_line(w->status_box, 1), log_colour(*w->status_box, GetParam().colour));
  EXPECT_EQ(colour_of_line(w->status_box, 0), QColor()) << "an earlier line keeps its colour";
}

// Kinds match by exact spelling: "Error" gets the default colour just like the unknown "warning".
INSTANTIATE_TEST_SUITE_P(Kinds, LogColour,
                         ::testing::Values(KindCase{"success", "success", QColor("green")},
                                           KindCase{"error", "error", QColor("red")},
                                           KindCase{"info", "info", QColor()}, KindCase{"unknown", "warning", QColor()},
                                           KindCase{"empty", "", QColor()}, KindCase{"capitalised", "Error", QColor()}),
                         [](const auto& info) { return info.param.name; });

TEST(StatusLog, HelpersAndTextKeptExactly) {
  Window w;
  w->log_success("ok");
  w->log_error("bad");
  w->log_message("");
  w->log_message("two\nlines", "error");
  w->log_message("  spaced  \t");
  EXPECT_EQ(w->status_box->toPlainText(), "ok\nbad\n\ntwo\nlines\n  spaced  \t\n");
  EXPECT_EQ(colour_of_line(w->status_box, 0), log_colour(*w->status_box, QColor("green")));
  EXPECT_EQ(colour_of_line(w->status_box, 1), log_colour(*w->status_box, QColor("red")));
  // "ok", "bad" and the empty message fill blocks 0 to 2, so "two" is block 3 and "lines" block 4.
  EXPECT_EQ(colour_of_line(w->status_box, 3), log_colour(*w->status_box, QColor("red")));
  EXPECT_EQ(colour_of_line(w->status_box, 4), log_colour(*w->status_box, QColor("red")))
      << "every line of a multi-line message";
}

TEST(StatusLog, EveryAppendShowsTheNewLineEvenAfterTheUserScrolledUp) {
  Window w;
  for (int i = 0; i < 300; ++i) w->log_message("line " + std::to_string(i));
  QScrollBar* bar = w->status_scrollbar;
  // With a maximum of 0 the text would fit without scrolling, and the comparisons of value and
  // maximum would prove nothing.
  ASSERT_GT(bar->maximum(), 0);
  EXPECT_EQ(bar->value(), bar->maximum());

  bar->setValue(0);  // the user drags the bar to the top
  EXPECT_EQ(w->status_box->verticalScrollBar()->value(), 0) << "the bar scrolls the text";
  w->log_error("newest");
  EXPECT_EQ(bar->value(), bar->maximum());
  // Two bars are in play, the window's own and the one inside the text widget; both must reach the
  // end.
  EXPECT_EQ(w->status_box->verticalScrollBar()->value(), w->status_box->verticalScrollBar()->maximum());

  // The last line is inside the visible part of the text.
  QTextCursor end(w->status_box->document());
  end.movePosition(QTextCursor::End);
  // The text ends in a line break, so the last block is empty and the newest line is the one
  // before it.
  end.movePosition(QTextCursor::PreviousBlock);
  // cursorRect() is in viewport coordinates, so it is compared with the viewport's rectangle and
  // not with the widget's.
  EXPECT_TRUE(w->status_box->viewport()->rect().contains(w->status_box->cursorRect(end)));
}

TEST(StatusLog, ScrollingTheTextMovesTheBar) {
  Window w;
  for (int i = 0; i < 300; ++i) w->log_message("line " + std::to_string(i));
  // The other direction: moving the text has to carry the separate bar along.
  w->status_box->verticalScrollBar()->setValue(10);
  EXPECT_EQ(w->status_scrollbar->value(), 10);
}

TEST(StatusLog, LinesFromWorkersArriveInOrderWithTheirColours) {
  Window w;
  constexpr int kLines = 3000;
  const tavrin::LogCallback callback = w->log_callback();
  std::thread worker([&] {
    for (int i = 0; i < kLines; ++i) {
      const std::string kind = i % 3 == 0 ? "success" : i % 3 == 1 ? "error" : "info";
      // Alternates between the two ways into the log, so the order can only hold if both feed the
      // same queue.
      if (i % 2 == 0)
        w->log_message(std::to_string(i), kind);
      else
        callback(std::to_string(i), kind);
    }
  });
  // Joining before the wait means the worker must finish while this thread handles no events. A
  // log call that waited for the UI thread would hang here.
  worker.join();
  // Each message ends in a line break, which leaves one empty block at the end: 3000 messages make
  // 3001 blocks.
  ASSERT_TRUE(wait_until([&] { return w->status_box->document()->blockCount() == kLines + 1; }));
  for (int i = 0; i < kLines; ++i) {
    ASSERT_EQ(w->status_box->document()->findBlockByNumber(i).text(), QString::number(i));
    const QColor expected = i % 3 == 0 ? QColor("green") : i % 3 == 1 ? QColor("red") : QColor();
    ASSERT_EQ(colour_of_line(w->status_box, i), log_colour(*w->status_box, expected)) << "line " << i;
  }
  EXPECT_EQ(w->status_scrollbar->value(), w->status_scrollbar->maximum());
}

TEST(StatusLog, PostedChangesRunInStepWithPostedLines) {
  Window w;
  QStringList log_at_each_change;
  std::thread worker([&] {
    for (int i = 0; i < 50; ++i) {
      w->log_message("line " + std::to_string(i));
      w->post([&] { log_at_each_change << w->status_box->toPlainText(); });
    }
  });
  worker.join();
  ASSERT_TRUE(wait_until([&] { return log_at_each_change.size() == 50; }));
  QString expected;
  for (int i = 0; i < 50; ++i) {
    expected += QStringLiteral("line %1\n").arg(i);
    EXPECT_EQ(log_at_each_change[i], expected);
  }
}

TEST(StatusLog, FromTheUiThreadTheLineIsThereAtOnce) {
  Window w;
  // No events are handled between the call and the check, so a line that was merely posted would
  // be missing.
  w->log_message("now");
  w->log_callback()("also now", "success");
  EXPECT_EQ(w->status_box->toPlainText(), "now\nalso now\n");
}

TEST(StatusLog, LinesPostedAfterTheWindowIsGoneAreDropped) {
  // A worker that outlives the window keeps posting; nothing of it may run
  // (against freed widgets, or anywhere else).
  auto closed = std::make_unique<Window>();
  // Taken while the window lives and kept beyond it, so the callback itself has to cope with the
  // window being gone.
  const tavrin::LogCallback callback = (*closed)->log_callback();
  std::atomic<bool> go{false};
  std::thread worker([&] {
    while (!go) std::this_thread::yield();
    for (int i = 0; i < 1000; ++i) callback("late " + std::to_string(i), "info");
  });
  for (int i = 0; i < 100; ++i) callback("pending " + std::to_string(i), "info");
  // Posted from another thread with no events handled before the close, so this line is still
  // waiting when its window goes.
  std::thread([&] { callback("posted before the close", "info"); }).join();
  closed.reset();
  go = true;
  // A second window exists while the late lines arrive, to catch any that land in the wrong log.
  Window other;
  // Join first, then settle, so all late posts have been made before the events are worked off.
  worker.join();
  settle();
  EXPECT_EQ(other->status_box->toPlainText(), "");
}

}  // namespace

namespace {

TEST(StatusLog, TheNewestLineStaysInViewWhenTheLogGivesUpHeight) {
  Window w;
  for (int i = 0; i < 100; ++i) w->log_message("line " + std::to_string(i));
  settle();
  QScrollBar* bar = w->status_box->verticalScrollBar();
  ASSERT_EQ(bar->value(), bar->maximum());
  // Less height means a larger maximum. If 30 of the 101 blocks fitted before and 10 do now, the
  // end moves from about 71 to 91, and the bar has to follow.
  w->status_box->resize(w->status_box->width(), w->status_box->height() / 3);
  EXPECT_EQ(bar->value(), bar->maximum());

  bar->setValue(0);  // scrolled up by the user: stays where it is
  w->status_box->resize(w->status_box->width(), w->status_box->height() * 2);
  EXPECT_EQ(bar->value(), 0);
}

}  // namespace
