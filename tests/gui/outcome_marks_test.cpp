// Outcome marks on the device list: real batches against the simulated
// finder and ORVEL4/5 master, and what each entry then shows: an icon, a
// tooltip, and a description a screen reader reads out.

#include <QAccessible>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QRadioButton>
#include <QTextDocumentFragment>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/outcome_marks.h"
#include "app/status_log.h"
#include "core/startup_settings.h"
#include "gui_support.h"
#include "sim/iodd_archive.h"
#include "sim/orvel45_upload.h"
#include "sim/simulator.h"
#include "support/temp_dir.h"

using namespace gui_testing;
using nlohmann::json;
using testing_support::ScopedWorkingDirectory;
using testing_support::TempDir;
using testing_support::write_file;

namespace {

constexpr int kOrvel45Octet = 97;

const QString kSensor = "PX-310 Pressure Sensor";
const QString kLight = "TL-40 Tower Light";
const QString kUnknown = "Unknown Gadget";
const QString kDownload = "Download and Upload IODD for Selected Device(s)";

// What one entry shows besides its text.
struct Shown {
  QString text;
  QString tooltip;
  QString description;  // as assistive technology reads it
  bool has_icon = false;
  bool operator==(const Shown&) const = default;
};

void PrintTo(const Shown& s, std::ostream* os) {
  *os << '{' << s.text.toStdString() << " | " << s.tooltip.toStdString() << " | " << s.description.toStdString()
      << " | " << (s.has_icon ? "icon" : "no icon") << '}';
}

QImage picture(const QIcon& icon) {
  return icon.pixmap(16, 16).toImage().convertToFormat(QImage::Format_ARGB32);
}

class OutcomeMarks : public ::testing::Test {
 protected:
  void SetUp() override {
    json config;
    config["cert_dir"] = (dir / "certs").string();
    config["orvel45"] = {{"octet", kOrvel45Octet}, {"ports", json::array()}};
    // No ORVEL20 master: left to its default it would take 127.0.0.20, which
    // other tests running beside this one use too.
    config["orvel20"] = nullptr;
    config["finder"] = {{"port", 0},
                        {"products",
                         {{{"product_name", kSensor.toStdString()}, {"iodd_id", 2000}},
                          {{"product_name", kLight.toStdString()}, {"iodd_id", 2001}}}}};
    world = std::make_unique<sim::Simulator>(config);
    setenv("CURL_CA_BUNDLE", world->ca_file().c_str(), 1);
    tavrin::override_startup_settings({"marbles", world->finder()->base_url()});
    QTest::mouseClick(w->orvel45_type_radio, Qt::LeftButton);
    QTest::keyClicks(w->ip_entry, QString::fromStdString(world->orvel45()->host()));
  }
  void TearDown() override { unsetenv("CURL_CA_BUNDLE"); }

  void list_devices(const QStringList& names) {
    w->reset_device_list();
    for (const QString& n : names) w->append_device(n);
    w->update_action_buttons();
  }
  void select(const std::vector<int>& rows) {
    w->listbox->clearSelection();
    for (int row : rows) w->listbox->item(row)->setSelected(true);
  }
  void click(const QString& text) {
    QPushButton* button = action_button(*w.gui, text);
    ASSERT_NE(button, nullptr) << text.toStdString();
    QTest::mouseClick(button, Qt::LeftButton);
  }
  bool wait_for_completion() {
    return wait_until([&] { return w->progress_label->text() == "Completed"; }, 20000);
  }
  // Runs a batch on `rows` until each of them shows a mark. At least one of
  // them must be unmarked before, or this could return before the batch ran.
  void run_batch(const QString& button, const std::vector<int>& rows) {
    select(rows);
    click(button);
    ASSERT_TRUE(wait_until(
        [&] {
          for (int row : rows) {
            if (w->listbox->item(row)->toolTip().isEmpty()) return false;
          }
          return true;
        },
        20000))
        << w->status_box->toPlainText().toStdString();
  }

  Shown shown_at(int row) {
    const QListWidgetItem* item = w->listbox->item(row);
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(w->listbox);
    QAccessibleInterface* cell = list != nullptr ? list->child(row) : nullptr;
    return {item->text(), item->toolTip(), cell != nullptr ? cell->text(QAccessible::Description) : "<no interface>",
            !item->icon().isNull()};
  }
  QImage icon_at(int row) { return picture(w->listbox->item(row)->icon()); }

