// The window's two batch buttons end to end: the real jobs on their workers,
// the simulated finder over verified TLS and both master families over
// loopback, and what the user sees of it: warning boxes, the status log and
// the progress panel.

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QRadioButton>
#include <QTextBlock>
#include <QTextDocument>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/status_log.h"
#include "core/startup_settings.h"
#include "gui_support.h"
#include "sim/iodd_archive.h"
#include "sim/orvel45_upload.h"
#include "sim/simulator.h"
#include "support/identity_line.h"
#include "support/temp_dir.h"

using namespace gui_testing;
using nlohmann::json;
using testing_support::ScopedWorkingDirectory;
using testing_support::TempDir;
using testing_support::write_file;

namespace {

// The two masters need different octets; CliWorld's masters use 61 and 62.
constexpr int kOrvel45Octet = 95;
constexpr int kOrvel20Octet = 96;

const std::string kSensor = "PX-310 Pressure Sensor";
const std::string kLight = "TL-40 Tower Light";
// A slash cannot stand in a file name, so this product's archive is stored as "iodd_file_AB
// 5_C.zip" and the upload's success line says "AB 5_C". Neither master has it on a port; the tests
// put it in the list themselves.
const std::string kSlashed = "AB 5/C";
// Not among the finder's products in SetUp, so its search yields no IODD ID.
const std::string kUnknown = "Unknown Gadget";

QColor label_colour(const QLabel* label) {
  return label->palette().color(QPalette::WindowText);
}

// What the panel showed at every moment the window could be caught in
// between two posted changes: each log line appended, each move of the bar,
// each colour change of the label. A change of the bar comes just before its
// label text, so it is recorded as "bar N"; runs of the same entry are kept
// once.
class PanelTrace : public QObject {
 public:
  // Keeps a reference to the window and filters events of its label, so a trace must not be used
  // beyond the window's life. The tests declare it as a local before the click that starts the
  // job; the window is a fixture member and outlives it.
  explicit PanelTrace(IoddGui& w) : w_(w) {
    connect(w.status_box->document(), &QTextDocument::contentsChanged, this,
            [this] { add(w_.progress_label->text()); });
    connect(w.progress_bar, &QProgressBar::valueChanged, this, [this](int v) { add(QStringLiteral("bar %1").arg(v)); });
    w.progress_label->installEventFilter(this);
  }
  QStringList texts;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    // The label's colour has no change signal, so the palette event stands in for one. Returning
    // false lets the label handle the event as usual.
    if (event->type() == QEvent::PaletteChange) add(w_.progress_label->text());
    return false;
  }

 private:
  void add(const QString& entry) {
    // Nothing is recorded while the panel is out of the layout. Only neighbouring repeats are
    // dropped: ten log lines under "Progress: 1/3" give one entry, yet the same text would be
    // recorded again after a "bar 2".
    if (shown(w_.root_layout, w_.progress_frame) && (texts.isEmpty() || texts.last() != entry)) texts << entry;
  }
  IoddGui& w_;
};

json ports(const std::vector<std::string>& names) {
  json list = json::array();
  for (const auto& n : names) list.push_back({{"product_name", n}});
  // An object rather than the bare list, so that SetUp can add the "octet" beside "ports".
  return {{"ports", list}};
}

struct Family {
  const char* name;  // the radio button's text
  const char* code;
};

