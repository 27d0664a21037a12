// Device discovery against simulated masters over loopback: what the window
// is told, in order, and what the master received.

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <ostream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "jobs/discovery.h"
#include "sim/digest_guard.h"
#include "sim/discovery_documents.h"
#include "sim/server.h"
#include "support/window_calls.h"

namespace {

using Calls = std::vector<std::string>;
using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr int kOctet = 21;

using RecordingView = testing_support::RecordingDiscoveryView;

// What differs between the two families, so that one test body serves both. To run a further
// family through the shared tests, define a value like the two below and add it to the
// INSTANTIATE_TEST_SUITE_P lists.
struct Family {
  const char* name;
  jobs::Family family;
  // Used twice: as the target the master must have received, and as the key under which a test
  // scripts a reply. A path that differs from the endpoint's own would leave the script unused.
  const char* path;
  // The guard may be null, which is what start_master passes by default; the endpoint then answers
  // 200 without a challenge.
  void (*add_endpoint)(sim::Server&, std::shared_ptr<const sim::LivePorts>, std::shared_ptr<sim::DigestGuard>);
  // The text as it follows "error box: " in the recorded call, compared in full.
  const char* incorrect_password;
  // The settings of a user who has given this password for the Digest retry.
  void (*give_password)(jobs::DiscoverySettings&, const std::string&);
};

// This family answers a 401 only when the user has said that a password is applied, so giving the
// password means setting two fields. settings() leaves the answer at "n".
const Family kOrvel45{"Orvel45",
                      jobs::Family::Orvel45,
                      sim::kOrvel45StatusPath,
                      &sim::add_orvel45_status_endpoint,
                      "Unauthorized access. Incorrect password for ORVEL4/5.",
                      [](jobs::DiscoverySettings& s, const std::string& password) {
                        s.orvel45_applied = "y";
                        s.orvel45_password = password;
                      }};
// This family takes the general admin password, which settings() has already filled in. A 401 is
// therefore retried even in a test that never calls give_password.
const Family kOrvel20{"Orvel20",
                      jobs::Family::Orvel20,
                      sim::kOrvel20InfoPath,
                      &sim::add_orvel20_info_endpoint,
                      "Unauthorized access. Incorrect password for ORVEL20.",
                      [](jobs::DiscoverySettings& s, const std::string& password) { s.admin_password = password; }};

// googletest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Family. Without it a failing parameter would be printed as raw bytes.
void PrintTo(const Family& family, std::ostream* out) {
  *out << family.name;
}

// A port that both families count, and one that neither counts.
sim::SimulatedPort counted(const std::string& name) {
  // Only the name is set, as the default states already count. The name matters, though: a wholly
  // default SimulatedPort, as used in ListsCountedPortsInOrderThenReportsSuccess, is not listed.
  sim::SimulatedPort port;
  port.product_name = name;
  return port;
}
// Keeps a name on purpose: when such a port is missing from the list, its state is the reason and
// not an empty name. The states of both families are set, so the same port serves either document.
sim::SimulatedPort not_counted(const std::string& name) {
  sim::SimulatedPort port;
  port.product_name = name;
  port.orvel45_status = "Preoperate";
  port.port_status = 3;
  port.pd_valid = false;
  return port;
}

// Builds the plain-text replies for statuses other than 200. The body is no JSON, so a run that
// tried to read it as a device list would end with a different line than the test expects.
sim::ScriptedReply reply_with(int status, std::string body) {
  sim::ScriptedReply reply;
  reply.status = status;
  reply.body = std::move(body);
  reply.content_type = "text/plain";
  return reply;
}

sim::MasterPorts ports_of(std::vector<sim::SimulatedPort> ports) {
  sim::MasterPorts master;
  master.ports = std::move(ports);
  return master;
}

// Holds the master, its ports and the recording view of one test. start_master comes first:
// connecting() and requests() dereference master_ without a check, and only settings() copes with
// a missing master.
class Discovery : public ::testing::TestWithParam<Family> {
 protected:
  const Family& family() const { return GetParam(); }

