// "Get Devices" end to end: the window's settings go to a worker, the worker
// asks a simulated master over loopback, and what it found lands in the
// list, the log, the error boxes and the action bar, in order.

#include <QGroupBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>

#include <gtest/gtest.h>

#include "app/status_log.h"
#include "core/startup_settings.h"
#include "gui_support.h"
#include "sim/digest_guard.h"
#include "sim/discovery_documents.h"
#include "sim/server.h"
#include "support/temp_dir.h"

using namespace gui_testing;
using testing_support::ScopedWorkingDirectory;
using testing_support::TempDir;
using testing_support::write_file;

namespace {

// Drives a real window with mouse and key events against an HTTP server that each test fills with
// ports, a password guard or scripted replies. The fixture starts that server and writes its host
// into the address field, and a click on a button starts the run. Results arrive through the event
// loop, so a test first waits for a log line or a box, usually lets posted changes settle, and
// only then reads the list, mode, title and buttons. Delayed replies hold one run open while the
// test changes the settings, switches lists or starts another run.
constexpr int kOctet = 61;

sim::SimulatedPort device(const std::string& name) {
  sim::SimulatedPort port;
  port.product_name = name;
  return port;
}

sim::MasterPorts ports_of(std::vector<sim::SimulatedPort> ports) {
  sim::MasterPorts master;
  master.ports = std::move(ports);
  return master;
}

class GetDevices : public ::testing::Test {
 protected:
  // Without a guard the first request is answered outright; with one, the server challenges the
  // client for a digest. The setup lambda captures `live` and `guard` by reference, so it must run
  // before this method returns.
  void start_orvel45(sim::MasterPorts ports, std::shared_ptr<sim::DigestGuard> guard = nullptr) {
    auto live = std::make_shared<sim::LivePorts>(std::move(ports));
    master = sim::start_on_free_loopback(
        kOctet, [&](sim::Server& server) { sim::add_orvel45_status_endpoint(server, live, guard); });
    // The host is known only once the server has started, so the address field is filled last. A
    // test that wants another spelling of the address overwrites it afterwards.
    w->ip_address.set(QString::fromStdString(master->host()));
  }
  void start_orvel20(sim::MasterPorts ports, std::shared_ptr<sim::DigestGuard> guard) {
    auto live = std::make_shared<sim::LivePorts>(std::move(ports));
    master = sim::start_on_free_loopback(
        kOctet, [&](sim::Server& server) { sim::add_orvel20_info_endpoint(server, live, guard); });
    w->ip_address.set(QString::fromStdString(master->host()));
  }
  // A fatal assertion in a helper leaves only the helper. With a null button, which action_button
  // returns for a label not on the bar, the test records a failure and carries on without the
  // click.
  void click(QAbstractButton* button) {
    ASSERT_NE(button, nullptr);
    QTest::mouseClick(button, Qt::LeftButton);
  }
  // Waits for a line of the log that ends a run.
  bool wait_for_log(const QString& text) {
    // This matches anywhere in the whole log, so a line left by an earlier run satisfies it at
    // once. Tests with two successful runs count occurrences instead.
    return wait_until([&] { return w->status_box->toPlainText().contains(text); });
  }
  QString log() { return w->status_box->toPlainText(); }
  // Needs a started master, since it dereferences the pointer to get the host.
  QString connecting() { return QStringLiteral("Connecting to device at %1\n").arg(master->host().c_str()); }
  QStringList buttons() { return widget_texts(w->action_buttons()); }