// Runs the real window against a simulated plant. Members are destroyed in reverse order: the
// simulator first, then the window, then the working directory guard, and last the temporary
// directory they all used. A test fills the list with list_devices, starts a job with click, and
// waits on the log or the label, because the work is done on other threads.
class BatchJobsInTheWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    json config;
    config["cert_dir"] = (dir / "certs").string();
    config["orvel45"] = ports({kSensor, kLight});
    config["orvel45"]["octet"] = kOrvel45Octet;
    config["orvel20"] = ports({kSensor});
    config["orvel20"]["octet"] = kOrvel20Octet;
    config["finder"] = {{"port", 0},
                        {"products",
                         {{{"product_name", kSensor}, {"iodd_id", 1000}},
                          {{"product_name", kLight}, {"iodd_id", 1001}},
                          {{"product_name", kSlashed}, {"iodd_id", 1002}}}}};
    world = std::make_unique<sim::Simulator>(config);
    // The environment belongs to the whole process, so workers started later see this value;
    // TearDown removes it again. It has to be set before the first click starts a job.
    setenv("CURL_CA_BUNDLE", world->ca_file().c_str(), 1);
    tavrin::override_startup_settings({"marbles", world->finder()->base_url()});
    // Must come after the simulator is built, since the address typed into the window is the
    // master's host.
    choose_family("2");
  }
  void TearDown() override { unsetenv("CURL_CA_BUNDLE"); }

  void choose_family(const std::string& code) {
    // "2" stands for ORVEL4/5; any other code picks ORVEL20.
    QRadioButton* radio = code == "2" ? w->orvel45_type_radio : w->orvel20_type_radio;
    QTest::mouseClick(radio, Qt::LeftButton);
    // An ASSERT in a helper leaves only the helper. The calling test goes on with the failure
    // recorded.
    ASSERT_EQ(w->orvel_type.value().toStdString(), code);
    const sim::Server* master = code == "2" ? world->orvel45() : world->orvel20();
    // Typing adds to what is there, so the old address is cleared first. The blanks around the new
    // one must not reach the job: the local upload test expects the log to name the bare host.
    w->ip_entry->clear();
    QTest::keyClicks(w->ip_entry, QString::fromStdString(" " + master->host() + " "));
  }
  // The remote list as discovery would leave it, with these entries selected.
  void list_devices(const std::vector<std::string>& names, const std::vector<int>& selected) {
    w->reset_device_list();
    for (const auto& n : names) w->append_device(QString::fromStdString(n));
    // Brings the action bar in line with the new list before a test looks for one of its buttons.
    w->update_action_buttons();
    select(selected);
  }
  void select(const std::vector<int>& rows) {
    // Replaces the selection instead of adding to it, so select({}) leaves nothing selected. Each
    // row must exist, as item() returns null for one that does not.
    w->listbox->clearSelection();
    for (int row : rows) w->listbox->item(row)->setSelected(true);
  }
  void click(const QString& text) {
    // Looked up by its text on each click, because changing between devices and local files
    // rebuilds the bar and a pointer kept from before could be stale.
    QPushButton* button = action_button(*w.gui, text);
    ASSERT_NE(button, nullptr) << text.toStdString();
    QTest::mouseClick(button, Qt::LeftButton);
  }
  void click_download() { click("Download and Upload IODD for Selected Device(s)"); }

  bool panel_shown() { return shown(w->root_layout, w->progress_frame); }
  QString log() { return w->status_box->toPlainText(); }
  bool wait_for_log(const QString& text, int timeout_ms = 20000) {
    // Searches the whole log, so a line left by an earlier job satisfies it at once.
    return wait_until([&] { return log().contains(text); }, timeout_ms);
  }
  bool wait_for_label(const QString& text, int timeout_ms = 20000) {
    // Compares the entire text. The label keeps "Completed" after the panel is hidden, so a test
    // that starts a second job should first wait for something only that job can show.
    return wait_until([&] { return w->progress_label->text() == text; }, timeout_ms);
  }
  // The log's lines, each with the colour it was written in ("" for the
  // default colour of "info", "green" and "red" for the log's success and
  // error colours).
  QStringList coloured_lines() {
    QStringList out;
    for (QTextBlock b = w->status_box->document()->begin(); b.isValid(); b = b.next()) {
      // An empty block has no fragment whose format could be read.
      if (b.text().isEmpty()) continue;
      // The first fragment speaks for the whole line; a colour change further along is not
      // noticed.
      const QTextCharFormat format = b.begin().fragment().charFormat();
      QString colour = format.hasProperty(QTextFormat::ForegroundBrush) ? format.foreground().color().name() : "";
      // Colours are compared by name, such as "#rrggbb", with those the log itself reports, so the
      // expectations hold whatever theme is in use. A colour that is neither of the two stays in
      // front of the line as its hex name.
      if (colour == w->status_box->success_colour().name()) colour = "green";
      if (colour == w->status_box->error_colour().name()) colour = "red";
      out << (colour.isEmpty() ? b.text() : colour + " " + b.text());
    }
    return out;
  }
  // True when `wanted` occurs in `lines` in this order (other lines between).
  static bool in_order(const QStringList& lines, const QStringList& wanted) {
    qsizetype at = 0;
    for (const QString& line : wanted) {
      // Whole lines are compared, not parts of them.
      at = lines.indexOf(line, at);
      if (at < 0) return false;
      // Steps past the match, so a line wanted twice must occur twice. With lines a, b, a, the
      // wanted a, a matches at 0 and 2, while b, b matches at 1 and then fails.
      ++at;
    }
    return true;
  }

  // The order matters: the window is created with the temporary directory already current, and is
  // destroyed before that directory is left and removed.
  TempDir dir;
  ScopedWorkingDirectory cwd{dir.path()};
  Window w;
  std::unique_ptr<sim::Simulator> world;
};