  // Starts a master of this family serving `ports`, optionally behind a
  // Digest guard for user "Admin".
  void start_master(sim::MasterPorts ports, std::shared_ptr<sim::DigestGuard> guard = nullptr) {
    // The fixture keeps its own share of the ports, so a test can change them with
    // live_ports_->set() while the master is serving.
    live_ports_ = std::make_shared<sim::LivePorts>(std::move(ports));
    // A second call replaces the master of the first, which is how the looping tests get an empty
    // request record for each case. The new master is already running when the assignment destroys
    // the old one.
    master_ = sim::start_on_free_loopback(
        kOctet, [&](sim::Server& server) { family().add_endpoint(server, live_ports_, guard); });
  }

  // The settings of a user who has typed nothing special: Orvel45 says no password is applied, and
  // Orvel20 has "marbles" as its admin password. Tests change single fields of the copy they get.
  jobs::DiscoverySettings settings() const {
    jobs::DiscoverySettings s;
    s.family = family().family;
    s.ip_address = master_ ? master_->host() : "";
    s.admin_password = "marbles";
    s.orvel45_applied = "n";
    return s;
  }

  // Runs discovery; false when an exception left it, which no exit may do.
  // Every run, whatever its exit, ends with exactly one listing_ended.
  bool run(const jobs::DiscoverySettings& s) {
    // The view outlives a run, and the tests that loop clear view_.calls but not view_.ends. The
    // count is therefore compared with its value before the run, not with 1.
    const std::size_t ends_before = view_.ends.size();
    try {
      jobs::discover_devices(s, view_);
    } catch (...) {
      // Callers wrap run() in ASSERT_TRUE, so an escaped exception stops the test here instead of
      // being judged by the calls recorded up to then.
      return false;
    }
    EXPECT_EQ(view_.ends.size(), ends_before + 1) << "listing_ended once per run";
    return true;
  }

  // Holds the bare host, so comparing with it also shows that blanks typed around the address were
  // removed before the line was logged.
  std::string connecting() const { return "log info: Connecting to device at " + master_->host(); }

  // Returns a copy, so what a test holds does not change when the master receives more.
  std::vector<sim::RecordedRequest> requests() const { return master_->requests(); }

  // Records the calls as text in `calls` and the way each listing ended in `ends`. The ends do not
  // show up among the calls, which is why the expected lists never mention them.
  RecordingView view_;
  std::shared_ptr<sim::LivePorts> live_ports_;
  std::unique_ptr<sim::Server> master_;
};

TEST_P(Discovery, ListsCountedPortsInOrderThenReportsSuccess) {
  // The ports mix a repeated name, a name with a blank and names out of alphabetical order, with
  // an uncounted and a default port between them. The expected appends B-2, A 1, B-2 show that
  // names are neither sorted nor merged.
  start_master(ports_of({counted("B-2"), not_counted("X"), counted("A 1"), sim::SimulatedPort{}, counted("B-2")}));
  auto s = settings();
  s.ip_address = " \t" + master_->host() + " \n";

  ASSERT_TRUE(run(s));

  EXPECT_EQ(view_.calls, (Calls{"reset_list", connecting(), "append: B-2", "append: A 1", "append: B-2",
                                "log success: Devices retrieved successfully.", "rebuild_action_bar"}));
  const auto received = requests();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].method, "GET");
  EXPECT_EQ(received[0].target, family().path);
  // The first request carries no credentials, although settings() supplies an admin password: that
  // is used only once a 401 has brought a challenge.
  EXPECT_FALSE(received[0].header("Authorization").has_value());
}

