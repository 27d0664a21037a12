// The device list's modes, the action bar that follows them, the local
// listing, the file dialog and Select All.

#include <QFile>
#include <QGroupBox>
#include <QListWidget>
#include <QPushButton>
#include <QTextBlock>
#include <QTextDocument>

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <set>

#include <gtest/gtest.h>

#include "app/local_archives.h"
#include "app/status_log.h"
#include "gui_support.h"
#include "support/temp_dir.h"

using namespace gui_testing;
using testing_support::ScopedWorkingDirectory;
using testing_support::TempDir;
using testing_support::write_file;

namespace fs = std::filesystem;

namespace {

// Exercises the window's two lists and the buttons that go with them, mostly without a network:
// discovery is started only with addresses that are refused at once. The fixture gives each window
// a fresh working directory, which is what the local listing reads. Tests fill that directory or
// the list, click, and compare mode, title, entries, buttons and log. Those can disagree on
// purpose, since the mode changes when a run starts while the bar changes only when it is rebuilt.
// Two tests call the directory listing directly, without a window.
QColor colour_of_last_line(const QPlainTextEdit* log) {
  // Log messages end in a newline, so the document's last block is empty and the latest message
  // sits in the block before it.
  const QTextBlock block = log->document()->lastBlock().previous();
  const QTextCharFormat format = block.begin().fragment().charFormat();
  // An uncoloured line gives an invalid QColor, which tests compare with `QColor()`.
  return format.hasProperty(QTextFormat::ForegroundBrush) ? format.foreground().color() : QColor();
}

QString last_line(const QPlainTextEdit* log) {
  return log->document()->lastBlock().previous().text();
}

// A window in a fresh working directory.
class ListModes : public ::testing::Test {
 protected:
  void click(QAbstractButton* button) {
    ASSERT_NE(button, nullptr);
    QTest::mouseClick(button, Qt::LeftButton);
  }
  void click_action(const QString& text) { click(action_button(*w.gui, text)); }
  QStringList buttons() { return widget_texts(w->action_buttons()); }
  // Adds rows directly to the widget, bypassing the window's own loading code, so mode, title and
  // log stay as they were.
  void fill_list(const QStringList& entries) { w->listbox->addItems(entries); }

  // Members are built in this order, so the window starts inside the temporary directory, and is
  // destroyed before the old working directory returns.
  TempDir dir;
  ScopedWorkingDirectory cwd{dir.path()};
  Window w;
};

TEST_F(ListModes, LocalListingKeepsIoddArchivesInDirectoryOrder) {
  write_file(dir / "IODD_Sensor.ZIP", "zip");
  write_file(dir / "my-iodd-pack.zip", "zip");
  write_file(dir / "sensor.zip", "zip");
  write_file(dir / "iodd_file_x.zip.bak", "zip");
  write_file(dir / "target.bin", "zip");
  fs::create_directory(dir / "iodd.zip");
  fs::create_symlink(dir / "target.bin", dir / "linked_IODD.zip");
  fs::create_symlink(dir / "missing.bin", dir / "dangling_iodd.zip");
  fs::create_directory_symlink(dir / "iodd.zip", dir / "dir_link_iodd.zip");
  for (int i = 0; i < 20; ++i) write_file(dir / ("iodd_file_" + std::to_string(i) + ".zip"), "zip");
  fill_list({"stale entry"});
  w->listbox->item(0)->setSelected(true);

  click_action("Show Local IODD Files");

  // The directory's own order, whatever it is: nothing sorts the names.
  std::set<std::string> listed{"IODD_Sensor.ZIP", "my-iodd-pack.zip", "linked_IODD.zip"};
  for (int i = 0; i < 20; ++i) listed.insert("iodd_file_" + std::to_string(i) + ".zip");
  QStringList expected;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir.path())) {
    const std::string name = entry.path().filename().string();
    if (listed.count(name) != 0) expected << QString::fromStdString(name);
  }
  ASSERT_EQ(expected.size(), 23);
  EXPECT_EQ(w->list_entries(), expected);
  EXPECT_TRUE(w->listbox->selectedItems().isEmpty());
  EXPECT_EQ(w->mode, "local");
  EXPECT_EQ(w->list_frame->title(), "Local IODD Files");
  EXPECT_EQ(buttons(), local_buttons());
  EXPECT_EQ(w->status_box->toPlainText(), "Local IODD files loaded.\n");
  EXPECT_EQ(colour_of_last_line(w->status_box), w->status_box->success_colour());
}