const QString kRed = "red";
const QString kGreen = "green";

// --- Nothing selected --------------------------------------------------------

struct EmptyCase {
  const char* name;
  bool local;
  const char* button;
  const char* text;
};

class EmptySelection : public BatchJobsInTheWindow, public ::testing::WithParamInterface<EmptyCase> {};

TEST_P(EmptySelection, OnlyWarns) {
  list_devices({kSensor}, {});
  if (GetParam().local) {
    // Written before the click, so that the listing finds it. Its content is no real archive,
    // which does not matter, since nothing is selected and no upload starts.
    write_file(dir / "iodd_file_a.zip", "zip");
    click("Show Local IODD Files");
    ASSERT_EQ(w->mode, "local");
  }
  // Taken after the switch to local files, so that lines logged by the switch do not count.
  const QString before = log();
  click(GetParam().button);
  ASSERT_TRUE(wait_until([&] { return !w.dialogs->boxes.empty(); }));
  // Gives a job started by mistake time to show itself; without the wait the checks below could
  // pass too early.
  settle(300);
  EXPECT_EQ(w.dialogs->boxes, (std::vector<RecordedBox>{{"warning", "Warning", GetParam().text}}));
  EXPECT_FALSE(panel_shown());
  // The text from before any job: a batch would have reset it to its own count.
  EXPECT_EQ(w->progress_label->text(), "Progress: 0/0");
  EXPECT_EQ(log(), before);
  EXPECT_TRUE(world->finder()->searches().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Buttons, EmptySelection,
    ::testing::Values(EmptyCase{"Download", false, "Download and Upload IODD for Selected Device(s)",
                                "Please select at least one device from the list."},
                      EmptyCase{"Local", true, "Upload Selected Local File(s)", "Please select at least one file."}),
    [](const auto& info) { return std::string(info.param.name); });

// --- A three-device download batch -------------------------------------------

class ThreeDevices : public BatchJobsInTheWindow, public ::testing::WithParamInterface<Family> {};

// A device without an IODD ID still counts as handled. The bar therefore reaches 3 of 3 and the
// label ends green, though only two archives were uploaded; the failure shows only as a red line
// in the log.
TEST_P(ThreeDevices, SecondNotFoundCountsToCompletedThenHides) {
  const Family family = GetParam();
  choose_family(family.code);
  list_devices({kSensor, kUnknown, kSlashed}, {0, 1, 2});
  // Created before the click, so that "Progress: 0/3" is caught.
  PanelTrace label(*w.gui);

  click_download();
  ASSERT_TRUE(wait_for_label("Completed"));

  // For each device the bar moves first and the text follows, hence "bar 1" before "Progress:
  // 1/3". After the third, "Completed" takes the place of a "Progress: 3/3".
  EXPECT_EQ(label.texts,
            (QStringList{"Progress: 0/3", "bar 1", "Progress: 1/3", "bar 2", "Progress: 2/3", "bar 3", "Completed"}))
      << label.texts.join(" | ").toStdString();
  EXPECT_EQ(label_colour(w->progress_label), w->progress_colour("green"));
  EXPECT_EQ(w->progress_bar->maximum(), 3);
  EXPECT_EQ(w->progress_bar->value(), 3);
  EXPECT_TRUE(panel_shown());
  EXPECT_EQ(stack_of(w->root_layout).last(), w->progress_frame) << "the panel shows below the status log";

  const QString uploading = QStringLiteral("Uploading IODD file for %1 to %2...");
  const QStringList lines = coloured_lines();
  // Checks the order only, because other lines may stand between these, such as the one that
  // identifies each IODD.
  EXPECT_TRUE(in_order(lines,
                       {
                           "Fetching IODD file for device: PX-310 Pressure Sensor",
                           kGreen + " IODD file downloaded successfully for PX-310 Pressure Sensor.",
                           uploading.arg("PX-310 Pressure Sensor", family.name),
                           "Fetching IODD file for device: Unknown Gadget",
                           kRed + " IODD ID not found for Unknown Gadget.",
                           "Fetching IODD file for device: AB 5/C",
                           kGreen + " IODD file downloaded successfully for AB 5/C.",
                           uploading.arg("AB 5/C", family.name),
                       }))
      << lines.join('\n').toStdString();
  EXPECT_FALSE(log().contains("Uploading IODD file for Unknown Gadget"));

  if (std::string(family.code) == "2") {
    ASSERT_EQ(world->orvel45_uploads()->uploads().size(), 2u);
    EXPECT_TRUE(lines.contains(kGreen + " IODD file uploaded successfully for device AB 5_C"));
    // The master of the family not chosen must see no request at all, not merely no upload.
    EXPECT_TRUE(world->orvel20()->requests().empty());
  } else {
    const auto uploads = world->orvel20_uploads()->uploads();
    ASSERT_EQ(uploads.size(), 2u);
    EXPECT_TRUE(uploads[0].complete && uploads[1].complete);
    EXPECT_TRUE(world->orvel45()->requests().empty());
  }
  EXPECT_TRUE(std::filesystem::exists(dir / "iodd_file_AB 5_C.zip"));

  // The label can read "Completed" while Cancel is still showing. Waiting for the button to go
  // makes sure the run is over before the clock is moved; 1999 ms then leave the panel up and 1 ms
  // more hides it.
  ASSERT_TRUE(wait_until([&] { return !w->cancel_btn->isVisible(); }));
  w.advance(1999);
  EXPECT_TRUE(panel_shown()) << "not before 2000 ms";
  w.advance(1);
  EXPECT_FALSE(panel_shown());
  EXPECT_EQ(w->progress_label->text(), "Completed") << "hiding keeps the label";
}

INSTANTIATE_TEST_SUITE_P(Families, ThreeDevices, ::testing::Values(Family{"ORVEL4/5", "2"}, Family{"ORVEL20", "1"}),
                         [](const auto& info) { return std::string(info.param.code) == "2" ? "Orvel45" : "Orvel20"; });

// --- A device that fails in an unexpected way ------------------------------------

TEST_F(BatchJobsInTheWindow, SearchReplyWithoutContentCostsThatDeviceOnly) {
  // The reply is valid JSON with status 200 but has no "content", so it fails while being read and
  // not as a product that was not found. The log says "Error processing" instead of "IODD ID not
  // found".
  world->finder()->script_search(kLight, {sim::ScriptedReply{200, R"({"totalElements":0})", "application/json", {}}});
  list_devices({kSensor, kLight, kSlashed}, {0, 1, 2});
  PanelTrace label(*w.gui);

  click_download();
  ASSERT_TRUE(wait_for_label("Completed"));

  EXPECT_EQ(label.texts,
            (QStringList{"Progress: 0/3", "bar 1", "Progress: 1/3", "bar 2", "Progress: 2/3", "bar 3", "Completed"}))
      << label.texts.join(" | ").toStdString();
  EXPECT_EQ(label_colour(w->progress_label), w->progress_colour("green"));
  // Three searches show that the error on the second device did not end the batch.
  EXPECT_EQ(world->finder()->searches().size(), 3u) << "the third device is handled";
  EXPECT_TRUE(log().contains("Fetching IODD file for device: TL-40 Tower Light"));
  const QStringList lines = coloured_lines();
  // Only the start of the line is fixed; the rest is the error's own text.
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const QString& line) {
    return line.startsWith(kRed + " Error processing IODD file for TL-40 Tower Light: ");
  })) << lines.join('\n').toStdString();
  EXPECT_TRUE(log().contains("IODD file uploaded successfully for device AB 5_C"));
  EXPECT_EQ(w->listbox->selectedItems().size(), 3) << "the list and its selection are untouched";
}