// The counterpart for the retry is DigestRetryWithoutCountedPortStillReportsSuccess: the same
// empty result is an error line here and a success line there. Both rebuild the action bar.
TEST_P(Discovery, NoCountedPortIsAnErrorLine) {
  start_master(ports_of({not_counted("X"), sim::SimulatedPort{}}));

  ASSERT_TRUE(run(settings()));

  EXPECT_EQ(view_.calls,
            (Calls{"reset_list", connecting(), "log error: No valid devices found.", "rebuild_action_bar"}));
}

TEST_P(Discovery, DigestRetryWithTheRightPasswordListsNamesInOneRequest) {
  start_master(ports_of({counted("A"), not_counted("X"), counted("B")}), sim::make_discovery_guard("s3 cret"));
  auto s = settings();
  // Blanks around the typed password are dropped and the one inside is kept: "\t s3 cret  "
  // becomes "s3 cret", the guard's password. Dropping the inner blank as well would give a refused
  // answer.
  family().give_password(s, "\t s3 cret  ");

  ASSERT_TRUE(run(s));

  EXPECT_EQ(view_.calls,
            (Calls{"reset_list", connecting(), "append: A", "append: B",
                   "log success: Devices retrieved successfully with admin credentials.", "rebuild_action_bar"}));
  const auto received = requests();
  // Must be an ASSERT, since the checks below index received[1].
  ASSERT_EQ(received.size(), 2u);
  EXPECT_FALSE(received[0].header("Authorization").has_value());
  EXPECT_EQ(received[0].status, 401);
  EXPECT_EQ(received[1].target, family().path);
  EXPECT_EQ(received[1].digest_fields.at("username"), "Admin");
  EXPECT_EQ(received[1].digest_verdict, "ok");
  EXPECT_EQ(received[1].status, 200);
  // The retry answers the challenge the first reply brought, on the same session.
  EXPECT_EQ(received[1].connection_id, received[0].connection_id);
}

TEST_P(Discovery, DigestRetryWithoutCountedPortStillReportsSuccess) {
  start_master(ports_of({not_counted("X")}), sim::make_discovery_guard("pw"));
  auto s = settings();
  family().give_password(s, "pw");

  ASSERT_TRUE(run(s));

  EXPECT_EQ(view_.calls,
            (Calls{"reset_list", connecting(), "log success: Devices retrieved successfully with admin credentials.",
                   "rebuild_action_bar"}));
}

// Any status of the retry but 200 is an incorrect password. A refused answer
// is not sent again: the master sees exactly one request carrying one.
TEST_P(Discovery, DigestRetryNotAnswered200IsAnIncorrectPassword) {
  struct Case {
    const char* name;
    const char* typed;
    int scripted_status;  // 0: the master answers for itself
    int retry_status;
    bool answer_accepted;
  };
  // In the first case the guard itself refuses the answer, giving 401. In the second the password
  // is right, so the digest verdict is "ok", yet the scripted 500 leads to the same message.
  for (const Case& c : {Case{"wrong password", "wrong", 0, 401, false}, Case{"server error", "pw", 500, 500, true}}) {
    SCOPED_TRACE(c.name);
    start_master(ports_of({counted("A")}), sim::make_discovery_guard("pw"));
    // The guard's challenge does not use up a script: the retry gets it.
    if (c.scripted_status != 0) master_->script("GET", family().path, {reply_with(c.scripted_status, "failed")});
    view_.calls.clear();
    auto s = settings();
    family().give_password(s, c.typed);

    ASSERT_TRUE(run(s));

    EXPECT_EQ(view_.calls, (Calls{"reset_list", connecting(), std::string("error box: ") + family().incorrect_password,
                                  "rebuild_action_bar"}));
    const auto received = requests();
    ASSERT_EQ(received.size(), 2u);
    EXPECT_FALSE(received[0].header("Authorization").has_value());
    EXPECT_EQ(received[1].digest_fields.at("username"), "Admin");
    // Tells the two cases apart at the master: the window shows the same box for both, so only the
    // verdict proves that the second case really sent a valid answer.
    EXPECT_EQ(received[1].digest_verdict == "ok", c.answer_accepted);
    EXPECT_EQ(received[1].status, c.retry_status);
  }
}