TEST_F(ListModes, NoLocalArchiveStillSwitchesToTheLocalList) {
  write_file(dir / "sensor.zip", "zip");
  fill_list({"Device A"});
  click_action("Show Local IODD Files");
  EXPECT_EQ(w->mode, "local");
  EXPECT_EQ(w->list_frame->title(), "Local IODD Files");
  EXPECT_EQ(w->listbox->count(), 0);
  EXPECT_EQ(buttons(), local_buttons());
  EXPECT_EQ(w->status_box->toPlainText(), "No local IODD files found in the current directory.\n");
  EXPECT_EQ(colour_of_last_line(w->status_box), w->status_box->error_colour());
}

// Root reads any directory; dropping the capabilities that let it (they are
// per thread, and this is the UI thread) makes a mode-000 directory
// unlistable for this test only.
class WithoutDirectoryOverride {
 public:
  WithoutDirectoryOverride() {
    // Version 3 of the interface spreads the capability bits over two 32-bit structures, hence the
    // arrays of two.
    header_.version = _LINUX_CAPABILITY_VERSION_3;
    // On failure `ok_` stays false, and the destructor then leaves the capabilities alone.
    if (syscall(SYS_capget, &header_, saved_) != 0) return;
    __user_cap_data_struct reduced[2] = {saved_[0], saved_[1]};
    // Each capability is found by word and bit: CAP_DAC_OVERRIDE is 1, so it is bit 1 of word 0.
    // Only the effective set is cleared; the permitted set is untouched, which is what allows the
    // destructor to raise the bits again.
    for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) reduced[cap / 32].effective &= ~(1u << (cap % 32));
    ok_ = syscall(SYS_capset, &header_, reduced) == 0;
  }
  ~WithoutDirectoryOverride() {
    if (ok_) syscall(SYS_capset, &header_, saved_);
  }
  bool ok() const { return ok_; }

 private:
  // Zero-initialised, so the process id is 0, which means the calling thread.
  __user_cap_header_struct header_{};
  __user_cap_data_struct saved_[2]{};
  bool ok_ = false;
};

TEST_F(ListModes, UnlistableDirectoryStopsSilentlyAfterEmptyingTheList) {
  // This file would be listed if the directory could be read, so an empty list shows that the
  // listing really failed.
  write_file(dir / "iodd_file_a.zip", "zip");
  fs::permissions(dir.path(), fs::perms::none);
  fill_list({"Device A"});
  {
    // The inner scope limits the reduced rights to the click; they are back before the directory's
    // mode is changed again.
    WithoutDirectoryOverride restricted;
    if (!restricted.ok()) GTEST_SKIP() << "cannot drop the directory capabilities here";
    click_action("Show Local IODD Files");
  }
  fs::permissions(dir.path(), fs::perms::owner_all);
  EXPECT_EQ(w->mode, "local");
  EXPECT_EQ(w->list_frame->title(), "Local IODD Files");
  EXPECT_EQ(w->listbox->count(), 0);
  EXPECT_EQ(w->status_box->toPlainText(), "");
  EXPECT_EQ(buttons(), remote_buttons()) << "the bar is not rebuilt, so the switch can be tried again";
}

TEST(LocalArchives, ADirectoryThatCannotBeListedGivesNothing) {
  TempDir dir;
  // No value means the listing failed, which callers can tell apart from an empty vector for a
  // directory without archives. A path to a regular file fails in the same way.
  EXPECT_FALSE(list_local_iodd_archives(dir / "does-not-exist").has_value());
  write_file(dir / "iodd_file.zip", "zip");
  EXPECT_FALSE(list_local_iodd_archives(dir / "iodd_file.zip").has_value());
  EXPECT_EQ(list_local_iodd_archives(dir.path()),
            (std::vector<LocalArchive>{{"iodd_file.zip", QByteArray("iodd_file.zip")}}));
}

TEST(LocalArchives, ANameThatIsNotUtf8KeepsItsBytes) {
  TempDir dir;
  // The bytes FF and FE never occur in valid UTF-8. Each becomes one replacement character in the
  // displayed text, while the second field keeps the original bytes, which are the only form that
  // still names the file.
  write_file(dir / "iodd_\xFF\xFE.zip", "zip");
  EXPECT_EQ(list_local_iodd_archives(dir.path()),
            (std::vector<LocalArchive>{{QStringLiteral("iodd_\uFFFD\uFFFD.zip"), QByteArray("iodd_\xFF\xFE.zip")}}));
}