// --- Local archives ------------------------------------------------------------

TEST_F(BatchJobsInTheWindow, LocalUploadOfABareNameAndAFullPath) {
  const std::string archive = sim::make_iodd_zip(kLight);
  write_file(dir / "iodd_file_TL-40.zip", archive);
  // In a subdirectory, so the local listing does not show it; it enters the list through the file
  // dialog, and with its full path.
  write_file(dir / "picked" / "Tower Light.v2.zip", archive);
  const QString full_path = QString::fromStdString((dir / "picked" / "Tower Light.v2.zip").string());
  list_devices({kSensor}, {});
  click("Show Local IODD Files");
  // The dialog's answer has to be queued before the click that opens it.
  w.dialogs->answers.push_back({full_path});
  click("Browse and Load Files");
  ASSERT_EQ(w->list_entries(), (QStringList{"iodd_file_TL-40.zip", full_path}));
  w->listbox->selectAll();
  // Lines up to here come from setting up the list. Cutting them off lets the comparison below
  // demand the exact lines of the upload, with none in between.
  const qsizetype before = coloured_lines().size();

  click("Upload Selected Local File(s)");
  ASSERT_TRUE(wait_for_label("Completed"));

  // The device is named after the file without its directory and last extension: "Tower
  // Light.v2.zip" becomes "Tower Light.v2". The identity line names the file as listed, but the
  // IODD data comes from the archive, which is the same in both files.
  const QStringList expected = {
      QString::fromStdString("Installing on the ORVEL4/5 master at " + world->orvel45()->host() + "."),
      "Starting local IODD upload...",
      "Uploading local file: iodd_file_TL-40.zip",
      QString::fromStdString(testing_support::sim_identity_line("iodd_file_TL-40.zip", kLight)),
      "Uploading iodd_file_TL-40.zip to ORVEL4/5...",
      kGreen + " IODD file uploaded successfully for device iodd_file_TL-40",
      "Uploading local file: " + full_path,
      QString::fromStdString(testing_support::sim_identity_line(full_path.toStdString(), kLight)),
      "Uploading " + full_path + " to ORVEL4/5...",
      kGreen + " IODD file uploaded successfully for device Tower Light.v2",
      kGreen + " Local IODD upload process completed.",
  };
  EXPECT_EQ(coloured_lines().mid(before), expected);
  const auto uploads = world->orvel45_uploads()->uploads();
  ASSERT_EQ(uploads.size(), 2u);
  EXPECT_EQ(w->progress_bar->value(), 2);
  EXPECT_EQ(w->progress_bar->maximum(), 2);
}