TEST_P(Discovery, ConnectionDroppedDuringTheDigestRetryIsAConnectionErrorWithoutRebuild) {
  start_master(ports_of({counted("A")}), sim::make_discovery_guard("pw"));
  sim::ScriptedReply dropped;
  // Both families get the Orvel20 document here. The connection breaks before the body is
  // complete, so its format plays no part in the result.
  dropped.body = sim::orvel20_info_document(ports_of({counted("A")})).dump();
  dropped.fault = sim::ScriptedReply::Fault::DropMidBody;
  master_->script("GET", family().path, {dropped});
  auto s = settings();
  family().give_password(s, "pw");

  ASSERT_TRUE(run(s));

  // Three calls are reset_list, the connecting line and the error box, so a rebuild would make a
  // fourth. The rest of the box's text comes from the failed transfer, hence the check of its
  // beginning only.
  ASSERT_EQ(view_.calls.size(), 3u);
  EXPECT_THAT(view_.calls[2], StartsWith("error box: Connection error: "));
  EXPECT_EQ(view_.ends.back(), jobs::ListingEnd::Unreachable);
  // Two requests show that the drop hit the retry: the guard's 401 answered the first one and left
  // the script waiting.
  EXPECT_EQ(requests().size(), 2u);
}

TEST_P(Discovery, OtherStatusOfTheFirstReplyIsShownWithItsCode) {
  start_master(ports_of({counted("A")}));
  master_->script("GET", family().path, {reply_with(404, "Not Found")});

  ASSERT_TRUE(run(settings()));

  EXPECT_EQ(view_.calls, (Calls{"reset_list", connecting(), "error box: Failed to retrieve data. Status code: 404",
                                "rebuild_action_bar"}));
  EXPECT_EQ(requests().size(), 1u);
}

TEST_P(Discovery, AddressFailingTheRuleMakesNoRequest) {
  start_master(ports_of({counted("A")}));
  // A port, a trailing dot and nothing but blanks. None of them gets as far as the connecting
  // line, and there is no rebuild either.
  for (const std::string& address : {master_->host() + ":80", master_->host() + ".", std::string("  ")}) {
    view_.calls.clear();
    auto s = settings();
    s.ip_address = address;

    ASSERT_TRUE(run(s));

    EXPECT_EQ(view_.calls, (Calls{"reset_list", "error box: IP address entered is incorrect format"})) << address;
  }
  // The record is not cleared between the three addresses, so this one check covers them all.
  EXPECT_TRUE(requests().empty());
}

TEST_P(Discovery, RefusedConnectionIsAConnectionErrorWithoutRebuild) {
  jobs::DiscoverySettings s;
  s.family = family().family;
  // start_on_free_loopback never picks 127.<octet>.0.x, so nothing listens here.
  s.ip_address = "127.21.0.1";

  ASSERT_TRUE(run(s));

  ASSERT_EQ(view_.calls.size(), 3u);
  // Spelled out because no master was started, and connecting() would dereference a null master_.
  EXPECT_EQ(view_.calls[1], "log info: Connecting to device at 127.21.0.1");
  EXPECT_THAT(view_.calls[2], StartsWith("error box: Connection error: "));
  EXPECT_THAT(view_.calls[2], HasSubstr("127.21.0.1"));
}

TEST_P(Discovery, ConnectionDroppedDuringTheFirstReplyIsAConnectionError) {
  start_master(ports_of({counted("A")}));
  sim::ScriptedReply dropped;
  // The Orvel45 document serves both families for the same reason as in the retry test: a body cut
  // off in transit is reported as a connection error before its content counts.
  dropped.body = sim::orvel45_status_document(ports_of({counted("A")})).dump();
  dropped.fault = sim::ScriptedReply::Fault::DropMidBody;
  master_->script("GET", family().path, {dropped});

  ASSERT_TRUE(run(settings()));

  ASSERT_EQ(view_.calls.size(), 3u);
  EXPECT_THAT(view_.calls[2], StartsWith("error box: Connection error: "));
}

