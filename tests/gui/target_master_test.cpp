// Which master a batch writes to: the first line of every batch names it,
// and a remote list that came from another master (another address or
// family than the batch would use) asks before anything starts.

#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/startup_settings.h"
#include "gui_support.h"
#include "sim/discovery_documents.h"
#include "sim/server.h"
#include "support/temp_dir.h"

using namespace gui_testing;
using testing_support::ScopedWorkingDirectory;
using testing_support::TempDir;
using testing_support::write_file;

namespace {

// Presses the real buttons of a window that talks to two simulated masters, one per family. The
// fixture swaps the batch jobs for a recorder that stores its inputs and reports a short run, so
// nothing is installed. A test first lists the devices of one master, then changes address or
// family and presses a batch button. The dialogs object keeps the questions asked and hands out
// queued answers. What started is read from the shared record, and what the user sees from the
// log.
constexpr int kOctet = 66;
const QString kDownload = "Download and Upload IODD for Selected Device(s)";

// One port only, because list_devices_of waits for exactly one row.
sim::MasterPorts one_device(const std::string& name) {
  sim::MasterPorts master;
  sim::SimulatedPort port;
  port.product_name = name;
  master.ports.push_back(port);
  return master;
}

// What the batches the buttons started were handed.
struct Started {
  std::mutex mutex;
  std::vector<jobs::BatchInputs> inputs;
  // Takes the lock itself, so it must not be called while holding the mutex, which is not
  // recursive.
  std::size_t count() {
    std::lock_guard lock(mutex);
    return inputs.size();
  }
};

class TargetMaster : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each server gets just its own family's endpoint, so a listing has to be made with the
    // matching family chosen.
    orvel45 = sim::start_on_free_loopback(kOctet, [](sim::Server& server) {
      sim::add_orvel45_status_endpoint(server, std::make_shared<sim::LivePorts>(one_device("Sensor A")), nullptr);
    });
    orvel20 = sim::start_on_free_loopback(kOctet, [](sim::Server& server) {
      sim::add_orvel20_info_endpoint(server, std::make_shared<sim::LivePorts>(one_device("Drive C")), nullptr);
    });
    // The recorder holds its own share of the record, so a job that is still running when the
    // fixture goes does not write to freed memory.
    auto started = started_;
    const auto record = [started](const jobs::BatchInputs& inputs, jobs::EventSink& events) {
      {
        // The inner scope releases the lock before the events are reported, so the window can
        // react without waiting for the record.
        std::lock_guard lock(started->mutex);
        started->inputs.push_back(inputs);
      }
      // A whole run with start, line and end. The line is what lets a test see whether the
      // window's own line came before the job's.
      events.report(jobs::RunStarted{jobs::JobKind::DownloadAndUpload, 1});
      events.report(jobs::LogLine{1, "the job's own line", tavrin::kInfo});
      events.report(jobs::RunEnded{jobs::RunEnd::Completed, 1});
    };
    w->download_job = record;
    w->local_upload_job = record;
  }

  std::string host(bool orvel20_master) { return (orvel20_master ? orvel20 : orvel45)->host(); }
  void choose(bool orvel20_family, const std::string& address) {
    QTest::mouseClick(orvel20_family ? w->orvel20_type_radio : w->orvel45_type_radio, Qt::LeftButton);
    // Emptied first, since typing would otherwise be added to the previous address.
    w->ip_entry->clear();
    QTest::keyClicks(w->ip_entry, QString::fromStdString(address));
  }
  // Lists the devices of one of the two masters with its own family, and
  // selects them.
  void list_devices_of(bool orvel20_master) {
    choose(orvel20_master, host(orvel20_master));
    QTest::mouseClick(w->get_devices_btn, Qt::LeftButton);
    // A failed ASSERT leaves only this helper, not the test that called it, so the test goes on
    // and fails further down too.
    ASSERT_TRUE(wait_until([&] { return w->listbox->count() == 1; })) << log().toStdString();
    settle();
    // Selecting has to wait until the rows exist; a batch button works on the selection.
    w->listbox->selectAll();
  }
  void press(const QString& text) {
    QPushButton* button = action_button(*w.gui, text);
    ASSERT_NE(button, nullptr) << text.toStdString();
    QTest::mouseClick(button, Qt::LeftButton);
  }
  QString log() { return w->status_box->toPlainText(); }
  QStringList log_lines() { return log().split('\n', Qt::SkipEmptyParts); }

  TempDir dir;
  // Built from dir, so it is declared after it. Members are destroyed in reverse, which gives up
  // the working directory before the temporary one is removed.
  ScopedWorkingDirectory cwd{dir.path()};
  Window w;
  // Declared after the window, so the servers are destroyed while the window still exists.
  std::unique_ptr<sim::Server> orvel45;
  std::unique_ptr<sim::Server> orvel20;
  std::shared_ptr<Started> started_ = std::make_shared<Started>();
};

struct TargetCase {
  const char* name;
  bool listed_orvel20;  // the master whose devices are listed
  bool target_orvel20;  // the family chosen for the batch
  bool target_other;    // the batch's address is the other master's
  const char* padding;  // typed around the address
  bool asks;
};

void PrintTo(const TargetCase& c, std::ostream* os) {
  *os << c.name;
}

class TargetCases : public TargetMaster, public ::testing::WithParamInterface<TargetCase> {};