// The file system hands out bytes, not text: a name that is not UTF-8 shows
// with a replacement character, and its upload still opens that very file.
TEST_F(BatchJobsInTheWindow, LocalArchiveWhoseNameIsNotUtf8IsUploadedFromItsOwnBytes) {
  const std::string archive = sim::make_iodd_zip(kLight);
  // The byte 0xFF occurs in no valid UTF-8 text. The escape ends at the underscore, which is not a
  // hex digit.
  const std::string name = "iodd_\xFF_light.zip";
  write_file(dir / name, archive);
  list_devices({kSensor}, {});
  click("Show Local IODD Files");
  const QString shown = QStringLiteral("iodd_\uFFFD_light.zip");
  ASSERT_EQ(w->list_entries(), QStringList{shown});
  w->listbox->selectAll();

  click("Upload Selected Local File(s)");
  ASSERT_TRUE(wait_for_label("Completed"));

  const auto uploads = world->orvel45_uploads()->uploads();
  ASSERT_EQ(uploads.size(), 1u) << log().toStdString();
  EXPECT_EQ(uploads[0].problem, "");
  ASSERT_EQ(uploads[0].parts.size(), 4u);
  // Compared with the raw bytes, not the shown name: a path rebuilt from the list's text would
  // hold U+FFFD and name a file that does not exist.
  EXPECT_EQ(uploads[0].parts[3].file_name, name) << "the master names the IODD after the real file";
  EXPECT_EQ(uploads[0].parts[3].data, archive);
  EXPECT_TRUE(log().contains("Uploading local file: " + shown));
  EXPECT_TRUE(log().contains(QStringLiteral("IODD file uploaded successfully for device iodd_\uFFFD_light")));
  EXPECT_FALSE(log().contains("was not found"));
}