TEST_P(Discovery, HugeDocumentListsEveryName) {
  // About 0.8 MB of document: far larger than any master's, yet inside the
  // 1 MiB cap and served well inside the 5-second limit even in a sanitizer
  // build.
  const int port_count = 2500;
  std::vector<sim::SimulatedPort> ports;
  // The second entry is a placeholder. The host is known only after start_master, which in turn
  // needs the ports built by the loop; the real line replaces it afterwards.
  Calls expected{"reset_list", "(connecting)"};
  for (int i = 0; i < port_count; ++i) {
    const std::string name = "Device " + std::to_string(i) + std::string(100, 'x');
    // Of each three ports the third is not counted: 0 and 1 are listed, 2 is not. Of 2500 ports
    // 833 drop out and 1667 are expected, so the order is checked across gaps too.
    ports.push_back(i % 3 == 2 ? not_counted(name) : counted(name));
    if (i % 3 != 2) expected.push_back("append: " + name);
  }
  expected.push_back("log success: Devices retrieved successfully.");
  expected.push_back("rebuild_action_bar");
  start_master(ports_of(std::move(ports)));
  expected[1] = connecting();

  ASSERT_TRUE(run(settings()));

  EXPECT_EQ(view_.calls, expected);
}

// The generator's result becomes part of the test name, as in
// Families/Discovery.NoCountedPortIsAnErrorLine/Orvel45. googletest accepts only letters, digits
// and underscores there, which binds Family::name.
INSTANTIATE_TEST_SUITE_P(Families, Discovery, ::testing::Values(kOrvel45, kOrvel20),
                         [](const auto& info) { return std::string(info.param.name); });

// Replies the run cannot read end it with one red line saying why, no name
// and no rebuild, whether they answer the first request or the Digest retry.
struct UnreadableReply {
  // Also part of the trace of a failure. Each family has its own body and reason, because the two
  // documents differ in their member names and in how a port gives its state.
  const char* name;
  std::string orvel45_body;
  std::string orvel20_body;
  std::string orvel45_why;
  std::string orvel20_why;
};

// A separate suite, so that its tests are instantiated on their own. The TEST_P cases of Discovery
// are not run again through it.
class UnreadableDiscovery : public Discovery {};

// The last row matters most: port "A" is complete and only the second port is broken. Since the
// tests expect no append at all, names may be shown only after the whole document has been read.
std::vector<UnreadableReply> unreadable_replies() {
  const std::string document45 = sim::orvel45_status_document(ports_of({counted("A"), counted("B")})).dump();
  const std::string document20 = sim::orvel20_info_document(ports_of({counted("A"), counted("B")})).dump();
  const std::string not_json = "the reply is not JSON";
  return {
      {"html_page", "<html><body>Login</body></html>", "<html><body>Login</body></html>", not_json, not_json},
      {"empty_body", "", "", not_json, not_json},
      {"truncated", document45.substr(0, document45.size() / 2), document20.substr(0, document20.size() / 2), not_json,
       not_json},
      {"section_of_wrong_type", R"({"iolink":[{"Ports":[]}]})", R"({"iol":"ports"})",
       R"(expected an object holding "Ports")", R"(expected an object holding "ports")"},
      {"named_port_then_a_bad_one",
       R"({"iolink":{"Ports":[{"iolp_ProductName":"A","iolp_PortStatus":"Operational"},{"iolp_ProductName":"B"}]}})",
       R"({"iol":{"ports":[{"port_status":4,"device":{"product_name":"A"}},{"device":"B"}]}})",
       R"(missing member "iolp_PortStatus")", R"("device" is not an object)"},
  };
}

bool is_orvel45(const Family& family) {
  return family.family == jobs::Family::Orvel45;
}