TEST_P(TargetCases, AsksOnlyWhenAddressOrFamilyDiffersAndCancelStartsNothing) {
  const TargetCase& c = GetParam();
  list_devices_of(c.listed_orvel20);
  const std::string listed = host(c.listed_orvel20);
  const std::string target = c.target_other ? host(!c.listed_orvel20) : listed;
  // The padding goes on both sides and must not count as another address: the same host with
  // blanks around it asks nothing.
  choose(c.target_orvel20, c.padding + target + c.padding);
  const QString before = log();

  press(kDownload);
  if (!c.asks) {
    EXPECT_TRUE(w.dialogs->questions.empty());
    // The question check comes first, but the wait still matters: a batch that neither asked nor
    // started would otherwise pass.
    ASSERT_TRUE(wait_until([&] { return started_->count() == 1; }));
    return;
  }
  const QString listed_family = c.listed_orvel20 ? "ORVEL20" : "ORVEL4/5";
  const QString target_family = c.target_orvel20 ? "ORVEL20" : "ORVEL4/5";
  ASSERT_EQ(w.dialogs->questions.size(), 1u);
  // Compared as a whole: title, text with the listed master before the target, then the two button
  // labels. The padding typed around the address must not appear in the text.
  EXPECT_EQ(w.dialogs->questions[0],
            (QStringList{
                "Another master",
                QStringLiteral("The list shows the devices of %1 (%2). Install their IODDs on %3 (%4)?")
                    .arg(QString::fromStdString(listed), listed_family, QString::fromStdString(target), target_family),
                "Install", "Cancel"}));
  // Gives a wrongly started batch time to show itself before the count is checked for zero.
  settle();
  EXPECT_EQ(started_->count(), 0u) << "Cancel starts nothing";
  EXPECT_EQ(log(), before) << "and logs nothing";
  EXPECT_FALSE(w->cancel_btn->isVisible());

  // Up to here no answer was queued, which counted as Cancel. This one lets the same press go
  // through.
  w.dialogs->question_answers.push_back(true);
  press(kDownload);
  ASSERT_TRUE(wait_until([&] { return started_->count() == 1; }));
  // The batch gets the address without its padding: OtherAddressOrvel20 types a blank on both
  // sides, yet the bare host is expected.
  EXPECT_EQ(started_->inputs[0].ip_address, target);
  EXPECT_EQ(started_->inputs[0].family, c.target_orvel20 ? jobs::Family::Orvel20 : jobs::Family::Orvel45);
}

INSTANTIATE_TEST_SUITE_P(Masters, TargetCases,
                         ::testing::Values(TargetCase{"SameOrvel45", false, false, false, "", false},
                                           TargetCase{"SameOrvel20", true, true, false, "", false},
                                           TargetCase{"SameAddressTypedWithSpaces", false, false, false, " \t", false},
                                           TargetCase{"OtherAddressOrvel45", false, false, true, "", true},
                                           TargetCase{"OtherAddressOrvel20", true, true, true, " ", true},
                                           TargetCase{"FamilySwitchedToOrvel20", false, true, false, "", true},
                                           TargetCase{"FamilySwitchedToOrvel45", true, false, false, "", true}),
                         [](const auto& info) { return info.param.name; });

TEST_F(TargetMaster, EveryBatchFirstNamesItsMasterThenTheJobLogs) {
  list_devices_of(false);
  // Counted after listing the devices, so mid(before) below leaves just the lines this batch
  // wrote.
  const qsizetype before = log_lines().size();
  choose(false, "  " + host(false) + " ");
  press(kDownload);
  // The job's line is the later of the two, so once it is there the naming line must be there as
  // well.
  ASSERT_TRUE(wait_until([&] { return log().contains("the job's own line"); }));
  EXPECT_EQ(log_lines().mid(before),
            (QStringList{QString::fromStdString("Installing on the ORVEL4/5 master at " + host(false) + "."),
                         "the job's own line"}));

  // The local list never asks, whatever the list came from.
  write_file(dir / "iodd_file_x.zip", "zip");
  press("Show Local IODD Files");
  w->listbox->selectAll();
  // Changes both address and family, which for a remote list would bring up the question.
  choose(true, host(true));
  const qsizetype local_before = log_lines().size();
  press("Upload Selected Local File(s)");
  // Two, because the record already holds the download batch from above.
  ASSERT_TRUE(wait_until([&] { return started_->count() == 2; }));
  settle();
  EXPECT_TRUE(w.dialogs->questions.empty());
  EXPECT_EQ(log_lines().mid(local_before),
            (QStringList{QString::fromStdString("Installing on the ORVEL20 master at " + host(true) + "."),
                         "the job's own line"}));
}

TEST_F(TargetMaster, NothingSelectedOnlyWarnsWithoutALineOrAQuestion) {
  list_devices_of(false);
  w->listbox->clearSelection();
  // The target differs from the listed master, so the question would be due if a device were
  // selected.
  choose(true, host(true));
  // Puts the real job back, since the recorder shows no message box and the wait below would run
  // out.
  w->download_job = &IoddGui::download_and_upload;
  const QString before = log();
  press(kDownload);
  ASSERT_TRUE(wait_until([&] { return !w.dialogs->boxes.empty(); }));
  settle();
  EXPECT_TRUE(w.dialogs->questions.empty());
  EXPECT_EQ(log(), before);
}

}  // namespace