// --- Jobs and the window changing under them -------------------------------------

// Holds the search for this product until the test has acted.
void stall_search(sim::Simulator& world, const std::string& product, int ms) {
  // Only delays the search: the tests that use it still expect the product's upload afterwards.
  // The hold must outlast what the test does meanwhile, yet stay below the search's own stall
  // limit.
  sim::ScriptedReply stall;
  stall.fault = sim::ScriptedReply::Fault::Stall;
  stall.stall = std::chrono::milliseconds(ms);
  world.finder()->script_search(product, {stall});
}

TEST_F(BatchJobsInTheWindow, SwitchingTheFamilyAndTheSelectionMidJobChangesNothingForIt) {
  stall_search(*world, kSensor, 600);
  list_devices({kSensor, kLight}, {0, 1});
  click_download();
  // This line proves the job has started and taken its devices, family and address. Changing the
  // window earlier could change the job itself.
  ASSERT_TRUE(wait_for_log("Fetching IODD file for device: PX-310 Pressure Sensor"));

  // Changes both the family and the address entry, so a job that read either one late would turn
  // to the ORVEL20 master.
  choose_family("1");
  select({});
  w->append_device("Late Arrival");

  ASSERT_TRUE(wait_for_label("Completed"));
  // Both uploads count, the second above all: that device was handled after the window had
  // changed.
  EXPECT_EQ(world->orvel45_uploads()->uploads().size(), 2u);
  EXPECT_TRUE(world->orvel20()->requests().empty());
  EXPECT_TRUE(log().contains("Uploading IODD file for TL-40 Tower Light to ORVEL4/5..."));
  EXPECT_FALSE(log().contains("to ORVEL20"));
  EXPECT_FALSE(log().contains("Late Arrival"));
}