  // Declaration order matters. The working directory is switched before the window is built, and
  // destruction runs backwards: the server goes first, then the window, then the old working
  // directory returns, and the temporary directory goes last.
  TempDir dir;
  ScopedWorkingDirectory cwd{dir.path()};
  Window w;
  std::unique_ptr<sim::Server> master;
};

TEST_F(GetDevices, Orvel45NamesFillTheListAndTheRunEndsInRemoteMode) {
  start_orvel45(ports_of({device("Sensor A"), device("Valve B"), device("Sensor A")}));
  // Blanks before and a tab after the address must not reach the request or the log:
  // `connecting()` below expects the bare host.
  w->ip_address.set(QString::fromStdString("  " + master->host() + "\t"));
  write_file(dir / "iodd_file_x.zip", "zip");
  click(action_button(*w.gui, "Show Local IODD Files"));  // start from the local list: Mixed, then Remote
  // Gives the run a selection to lose, so the empty selection checked below means something.
  w->listbox->selectAll();

  click(w->get_devices_btn);
  ASSERT_TRUE(wait_for_log("Devices retrieved successfully."));
  settle();
  // Names stay in port order and a repeated name is kept: three ports give three rows.
  EXPECT_EQ(w->list_entries(), (QStringList{"Sensor A", "Valve B", "Sensor A"}));
  EXPECT_TRUE(w->listbox->selectedItems().isEmpty());
  EXPECT_EQ(w->mode, "remote");
  EXPECT_EQ(w->list_frame->title(), "Valid Device Names");
  EXPECT_EQ(buttons(), remote_buttons());
  EXPECT_EQ(log(), "Local IODD files loaded.\n" + connecting() + "Devices retrieved successfully.\n");
  EXPECT_TRUE(w.dialogs->boxes.empty());
  ASSERT_EQ(master->requests().size(), 1u);
  EXPECT_EQ(master->requests()[0].path, sim::kOrvel45StatusPath);
}

TEST_F(GetDevices, Orvel45UnauthorisedWithoutAnAnswerAsksForThePassword) {
  start_orvel45(ports_of({device("Sensor A")}), sim::make_discovery_guard("pw45"));
  click(w->get_devices_btn);
  ASSERT_TRUE(wait_until([&] { return !w.dialogs->boxes.empty(); }));
  settle();
  EXPECT_EQ(
      w.dialogs->boxes,
      (std::vector<RecordedBox>{
          {"error", "Error", "Unauthorized access. Please indicate if an admin password is applied and provide it."}}));
  EXPECT_EQ(master->requests().size(), 1u) << "no second request";
  EXPECT_EQ(w->listbox->count(), 0);
  EXPECT_EQ(log(), connecting());
}

TEST_F(GetDevices, Orvel45PasswordTypedInTheWindowAnswersTheChallenge) {
  start_orvel45(ports_of({device("Sensor A")}), sim::make_discovery_guard("pw45"));
  click(w->orvel45_radio_yes);
  // The guard knows "pw45" without blanks, so the digest verdict can be "ok" only if the typed
  // blanks are dropped before the answer is computed.
  QTest::keyClicks(w->orvel45_password_entry, " pw45 ");
  click(w->get_devices_btn);
  ASSERT_TRUE(wait_for_log("Devices retrieved successfully with admin credentials."));
  settle();
  EXPECT_EQ(w->list_entries(), QStringList{"Sensor A"});
  const std::vector<sim::RecordedRequest> requests = master->requests();
  // The first request draws the challenge and the second carries the digest answer. The size is
  // asserted first because the next lines index element 1.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].digest_verdict, "ok");
  EXPECT_EQ(requests[1].digest_fields.at("username"), "Admin");
}

TEST_F(GetDevices, Orvel20UsesTheDefaultPasswordUnlessTheUserTypedAnother) {
  // Taking the password from the startup settings keeps this test valid when the default changes.
  const std::string default_password = tavrin::startup_settings().default_password;
  start_orvel20(ports_of({device("Drive C")}), sim::make_discovery_guard(default_password));
  click(w->orvel20_type_radio);
  click(w->get_devices_btn);
  ASSERT_TRUE(wait_for_log("Devices retrieved successfully with admin credentials."));
  settle();
  EXPECT_EQ(w->list_entries(), QStringList{"Drive C"});
  EXPECT_TRUE(w.dialogs->boxes.empty());

  // A typed password that the master does not accept.
  click(w->default_radio_no);
  QTest::keyClicks(w->custom_password_entry, "wrong");
  click(w->get_devices_btn);
  // No box existed before this click, as checked above, so the first one seen belongs to the
  // second run.
  ASSERT_TRUE(wait_until([&] { return !w.dialogs->boxes.empty(); }));
  settle();
  EXPECT_EQ(w.dialogs->boxes,
            (std::vector<RecordedBox>{{"error", "Error", "Unauthorized access. Incorrect password for ORVEL20."}}));
  // "Drive C" from the first run is gone: a failed run leaves the list empty rather than showing
  // the previous result.
  EXPECT_EQ(w->listbox->count(), 0);
  EXPECT_EQ(buttons(), remote_buttons());
}

TEST_F(GetDevices, StatusCodeBoxRebuildsTheBar) {
  start_orvel45(ports_of({device("Sensor A")}));
  sim::ScriptedReply not_found;
  not_found.status = 404;
  // The scripted 404 is served in place of the endpoint's normal answer, which would have listed
  // "Sensor A".
  master->script("GET", sim::kOrvel45StatusPath, {not_found});
  // Starting from the local buttons makes the later change to the remote ones visible proof of a
  // rebuild.
  click(action_button(*w.gui, "Show Local IODD Files"));
  click(w->get_devices_btn);
  ASSERT_TRUE(wait_until([&] { return !w.dialogs->boxes.empty(); }));
  // The box and the rebuild are waited for separately, because seeing the box does not mean the
  // bar has already changed.
  ASSERT_TRUE(wait_until([&] { return buttons() == remote_buttons(); }));
  EXPECT_EQ(w.dialogs->boxes,
            (std::vector<RecordedBox>{{"error", "Error", "Failed to retrieve data. Status code: 404"}}));
}

TEST_F(GetDevices, UnreachableMasterLeavesTheLocalButtons) {
  click(action_button(*w.gui, "Show Local IODD Files"));
  // start_on_free_loopback never picks 127.<octet>.0.x: nothing listens here.
  w->ip_address.set("127.61.0.1");
  click(w->get_devices_btn);
  ASSERT_TRUE(wait_until([&] { return !w.dialogs->boxes.empty(); }));
  settle();
  ASSERT_EQ(w.dialogs->boxes.size(), 1u);
  EXPECT_EQ(w.dialogs->boxes[0].title, "Error");
  // Only the prefix is compared, since the rest of the message comes from the failed connection.
  EXPECT_TRUE(w.dialogs->boxes[0].text.startsWith("Connection error: ")) << w.dialogs->boxes[0].text.toStdString();
  EXPECT_EQ(log(), "No local IODD files found in the current directory.\nConnecting to device at 127.61.0.1\n");
  EXPECT_EQ(buttons(), local_buttons());
  EXPECT_EQ(w->mode, "remote");
}

TEST_F(GetDevices, UnreadableDocumentIsOneLineAndLeavesTheButtons) {
  sim::MasterPorts broken;
  broken.raw_body = "{\"iolink\": ";
  start_orvel45(broken);
  click(action_button(*w.gui, "Show Local IODD Files"));
  click(w->get_devices_btn);
  ASSERT_TRUE(wait_for_log("Cannot read the device list"));
  settle(300);
  EXPECT_TRUE(w.dialogs->boxes.empty());
  EXPECT_EQ(
      log(),
      "No local IODD files found in the current directory.\n" + connecting() +
          QStringLiteral("Cannot read the device list from %1: the reply is not JSON\n").arg(master->host().c_str()));
  EXPECT_EQ(buttons(), local_buttons()) << "no rebuild after a document that gives no names";
}

TEST_F(GetDevices, SwitchingToTheLocalListDuringARunAppendsItsNamesThere) {
  start_orvel45(ports_of({device("Sensor A")}));
  sim::ScriptedReply slow;
  // The scripted document has one port more than the live one, so "Valve B" in the list shows
  // which reply was used.
  slow.body = sim::orvel45_status_document(ports_of({device("Sensor A"), device("Valve B")})).dump();
  // The 400 ms delay holds the run open long enough for the click on the local list to fall inside
  // it.
  slow.delay = std::chrono::milliseconds(400);
  master->script("GET", sim::kOrvel45StatusPath, {slow});
  write_file(dir / "iodd_file_x.zip", "zip");

  click(w->get_devices_btn);
  // The connecting line shows that the run has begun. Switching earlier would test a different
  // order.
  ASSERT_TRUE(wait_for_log("Connecting to device at"));
  click(action_button(*w.gui, "Show Local IODD Files"));
  ASSERT_TRUE(wait_for_log("Devices retrieved successfully."));
  settle();
  // The run does not clear the list again when its answer arrives, so its names follow the local
  // file.
  EXPECT_EQ(w->list_entries(), (QStringList{"iodd_file_x.zip", "Sensor A", "Valve B"}));
  EXPECT_EQ(w->mode, "local");
  EXPECT_EQ(w->list_frame->title(), "Local IODD Files");
  EXPECT_EQ(buttons(), local_buttons()) << "the run's rebuild follows the mode current then";
}

// --- One listing on screen ------------------------------------------------------

// The first run lists two old names, the second one new name; whichever
// answers last, the list holds the newer run's name alone.
struct SupersedeCase {
  // Becomes the suffix of the test's name, so it must be unique and hold only letters and digits.
  const char* name;
  bool back_to_devices;  // the second run comes from "Back to Devices" rather than "Get Devices"
  int first_delay_ms;
  int second_delay_ms;
};

// GetDevices already derives from ::testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class ANewerListing : public GetDevices, public ::testing::WithParamInterface<SupersedeCase> {
 protected:
  static sim::ScriptedReply listing(std::vector<sim::SimulatedPort> ports, int delay_ms) {
    sim::ScriptedReply reply;
    reply.body = sim::orvel45_status_document(ports_of(std::move(ports))).dump();
    reply.delay = std::chrono::milliseconds(delay_ms);
    return reply;
  }
};