TEST_F(ListModes, BrowseAppendsTheChosenPathsAfterWhatIsListed) {
  write_file(dir / "iodd_file_a.zip", "zip");
  click_action("Show Local IODD Files");
  const QString again = QString::fromStdString((dir / "iodd_file_a.zip").string());
  // The recording dialog hands out queued answers from the front, one for each dialog opened.
  w.dialogs->answers.push_back({"/data/one.zip", again, "/data/one.zip"});

  click_action("Browse and Load Files");

  ASSERT_EQ(w.dialogs->file_dialogs.size(), 1u);
  EXPECT_EQ(w.dialogs->file_dialogs[0].first, "Select IODD ZIP Files");
  EXPECT_EQ(w.dialogs->file_dialogs[0].second, "ZIP files (*.zip)");
  // Nothing removed, de-duplicated or checked: a bare name and its full path
  // both stay, and a path chosen twice is listed twice.
  EXPECT_EQ(w->list_entries(), (QStringList{"iodd_file_a.zip", "/data/one.zip", again, "/data/one.zip"}));
  EXPECT_EQ(last_line(w->status_box), "Files loaded from browser.");
  EXPECT_EQ(colour_of_last_line(w->status_box), QColor());
  EXPECT_EQ(w->mode, "local");
  EXPECT_EQ(w->list_frame->title(), "Local IODD Files");
  EXPECT_EQ(buttons(), local_buttons());
}

TEST_F(ListModes, CancelledBrowseChangesNothing) {
  click_action("Show Local IODD Files");
  const QString log_before = w->status_box->toPlainText();
  fill_list({"kept"});
  click_action("Browse and Load Files");  // no answer queued: the user cancels
  // The dialog did open, so the unchanged list and log are the result of cancelling and not of a
  // click that did nothing.
  EXPECT_EQ(w.dialogs->file_dialogs.size(), 1u);
  EXPECT_EQ(w->list_entries(), QStringList{"kept"});
  EXPECT_EQ(w->status_box->toPlainText(), log_before);
}

TEST_F(ListModes, RebuildWithAnUnchangedModeMakesNewIdenticalButtons) {
  const QList<QPushButton*> before = w->action_buttons();
  w->update_action_buttons();
  const QList<QPushButton*> after = w->action_buttons();
  EXPECT_EQ(widget_texts(after), remote_buttons());
  // The old buttons are still alive here, as their deletion is only posted. A new button therefore
  // cannot have taken over an old address, and comparing pointers is meaningful.
  for (QPushButton* old_button : before) EXPECT_FALSE(after.contains(old_button));
  // The old ones are destroyed, not merely hidden.
  QPointer<QPushButton> old_button = before.first();
  // Runs the pending deletions at once instead of relying on the event loop to reach them.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(old_button.isNull());
  // Exactly the two remote buttons are left under the frame, so no old ones linger as children.
  EXPECT_EQ(w->action_frame->findChildren<QPushButton*>().size(), 2);
}

TEST_F(ListModes, ABarRebuiltInAnUnknownModeIsEmpty) {
  // The mode is a plain string that any code can set; a value that is neither "remote" nor "local"
  // gives no buttons.
  w->mode = "elsewhere";
  w->update_action_buttons();
  EXPECT_TRUE(w->action_buttons().isEmpty());
}

TEST_F(ListModes, BackToDevicesShowsTheRemoteButtonsAtOnceThenRunsDiscovery) {
  write_file(dir / "iodd_file_a.zip", "zip");
  click_action("Show Local IODD Files");
  w->listbox->selectAll();

  click_action("Back to Devices");  // the address is empty

  // Before any posted change has run.
  EXPECT_EQ(w->mode, "remote");
  EXPECT_EQ(w->list_frame->title(), "Valid Device Names");
  EXPECT_EQ(w->listbox->count(), 0);
  EXPECT_EQ(buttons(), remote_buttons());

  // The refusal of the empty address arrives later through the event loop, whereas the checks
  // above hold straight after the click.
  ASSERT_TRUE(wait_until([&] { return !w.dialogs->boxes.empty(); }));
  EXPECT_EQ(w.dialogs->boxes, (std::vector<RecordedBox>{{"error", "Error", "IP address entered is incorrect format"}}));
  settle();
  EXPECT_EQ(w->listbox->count(), 0);
  EXPECT_EQ(buttons(), remote_buttons());
}