// Cancel pressed while the master holds back its verdict on the second of
// three devices: the run ends long before the hold would, the first device
// keeps its mark, the second is left unmarked with the red line saying its
// state is unknown, and the third is never started (its archive may have
// been fetched ahead, but is discarded unstored).
TEST_F(BatchJobsInTheWindow, CancelCutsTheUploadInFlightAndNoLaterDeviceIsStarted) {
  sim::ScriptedReply stall;
  stall.fault = sim::ScriptedReply::Fault::Stall;
  stall.stall = std::chrono::seconds(90);
  // Replies are used up in order: the first upload is accepted, the second is held.
  world->orvel45()->script("POST", sim::kOrvel45UploadPath, {sim::orvel45_replies::installed(), stall});
  list_devices({kSensor, kLight, kSlashed}, {0, 1, 2});
  click_download();
  // The second upload held by the master. The first one also shows no reply
  // while it is being answered, so only the second request says the stall
  // has been reached.
  ASSERT_TRUE(wait_until(
      [&] {
        const auto uploads = world->orvel45()->requests_to(sim::kOrvel45UploadPath);
        // A status of 0 means that no reply has been sent yet.
        return uploads.size() == 2 && uploads[1].status == 0;
      },
      20000))
      << log().toStdString();
  ASSERT_TRUE(w->cancel_btn->isVisible());

  QTest::mouseClick(w->cancel_btn, Qt::LeftButton);
  // Far inside the 90 s hold: only the stop can end the run this soon.
  ASSERT_TRUE(wait_for_label("Cancelled", 20000)) << log().toStdString();

  // An entry without an icon counts as unmarked, whatever its tooltip says.
  auto mark = [&](int row) {
    const QListWidgetItem* entry = w->listbox->item(row);
    return entry->icon().isNull() ? QString() : entry->toolTip();
  };
  EXPECT_EQ(mark(0), "Installed: IODD V1.0.0");
  EXPECT_EQ(mark(1), "") << "its state on the master is unknown";
  EXPECT_EQ(mark(2), "") << "never started";
  // The upload that was cut off does not count as done, so the bar stays at 1 of 3, matching the
  // last log line.
  EXPECT_EQ(w->progress_bar->value(), 1);
  EXPECT_EQ(label_colour(w->progress_label), w->progress_colour("red"));

  const QStringList lines = coloured_lines();
  ASSERT_GE(lines.size(), 2);
  EXPECT_EQ(lines.mid(lines.size() - 2),
            (QStringList{kRed + " The upload of TL-40 Tower Light was cut off: the master's state for TL-40 Tower "
                                "Light is unknown.",
                         kRed + " The batch was cancelled after 1 of 3 devices."}))
      << lines.join('\n').toStdString();
  EXPECT_FALSE(log().contains("AB 5/C")) << "no line about a device never reached";
  // Two or three searches are both right, depending on whether the third device was looked up
  // ahead before the cancel arrived.
  EXPECT_LE(world->finder()->searches().size(), 3u) << "at most the one device ahead was looked up";
  EXPECT_FALSE(std::filesystem::exists(dir / "iodd_file_AB 5_C.zip")) << "the archive fetched ahead was discarded";
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    // A name with a leading dot would be a partly written or not yet renamed file left by the run.
    EXPECT_NE(entry.path().filename().string().front(), '.') << "left behind: " << entry.path();
  }
  EXPECT_EQ(world->orvel45()->requests_to(sim::kOrvel45UploadPath).size(), 2u)
      << "nothing of the third device reached the master";

  ASSERT_TRUE(wait_until([&] { return !w->cancel_btn->isVisible(); }));
  w.advance(2000);
  EXPECT_FALSE(panel_shown());
  EXPECT_EQ(w->progress_label->text(), "Cancelled");
}