TEST_P(UnreadableDiscovery, FirstReplyIsOneRedLineWithoutNames) {
  for (const auto& reply : unreadable_replies()) {
    SCOPED_TRACE(reply.name);
    sim::MasterPorts ports;
    // Replaces the document the master would build from its ports, so the reply still comes from
    // the ordinary endpoint with status 200.
    ports.raw_body = is_orvel45(family()) ? reply.orvel45_body : reply.orvel20_body;
    start_master(ports);
    view_.calls.clear();

    ASSERT_TRUE(run(settings()));

    const std::string why = is_orvel45(family()) ? reply.orvel45_why : reply.orvel20_why;
    EXPECT_EQ(view_.calls, (Calls{"reset_list", connecting(),
                                  "log error: Cannot read the device list from " + master_->host() + ": " + why}));
    // Failed, not Unreachable as after a dropped connection: the master did answer, but its answer
    // could not be used.
    EXPECT_EQ(view_.ends.back(), jobs::ListingEnd::Failed);
    EXPECT_EQ(requests().size(), 1u);
  }
}

TEST_P(UnreadableDiscovery, DigestRetryReplyIsOneRedLineWithoutNames) {
  for (const auto& reply : unreadable_replies()) {
    SCOPED_TRACE(reply.name);
    sim::MasterPorts ports;
    ports.raw_body = is_orvel45(family()) ? reply.orvel45_body : reply.orvel20_body;
    // The body is the same as for the first reply, but now stands behind the guard. The second
    // request therefore proves that the unreadable document was the answer to the retry.
    start_master(ports, sim::make_discovery_guard("pw"));
    view_.calls.clear();
    auto s = settings();
    family().give_password(s, "pw");

    ASSERT_TRUE(run(s));

    const std::string why = is_orvel45(family()) ? reply.orvel45_why : reply.orvel20_why;
    EXPECT_EQ(view_.calls, (Calls{"reset_list", connecting(),
                                  "log error: Cannot read the device list from " + master_->host() + ": " + why}));
    EXPECT_EQ(view_.ends.back(), jobs::ListingEnd::Failed);
    EXPECT_EQ(requests().size(), 2u);
  }
}

INSTANTIATE_TEST_SUITE_P(Families, UnreadableDiscovery, ::testing::Values(kOrvel45, kOrvel20),
                         [](const auto& info) { return std::string(info.param.name); });

// Holds the cases that depend on orvel45_applied; the suite is instantiated for that family alone.
class Orvel45Discovery : public Discovery {};

TEST_P(Orvel45Discovery, WithoutAnAppliedPasswordA401AsksForItAndMakesNoSecondRequest) {
  start_master(ports_of({counted("A")}), sim::make_discovery_guard("pw"));
  // Only a lone "y" in either letter case counts as yes. "yes" does not, and neither does " y", as
  // this answer is not trimmed the way the password is.
  for (const char* applied : {"n", "", "yes", " y"}) {
    SCOPED_TRACE(applied);
    // One master serves all four answers. Without clearing, the request count would grow from 1 to
    // 4 over the loop and the check for a single request would fail.
    master_->clear_requests();
    view_.calls.clear();
    auto s = settings();
    s.orvel45_applied = applied;
    // The password given is the right one, so the answer in orvel45_applied is the only thing that
    // can hold back the retry.
    s.orvel45_password = "pw";

    ASSERT_TRUE(run(s));

    EXPECT_EQ(view_.calls,
              (Calls{"reset_list", connecting(),
                     "error box: Unauthorized access. Please indicate if an admin password is applied and provide it.",
                     "rebuild_action_bar"}));
    EXPECT_EQ(requests().size(), 1u);
  }
}