TEST_F(ListModes, GetDevicesInTheLocalListGivesMixedUntilDiscoveryEnds) {
  write_file(dir / "iodd_file_a.zip", "zip");
  click_action("Show Local IODD Files");
  // The leading zero in "01" makes the address invalid, so every discovery here ends in an error
  // box without touching the network.
  w->ip_address.set("192.168.01.10");

  click(w->get_devices_btn);
  ASSERT_TRUE(wait_until([&] { return !w.dialogs->boxes.empty(); }));
  settle();
  // Mixed: remote mode and title, local buttons, list emptied.
  EXPECT_EQ(w->mode, "remote");
  EXPECT_EQ(w->list_frame->title(), "Valid Device Names");
  EXPECT_EQ(w->listbox->count(), 0);
  EXPECT_EQ(buttons(), local_buttons());

  // The local buttons keep working in Mixed.
  w.dialogs->answers.push_back({"/data/one.zip"});
  click_action("Browse and Load Files");
  EXPECT_EQ(w->list_entries(), QStringList{"/data/one.zip"});
  EXPECT_EQ(w->mode, "remote");
  EXPECT_EQ(w->list_frame->title(), "Valid Device Names");

  // Another discovery keeps Mixed.
  click(w->get_devices_btn);
  // Boxes accumulate over the whole test, so each further run is awaited by the next total: 2
  // here, 3 at the end.
  ASSERT_TRUE(wait_until([&] { return w.dialogs->boxes.size() == 2; }));
  settle();
  EXPECT_EQ(buttons(), local_buttons());
  // The path added by browsing is gone, because every new discovery empties the list.
  EXPECT_EQ(w->listbox->count(), 0);

  click_action("Back to Devices");
  // Unlike "Get Devices", this button rebuilds the bar immediately, which ends the mixed state.
  EXPECT_EQ(buttons(), remote_buttons());
  EXPECT_EQ(w->list_frame->title(), "Valid Device Names");
  ASSERT_TRUE(wait_until([&] { return w.dialogs->boxes.size() == 3; }));
}

TEST_F(ListModes, UploadButtonsStartTheirJobsWithoutChangingTheMode) {
  fill_list({"a", "b"});  // nothing selected: each job only warns
  click_action("Download and Upload IODD for Selected Device(s)");
  ASSERT_TRUE(wait_until([&] { return w.dialogs->boxes.size() == 1; }));
  EXPECT_EQ(buttons(), remote_buttons());
  click_action("Show Local IODD Files");
  click_action("Upload Selected Local File(s)");
  ASSERT_TRUE(wait_until([&] { return w.dialogs->boxes.size() == 2; }));
  // The two texts differ, which shows that each button started its own job.
  EXPECT_EQ(w.dialogs->boxes,
            (std::vector<RecordedBox>{{"warning", "Warning", "Please select at least one device from the list."},
                                      {"warning", "Warning", "Please select at least one file."}}));
  EXPECT_EQ(w->mode, "local");
  EXPECT_EQ(buttons(), local_buttons());
  // With nothing selected, the progress area is never left on screen.
  EXPECT_FALSE(shown(w->root_layout, w->progress_frame));
}

TEST_F(ListModes, SelectAll) {
  click(w->select_all_btn);  // an empty list: nothing to do
  EXPECT_TRUE(w->listbox->selectedItems().isEmpty());

  fill_list({"a", "b", "c", "d"});
  // One row is already selected, so selecting all must add the others and not toggle this one off.
  w->listbox->item(2)->setSelected(true);
  click(w->select_all_btn);
  EXPECT_EQ(w->listbox->selectedItems().size(), 4);
  EXPECT_EQ(w->selected_entries(), (std::vector<std::string>{"a", "b", "c", "d"}));
  EXPECT_EQ(w->status_box->toPlainText(), "") << "nothing is logged";
}

TEST_F(ListModes, SelectionReadsInListOrderWithExtendedClicks) {
  fill_list({"a", "b", "c", "d", "e"});
  // Clicks at the row's position in the viewport, so the widget's real selection mode handles the
  // modifiers.
  auto click_row = [&](int row, Qt::KeyboardModifiers modifiers = {}) {
    const QRect rect = w->listbox->visualItemRect(w->listbox->item(row));
    QTest::mouseClick(w->listbox->viewport(), Qt::LeftButton, modifiers, rect.center());
  };
  // Row 3 is clicked before row 1, yet the result is "b", "d": entries are read by position, not
  // by the order of the clicks.
  click_row(3);
  click_row(1, Qt::ControlModifier);
  EXPECT_EQ(w->selected_entries(), (std::vector<std::string>{"b", "d"}));
  // A plain click drops the earlier selection and sets the anchor at row 2. The shift-click on row
  // 4 then selects rows 2 to 4, which are "c", "d" and "e".
  click_row(2);
  click_row(4, Qt::ShiftModifier);
  EXPECT_EQ(w->selected_entries(), (std::vector<std::string>{"c", "d", "e"}));
}

}  // namespace