TEST_F(BatchJobsInTheWindow, TwoJobsAtOnceBothFinish) {
  // Keeps the first job busy, so that the second one starts beside it rather than after it.
  stall_search(*world, kSensor, 400);
  list_devices({kSensor, kLight, kSlashed}, {0});
  click_download();
  // The first job keeps the device it was started with; this selection belongs to the second job
  // only.
  select({1, 2});
  click_download();

  const QStringList uploaded = {"IODD file uploaded successfully for device PX-310 Pressure Sensor",
                                "IODD file uploaded successfully for device TL-40 Tower Light",
                                "IODD file uploaded successfully for device AB 5_C"};
  // Waits for the three uploads first. Both jobs write to the same label, so "Completed" alone
  // could come from one job while the other is still working.
  ASSERT_TRUE(wait_until(
      [&] {
        return std::all_of(uploaded.begin(), uploaded.end(), [&](const QString& line) { return log().contains(line); });
      },
      20000))
      << log().toStdString();
  ASSERT_TRUE(wait_for_label("Completed"));
  EXPECT_EQ(world->orvel45_uploads()->uploads().size(), 3u);
  ASSERT_TRUE(wait_until([&] { return !w->cancel_btn->isVisible(); }));
  w.advance(2000);
  EXPECT_FALSE(panel_shown());
}

// Two batches at once, the later one done first: its hide must not take
// the panel, and the Cancel in it, from the batch still running.
TEST_F(BatchJobsInTheWindow, ThePanelStaysWhileAnotherBatchRuns) {
  stall_search(*world, kLight, 4500);  // within the search's 5 s stall limit
  list_devices({kSensor, kLight}, {1});
  click_download();
  select({0});
  click_download();
  // The one upload is the sensor's: the light, started first, is still held in its search.
  ASSERT_TRUE(wait_until([&] { return world->orvel45_uploads()->uploads().size() == 1; }, 20000))
      << log().toStdString();
  ASSERT_TRUE(wait_for_label("Completed"));
  // Reaches the moment at which the finished batch would hide the panel.
  w.advance(2000);
  // Guards the next two checks: had the held batch already ended, a visible panel would prove
  // nothing.
  ASSERT_EQ(world->orvel45_uploads()->uploads().size(), 1u) << "the held batch still runs";
  EXPECT_TRUE(panel_shown());
  EXPECT_TRUE(w->cancel_btn->isVisible());

  // Once the held batch is done as well, the usual 2000 ms apply and the panel goes.
  ASSERT_TRUE(wait_until([&] { return world->orvel45_uploads()->uploads().size() == 2; }, 20000));
  ASSERT_TRUE(wait_until([&] { return !w->cancel_btn->isVisible(); }));
  w.advance(2000);
  EXPECT_FALSE(panel_shown());
}

TEST_F(BatchJobsInTheWindow, AJobStartedBeforeAnEarlierHideKeepsItsPanel) {
  list_devices({kSensor, kLight}, {0});
  click_download();
  ASSERT_TRUE(wait_for_label("Completed"));
  // Half of the first job's 2000 ms. The 1500 ms further down bring the total to 2500, past the
  // point where its hide was due.
  w.advance(1000);

  // The second job is still searching when the first completion's hide is due.
  stall_search(*world, kLight, 3500);
  select({1});
  click_download();
  // The label still reads "Completed" from the first job. Waiting for the new count shows that the
  // second job has taken over the panel; only after that does a wait for "Completed" mean the
  // second job.
  ASSERT_TRUE(wait_for_label("Progress: 0/1"));
  w.advance(1500);
  EXPECT_LT(world->orvel45_uploads()->uploads().size(), 2u) << "the second job must still be running here";
  EXPECT_TRUE(panel_shown());
  // The old hide must leave the text alone too, not just the panel.
  EXPECT_EQ(w->progress_label->text(), "Progress: 0/1");

  ASSERT_TRUE(wait_for_label("Completed"));
  ASSERT_TRUE(wait_until([&] { return !w->cancel_btn->isVisible(); }));
  w.advance(2000);
  EXPECT_FALSE(panel_shown());
}

}  // namespace
