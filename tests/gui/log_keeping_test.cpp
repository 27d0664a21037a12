// A log the user can keep: its context menu, "Copy All" and "Save Log..."
// write every message as the program appended it, with its time and kind,
// and a save replaces a file in one step or says why it could not.

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QMenu>
#include <QRegularExpression>
#include <QTimeZone>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "app/log_text.h"
#include "app/status_log.h"
#include "gui_support.h"
#include "support/temp_dir.h"

using namespace gui_testing;
using testing_support::TempDir;
using testing_support::write_file;

namespace fs = std::filesystem;

namespace {

// Binary mode keeps the bytes as they are on disk, so comparisons see real line ends and real
// UTF-8. A file that cannot be opened reads as an empty string.
std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The match is on the exact text, trailing dots included ("Save Log..."). Null means that no entry
// has that text.
QAction* menu_action(QMenu* menu, const QString& text) {
  for (QAction* action : menu->actions()) {
    if (action->text() == text) return action;
  }
  return nullptr;
}

// The offset is in seconds, positive east of UTC: 5 * 3600 + 2700 = 20700 is +05:45.
struct TimeCase {
  const char* name;
  int offset_seconds;
  const char* expected;
};

class IsoTime : public ::testing::TestWithParam<TimeCase> {};

TEST_P(IsoTime, ToTheSecondWithItsUtcOffset) {
  // The 950 ms must be dropped, not rounded: 14:03:07.950 is expected as 14:03:07, not 14:03:08.
  const QDateTime time(QDate(2026, 12, 29), QTime(14, 3, 7, 950), QTimeZone(GetParam().offset_seconds));
  EXPECT_EQ(iso_time_with_offset(time), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Offsets, IsoTime,
                         ::testing::Values(TimeCase{"EastOfUtc", 3600, "2026-12-29T14:03:07+01:00"},
                                           TimeCase{"Utc", 0, "2026-12-29T14:03:07+00:00"},
                                           TimeCase{"HalfHourWest", -(3 * 3600 + 1800), "2026-12-29T14:03:07-03:30"},
                                           TimeCase{"QuarterHourEast", 5 * 3600 + 2700, "2026-12-29T14:03:07+05:45"}),
                         [](const auto& info) { return info.param.name; });

TEST(LogFileText, OneLinePerMessageLineEachWithTimeAndKind) {
  // 7200 seconds is +02:00, and the one-digit month, day, hour, minute and second show that each
  // is padded to two digits.
  const QDateTime at(QDate(2026, 1, 2), QTime(3, 4, 5), QTimeZone(7200));
  // Six records make eight lines, because the two messages with a line break are split and each
  // piece repeats the time and kind. "\r\n" counts as one break and leaves no '\r' behind, a kind
  // outside the known ones becomes INFO, and an empty message still gets its line, ending in the
  // space after ERROR.
  const std::vector<LogRecord> records = {{at, "info", "Connecting"},
                                          {at, "success", "Done"},
                                          {at, "error", "first\nsecond"},
                                          {at, "warning", "other kinds are info"},
                                          {at, "error", ""},
                                          {at, "info", "crlf\r\nends"}};
  EXPECT_EQ(log_file_text(records),
            "2026-01-02T03:04:05+02:00 INFO Connecting\n"
            "2026-01-02T03:04:05+02:00 SUCCESS Done\n"
            "2026-01-02T03:04:05+02:00 ERROR first\n"
            "2026-01-02T03:04:05+02:00 ERROR second\n"
            "2026-01-02T03:04:05+02:00 INFO other kinds are info\n"
            "2026-01-02T03:04:05+02:00 ERROR \n"
            "2026-01-02T03:04:05+02:00 INFO crlf\n"
            "2026-01-02T03:04:05+02:00 INFO ends\n");
}

// Each test starts with three messages, one of each kind. The error spans two lines, so the kept
// text has four.
class KeptLog : public ::testing::Test {
 protected:
  void SetUp() override {
    w->log_message("Connecting to device at 127.0.0.1");
    w->log_success("Fünf IODDs");
    w->log_error("IODD ID not found\nfor Unknown Gadget.");
  }
  // The kept text after the user typed into the log, which it ignores.
  QString edited_then_kept() {
    // At the start, the typed words land in front of the first message, where they would show up
    // in its line if the kept text were read back from the widget.
    w->status_box->moveCursor(QTextCursor::Start);
    w->status_box->insertPlainText("typed by the user ");
    return w->status_box->kept_text();
  }
  // Builds a new menu on each call, so an entry's enabled state is that of the moment of the call.
  // The vector owns the menus, which keeps their actions valid until the test ends.
  QMenu* menu() {
    QMenu* m = w->status_box->create_log_menu(w.gui.get());
    menus.emplace_back(m);
    return m;
  }
  Window w;
  // Declared after the window and so destroyed before it: a menu that is a child of the window
  // must be gone before its parent deletes its children, or it would be deleted twice.
  std::vector<std::unique_ptr<QMenu>> menus;
  TempDir dir;
};

TEST_F(KeptLog, TheMenuOffersCopyCopyAllSaveAndSelectAll) {
  QStringList texts;
  for (QAction* action : menu()->actions()) {
    if (!action->isSeparator()) texts << action->text();
  }
  EXPECT_EQ(texts, (QStringList{"Copy", "Copy All", "Save Log...", "Select All"}));
  EXPECT_FALSE(menu_action(menu(), "Copy")->isEnabled()) << "nothing selected";
  w->status_box->selectAll();
  EXPECT_TRUE(menu_action(menu(), "Copy")->isEnabled());
  menu_action(menu(), "Copy")->trigger();
  EXPECT_EQ(QGuiApplication::clipboard()->text(), w->status_box->toPlainText()) << "the selection, all of it here";
}

TEST_F(KeptLog, CopyAllCopiesEveryMessageAsAppendedWithItsTimeAndKind) {
  const QString kept = edited_then_kept();
  menu_action(menu(), "Copy All")->trigger();
  const QString copied = QGuiApplication::clipboard()->text();
  EXPECT_EQ(copied, kept);
  const QStringList lines = copied.split('\n');
  // Four lines that each end in a newline split into five pieces, the last one empty. The loop
  // below indexes shapes by line, so any other count has to stop the test here.
  ASSERT_EQ(lines.size(), 5) << copied.toStdString();
  // The pattern takes any date and any offset, so the result does not depend on the clock or time
  // zone of the machine.
  const QString time = R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d)";
  const QStringList shapes = {time + " INFO Connecting to device at 127\\.0\\.0\\.1", time + " SUCCESS Fünf IODDs",
                              time + " ERROR IODD ID not found", time + " ERROR for Unknown Gadget\\.", ""};
  for (int i = 0; i < lines.size(); ++i) {
    EXPECT_TRUE(QRegularExpression("^" + shapes[i] + "$").match(lines[i]).hasMatch()) << lines[i].toStdString();
  }
  EXPECT_FALSE(copied.contains("typed by the user"));
  EXPECT_TRUE(w->status_box->toPlainText().startsWith("typed by the user Connecting")) << "the log shows as ever";
}

TEST_F(KeptLog, SaveWritesUtf8AndReplacesAnExistingFileInOneStep) {
  const fs::path target = dir / "commissioning.log";
  write_file(target, "an older log\n");
  // A second name for the old file: a save that wrote into the old file
  // rather than replacing it would change this one too.
  fs::create_hard_link(target, dir / "older.log");
  // One answer is queued for two saves: the first one uses it up, and the second, at the end of
  // the test, finds none and stands for the cancel.
  w.dialogs->save_answers.push_back(QString::fromStdString(target.string()));
  const QString kept = edited_then_kept();

  menu_action(menu(), "Save Log...")->trigger();
  EXPECT_EQ(w.dialogs->save_dialogs, std::vector<QString>{"Save Log"});
  EXPECT_TRUE(w.dialogs->boxes.empty());
  EXPECT_EQ(read_all(target), kept.toUtf8().toStdString());
  // Spelling out the two bytes of "ü" pins the encoding itself, apart from the conversion used for
  // the comparison above.
  EXPECT_NE(read_all(target).find("SUCCESS F\xC3\xBCnf IODDs\n"), std::string::npos) << "UTF-8";
  EXPECT_EQ(read_all(dir / "older.log"), "an older log\n");
  int files = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir.path())) ++files;
  // The two are the target and older.log; a temporary file left behind would make three.
  EXPECT_EQ(files, 2) << "nothing left beside the target";

  // The user cancels the dialog: nothing written, nothing said.
  menu_action(menu(), "Save Log...")->trigger();
  // The second dialog did open, so the silence comes from the cancel and not from a save that
  // never asked.
  EXPECT_EQ(w.dialogs->save_dialogs.size(), 2u);
  EXPECT_TRUE(w.dialogs->boxes.empty());
}