// The applied answer is compared lower-cased; the typed password is trimmed
// and then used as it is, an empty one included.
TEST_P(Orvel45Discovery, AppliedPasswordAnswersTheChallenge) {
  struct Case {
    const char* applied;
    const char* typed;
    const char* master_password;
  };
  // The last case trims "   " to an empty password and still sends it, to a master whose password
  // is empty. A run that took an empty password for a missing one would fail here.
  for (const Case& c : {Case{"Y", "pw", "pw"}, Case{"y", " \tpw\n", "pw"}, Case{"y", "   ", ""}}) {
    // The brackets make leading and trailing blanks of the typed password visible in a failure.
    SCOPED_TRACE(std::string(c.applied) + " [" + c.typed + "]");
    start_master(ports_of({counted("A")}), sim::make_discovery_guard(c.master_password));
    view_.calls.clear();
    auto s = settings();
    s.orvel45_applied = c.applied;
    s.orvel45_password = c.typed;

    ASSERT_TRUE(run(s));

    EXPECT_EQ(view_.calls,
              (Calls{"reset_list", connecting(), "append: A",
                     "log success: Devices retrieved successfully with admin credentials.", "rebuild_action_bar"}));
    ASSERT_EQ(requests().size(), 2u);
    EXPECT_EQ(requests()[1].digest_verdict, "ok");
  }
}

INSTANTIATE_TEST_SUITE_P(Family, Orvel45Discovery, ::testing::Values(kOrvel45),
                         [](const auto& info) { return std::string(info.param.name); });

class Orvel20Discovery : public Discovery {};

TEST_P(Orvel20Discovery, Sha256DigestIsAnsweredToo) {
  // The guard's password is the one settings() puts in admin_password, so the test needs no
  // give_password.
  start_master(ports_of({counted("A")}), sim::make_discovery_guard("marbles", sim::DigestGuard::Algorithm::Sha256));

  ASSERT_TRUE(run(settings()));

  EXPECT_EQ(view_.calls,
            (Calls{"reset_list", connecting(), "append: A",
                   "log success: Devices retrieved successfully with admin credentials.", "rebuild_action_bar"}));
  const auto received = requests();
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[1].digest_fields.at("algorithm"), "SHA-256");
}

TEST_P(Orvel20Discovery, PortsChangedWhileTheMasterServesShowOnTheNextRun) {
  start_master(ports_of({counted("A")}));
  ASSERT_TRUE(run(settings()));
  // The change goes through the ports shared with the running master, with no restart. "A" loses
  // its place and "C" is new, so a list kept from the first run would be noticed.
  live_ports_->set(ports_of({not_counted("A"), counted("C")}));
  view_.calls.clear();

  ASSERT_TRUE(run(settings()));

  EXPECT_EQ(view_.calls, (Calls{"reset_list", connecting(), "append: C", "log success: Devices retrieved successfully.",
                                "rebuild_action_bar"}));
}

// A master that accepts the connection and then says nothing: the first
// request gives up after its 5-second limit.
TEST_P(Orvel20Discovery, StalledMasterIsAConnectionErrorAfterTheTimeOut) {
  start_master(ports_of({counted("A")}));
  sim::ScriptedReply stalled;
  stalled.fault = sim::ScriptedReply::Fault::Stall;
  // One second longer than the limit of the request. A run that waited for the stalled reply would
  // get a readable document, list "A" and fail the checks below.
  stalled.stall = std::chrono::seconds(6);
  stalled.body = sim::orvel20_info_document(ports_of({counted("A")})).dump();
  master_->script("GET", family().path, {stalled});

  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(run(settings()));
  const auto waited = std::chrono::steady_clock::now() - started;

  ASSERT_EQ(view_.calls.size(), 3u);
  EXPECT_THAT(view_.calls[2], StartsWith("error box: Connection error: "));
  // The bound lies 100 ms under the limit, which leaves room for a timer that fires slightly
  // early. It rules out an error reported at once, for example from a refused connection.
  EXPECT_GE(waited, std::chrono::milliseconds(4900));
}

INSTANTIATE_TEST_SUITE_P(Family, Orvel20Discovery, ::testing::Values(kOrvel20),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