TEST_P(ANewerListing, TakesTheListOverFromAnEarlierRun) {
  const SupersedeCase c = GetParam();
  start_orvel45(ports_of({}));
  master->script(
      "GET", sim::kOrvel45StatusPath,
      {listing({device("Old A"), device("Old B")}, c.first_delay_ms), listing({device("New C")}, c.second_delay_ms)});
  if (c.back_to_devices) {
    click(action_button(*w.gui, "Show Local IODD Files"));
    ASSERT_EQ(buttons(), local_buttons());
  }

  click(w->get_devices_btn);
  // The first run's request holds the first scripted answer before the
  // second run asks.
  ASSERT_TRUE(wait_until([&] { return master->request_count() == 1; }));
  click(c.back_to_devices ? action_button(*w.gui, "Back to Devices") : w->get_devices_btn);
  ASSERT_TRUE(wait_until([&] { return log().count("Devices retrieved successfully.") == 2; })) << log().toStdString();
  settle();

  EXPECT_EQ(w->list_entries(), QStringList{"New C"});
  EXPECT_EQ(w->mode, "remote");
  EXPECT_EQ(buttons(), remote_buttons());
  EXPECT_EQ(log().count("Connecting to device at"), 2) << "the earlier run's log lines stay";
  EXPECT_EQ(master->request_count(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Runs, ANewerListing,
                         ::testing::Values(SupersedeCase{"EarlierRunAnswersLast", false, 900, 0},
                                           SupersedeCase{"EarlierRunAnswersFirst", false, 500, 1200},
                                           SupersedeCase{"BackToDevicesDuringARun", true, 900, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(GetDevices, ASupersededRunNeitherFillsTheListNorRebuildsTheBar) {
  start_orvel45(ports_of({}));
  sim::ScriptedReply slow;
  slow.body = sim::orvel45_status_document(ports_of({device("Old A")})).dump();
  slow.delay = std::chrono::milliseconds(600);
  master->script("GET", sim::kOrvel45StatusPath, {slow});
  click(action_button(*w.gui, "Show Local IODD Files"));

  click(w->get_devices_btn);
  ASSERT_TRUE(wait_until([&] { return master->request_count() == 1; }));
  // The newer run ends at the address rule: no rebuild, so Mixed stays.
  w->ip_address.set("not an address");
  click(w->get_devices_btn);
  ASSERT_TRUE(wait_for_log("Devices retrieved successfully."));
  settle();

  EXPECT_EQ(w.dialogs->boxes, (std::vector<RecordedBox>{{"error", "Error", "IP address entered is incorrect format"}}));
  EXPECT_EQ(w->listbox->count(), 0);
  EXPECT_EQ(w->mode, "remote");
  EXPECT_EQ(buttons(), local_buttons()) << "the superseded run's rebuild is dropped";
}

TEST_F(GetDevices, TheRunUsesTheSettingsOfItsStart) {
  start_orvel45(ports_of({device("Sensor A")}));
  sim::ScriptedReply slow;
  slow.body = sim::orvel45_status_document(ports_of({device("Sensor A")})).dump();
  slow.delay = std::chrono::milliseconds(300);
  master->script("GET", sim::kOrvel45StatusPath, {slow});
  click(w->get_devices_btn);
  // Both settings change while the reply is held back for 300 ms. A run that read the fields again
  // would report the bad address or ask for the other master type.
  w->ip_address.set("not an address");
  click(w->orvel20_type_radio);
  ASSERT_TRUE(wait_for_log("Devices retrieved successfully."));
  // There is no settling here: the names must already be in the list when the success line
  // appears.
  EXPECT_EQ(w->list_entries(), QStringList{"Sensor A"});
  EXPECT_TRUE(w.dialogs->boxes.empty());
}

}  // namespace