struct FailCase {
  const char* name;
  // A function rather than a path, because the parameters exist before the fixture has made its
  // temporary folder.
  std::string (*target)(const TempDir& dir);
};

// GoogleTest finds this by the type of the argument and prints the case name instead of the raw
// bytes of the struct.
void PrintTo(const FailCase& c, std::ostream* os) {
  *os << c.name;
}

// KeptLog is already a Test, so only the parameter interface is added; TestWithParam would bring
// in a second Test base.
class SaveFails : public KeptLog, public ::testing::WithParamInterface<FailCase> {};

TEST_P(SaveFails, SaysWhyAndLeavesTheTargetAsItWas) {
  // The file makes the folder non-empty, and reading it again at the end shows that a save aimed
  // at the folder did not replace or empty it.
  write_file(dir / "folder" / "keep.txt", "kept");
  const std::string target = GetParam().target(dir);
  // Only a regular file has contents to compare later; for the folder and the missing path this
  // stays empty and the check is skipped.
  const std::string before = fs::is_regular_file(target) ? read_all(target) : "";
  w.dialogs->save_answers.push_back(QString::fromStdString(target));
  w->save_log();
  ASSERT_EQ(w.dialogs->boxes.size(), 1u);
  const RecordedBox& box = w.dialogs->boxes[0];
  EXPECT_EQ(box.kind, "warning");
  EXPECT_EQ(box.title, "Warning");
  const QString lead = QString::fromStdString("The log could not be saved to " + target + ": ");
  EXPECT_TRUE(box.text.startsWith(lead)) << box.text.toStdString();
  // Only the presence of a reason is checked, since its wording differs from one failure to the
  // next.
  EXPECT_GT(box.text.size(), lead.size()) << "with the reason";
  if (fs::is_regular_file(target)) {
    EXPECT_EQ(read_all(target), before);
  }
  EXPECT_EQ(read_all(dir / "folder" / "keep.txt"), "kept");
}

INSTANTIATE_TEST_SUITE_P(
    Targets, SaveFails,
    ::testing::Values(
        // Read-only for root too: no file can be made beside it.
        FailCase{"ReadOnlyFileSystem", [](const TempDir&) { return std::string("/proc/version"); }},
        FailCase{"ADirectory", [](const TempDir& d) { return (d / "folder").string(); }},
        FailCase{"AMissingFolder", [](const TempDir& d) { return (d / "missing" / "log.txt").string(); }}),
    [](const auto& info) { return info.param.name; });

}  // namespace