  TempDir dir;
  ScopedWorkingDirectory cwd{dir.path()};
  Window w;
  std::unique_ptr<sim::Simulator> world;
};

// One batch ends its devices installed, failed and already installed; the
// third entry has the first one's name, and a mark keyed by name could not
// tell them apart. A second batch replaces the mark of the entry it runs
// again and leaves the others.
TEST_F(OutcomeMarks, EachEntryOfABatchShowsItsOwnOutcome) {
  list_devices({kSensor, kUnknown, kSensor, kLight});
  run_batch(kDownload, {0, 1, 2});

  // A device that got an IODD names its version; one the finder had
  // nothing for got none.
  const QString not_found = "Failed: IODD ID not found for Unknown Gadget.";
  const QString installed = "Installed: IODD V1.0.0";
  const QString already = "Already installed: IODD V1.0.0";
  EXPECT_EQ(shown_at(0), (Shown{kSensor, installed, installed, true}));
  EXPECT_EQ(shown_at(1), (Shown{kUnknown, not_found, not_found, true}));
  EXPECT_EQ(shown_at(2), (Shown{kSensor, already, already, true}));
  EXPECT_EQ(shown_at(3), (Shown{kLight, "", "", false})) << "not in the batch";
  EXPECT_EQ(w->list_entries(), (QStringList{kSensor, kUnknown, kSensor, kLight}));

  EXPECT_EQ(icon_at(0), picture(mark_icon(OutcomeMark::Installed, w->listbox->palette().color(QPalette::Highlight))));
  EXPECT_EQ(icon_at(1), picture(mark_icon(OutcomeMark::Failed, w->listbox->palette().color(QPalette::Highlight))));
  EXPECT_EQ(icon_at(2),
            picture(mark_icon(OutcomeMark::AlreadyInstalled, w->listbox->palette().color(QPalette::Highlight))));
  EXPECT_NE(icon_at(0), icon_at(1));
  EXPECT_NE(icon_at(0), icon_at(2));
  EXPECT_NE(icon_at(1), icon_at(2));

  run_batch(kDownload, {0, 3});
  EXPECT_EQ(shown_at(0), (Shown{kSensor, already, already, true}));
  EXPECT_EQ(shown_at(1), (Shown{kUnknown, not_found, not_found, true})) << "an earlier batch's mark stays";
  EXPECT_EQ(shown_at(3), (Shown{kLight, installed, installed, true}));
}

TEST_F(OutcomeMarks, LocalUploadMarksItsFiles) {
  write_file(dir / "iodd_file_good.zip", sim::make_iodd_zip("Good"));
  write_file(dir / "iodd_file_gone.zip", sim::make_iodd_zip("Gone"));
  click("Show Local IODD Files");
  ASSERT_EQ(w->listbox->count(), 2);
  const int gone = w->listbox->item(0)->text() == "iodd_file_gone.zip" ? 0 : 1;
  std::filesystem::remove(dir / "iodd_file_gone.zip");
  run_batch("Upload Selected Local File(s)", {0, 1});

  EXPECT_EQ(shown_at(1 - gone), (Shown{"iodd_file_good.zip", "Installed", "Installed", true}));
  const QString missing = "Failed: The file iodd_file_gone.zip was not found.";
  EXPECT_EQ(shown_at(gone), (Shown{"iodd_file_gone.zip", missing, missing, true}));
  EXPECT_TRUE(w->status_box->toPlainText().contains("The file iodd_file_gone.zip was not found."))
      << "the reason is the file's red line";
}

// A master's refusal is its own text: markup in it is shown as written, not
// rendered, and a very long one is cut (the status log keeps all of it).
struct Refusal {
  const char* name;
  std::string error;  // the master's "error" member
  QString said;       // the mark's words
};

void PrintTo(const Refusal& r, std::ostream* os) {
  *os << r.name;
}

class MasterRefusal : public OutcomeMarks, public ::testing::WithParamInterface<Refusal> {};

TEST_P(MasterRefusal, IsShownAsPlainText) {
  world->orvel45()->script("POST", sim::kOrvel45UploadPath, {sim::orvel45_replies::refused(GetParam().error)});
  list_devices({kSensor});
  run_batch(kDownload, {0});

  const Shown mark = shown_at(0);
  EXPECT_EQ(mark.description, GetParam().said);
  const QString tooltip = w->listbox->item(0)->toolTip();
  const QString displayed =
      Qt::mightBeRichText(tooltip) ? QTextDocumentFragment::fromHtml(tooltip).toPlainText() : tooltip;
  EXPECT_EQ(displayed, GetParam().said);
  EXPECT_TRUE(w->status_box->toPlainText().contains(QString::fromStdString("Error: " + GetParam().error)));
}

INSTANTIATE_TEST_SUITE_P(Replies, MasterRefusal,
                         ::testing::Values(Refusal{"Markup", "<b>Disk</b> full<br>retry & <img src=\"x.png\">",
                                                   "Failed: Error: <b>Disk</b> full<br>retry & <img src=\"x.png\"> "
                                                   "(IODD V1.0.0)"},
                                           Refusal{"Long", std::string(100000, 'x'),
                                                   "Failed: Error: " + QString(kMaxReasonChars - 7, 'x') +
                                                       QChar(0x2026) + " (IODD V1.0.0)"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A list rebuilt while a batch runs holds other entries, even where they
// show the same names in the same rows: the batch marks none of them.
struct Rebuild {
  const char* name;
  std::function<void(IoddGui&)> rebuild;
};

void PrintTo(const Rebuild& r, std::ostream* os) {
  *os << r.name;
}

class RebuildDuringABatch : public OutcomeMarks, public ::testing::WithParamInterface<Rebuild> {};

TEST_P(RebuildDuringABatch, DropsItsMarks) {
  write_file(dir / "iodd_file_x.zip", sim::make_iodd_zip("X"));
  sim::ScriptedReply stall;
  stall.fault = sim::ScriptedReply::Fault::Stall;
  stall.stall = std::chrono::milliseconds(800);
  world->finder()->script_search(kSensor.toStdString(), {stall});
  list_devices({kSensor, kLight});
  select({0, 1});
  click(kDownload);
  ASSERT_TRUE(wait_until([&] { return !world->finder()->searches().empty(); }));

  GetParam().rebuild(*w.gui);
  ASSERT_TRUE(wait_for_completion());
  ASSERT_EQ(world->orvel45_uploads()->uploads().size(), 2u) << "both devices were installed";
  settle();
  ASSERT_GT(w->listbox->count(), 0);
  for (int row = 0; row < w->listbox->count(); ++row) {
    EXPECT_EQ(shown_at(row), (Shown{w->listbox->item(row)->text(), "", "", false})) << row;
  }
}

INSTANTIATE_TEST_SUITE_P(Rebuilds, RebuildDuringABatch,
                         ::testing::Values(Rebuild{"SameNamesAgain",
                                                   [](IoddGui& w) {
                                                     w.reset_device_list();
                                                     w.append_device(kSensor);
                                                     w.append_device(kLight);
                                                   }},
                                           Rebuild{"LocalFiles", [](IoddGui& w) { w.show_local_files(); }}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(OutcomeMarkWords, EveryOutcomeIsOneOfThreeMarks) {
  using tavrin::Outcome;
  EXPECT_EQ(mark_for(Outcome::Installed), OutcomeMark::Installed);
  EXPECT_EQ(mark_for(Outcome::AlreadyInstalled), OutcomeMark::AlreadyInstalled);
  for (Outcome failed :
       {Outcome::NotFound, Outcome::DownloadFailed, Outcome::ArchiveUnusable, Outcome::MasterUnreachable,
        Outcome::PasswordRefused, Outcome::UploadRefused, Outcome::NotConfirmed, Outcome::Failed, Outcome::Fetched}) {
    EXPECT_EQ(mark_for(failed), OutcomeMark::Failed) << tavrin::outcome_name(failed);
  }
  EXPECT_EQ(mark_words(OutcomeMark::Failed, ""), "Failed") << "no dangling colon without a reason";
}

// The IODD's version follows each mark's own words; it comes from a file,
// so it is held to the reason's length, and one the IODD does not state is
// said to be unknown rather than left blank.
TEST(OutcomeMarkWords, NameTheVersionOfTheIoddGiven) {
  const QString long_version(kMaxReasonChars + 50, 'v');
  const struct {
    const char* name;
    OutcomeMark mark;
    QString reason;
    std::optional<QString> version;
    QString said;
  } cases[] = {
      {"installed", OutcomeMark::Installed, "", QString("V1.03"), "Installed: IODD V1.03"},
      {"already there", OutcomeMark::AlreadyInstalled, "", QString("V1.03"), "Already installed: IODD V1.03"},
      {"failed after the download", OutcomeMark::Failed, "Error: busy", QString("V1.03"),
       "Failed: Error: busy (IODD V1.03)"},
      {"failed without a reason", OutcomeMark::Failed, "", QString("V1.03"), "Failed (IODD V1.03)"},
      {"no IODD given", OutcomeMark::Installed, "", std::nullopt, "Installed"},
      {"version not stated", OutcomeMark::Installed, "", QString(""), "Installed: IODD of unknown version"},
      {"version too long", OutcomeMark::Installed, "", long_version,
       "Installed: IODD " + long_version.left(kMaxReasonChars) + QChar(0x2026)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(mark_words(c.mark, c.reason, c.version), c.said) << c.name;
  }
}

}  // namespace
