// Ctrl-C (or SIGTERM) in the middle of a download: the program leaves within
// a few seconds, with the summary printed and no partial archive anywhere.
// And while an inventory still trickles in through a pipe: the program
// leaves at once, and sends nothing.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "sim/orvel45_upload.h"

#include "cli/cli_world.h"
#include "cli/trickling_finder.h"

namespace cli_testing {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

struct Interrupt {
  const char* name;
  int signal_number;
  int exit_code;
  friend void PrintTo(const Interrupt& i, std::ostream* os) { *os << i.name; }
};

class Interrupted : public CliWorld, public ::testing::WithParamInterface<Interrupt> {};

TEST_P(Interrupted, MidDownloadLeavesNoPartialArchiveAndPrintsTheSummary) {
  TricklingFinder finder;
  CliOptions options =
      cli({"provision", "--family", "orvel45", "--address", orvel45_address(), "--dir", "archives", "--json"});
  options.env["TAVRIN_IODD_FINDER_BASE_URL"] = finder.base_url();
  options.env["CURL_CA_BUNDLE"] = finder.ca_file();
  RunningCli cli(options);

  // Wait until bytes of the archive are on the disk.
  const auto archives = work() / "archives";
  const auto give_up = std::chrono::steady_clock::now() + 20s;
  while (!download_begun(archives) && std::chrono::steady_clock::now() < give_up) std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(download_begun(archives)) << "the download never started";

  const auto signalled = std::chrono::steady_clock::now();
  cli.send_signal(GetParam().signal_number);
  const CliResult r = cli.finish(30s);
  const auto took = std::chrono::steady_clock::now() - signalled;

  EXPECT_EQ(r.exit_code, GetParam().exit_code) << r.err;
  EXPECT_LT(took, 5s) << "a stalled transfer kept the user waiting";
  EXPECT_EQ(files_below(archives), std::vector<std::string>{}) << "partial archive or download directory left";
  EXPECT_THAT(r.err, HasSubstr("tavrin-cli: interrupted"));
  // The master's end is reported, as the summary of a machine reader.
  const auto events = json_lines(r.out);
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events.back()["step"], "master");
  EXPECT_EQ(events.back()["outcome"], "interrupted");
  // The download was stopped, not abandoned: its device ended, and said so.
  int cancelled = 0;
  for (const auto& event : events) cancelled += event["step"] == "device" && event["outcome"] == "cancelled";
  EXPECT_EQ(cancelled, 1);
  EXPECT_TRUE(world_->orvel45_uploads()->uploads().empty());
}

INSTANTIATE_TEST_SUITE_P(Cli, Interrupted,
                         ::testing::Values(Interrupt{"CtrlC", SIGINT, 130}, Interrupt{"Terminate", SIGTERM, 143}),
                         [](const auto& info) { return info.param.name; });

// Ctrl-C while the transfer in flight is held up by its peer, with no byte
// moving: the worker's transfer is stopped, its device reported cancelled,
// the next device never starts, and the program leaves long before any time
// limit of the transfer would have ended it, with nothing half-written left.
struct StalledTransfer {
  const char* name;
  std::function<void(sim::Simulator&)> stall;
  std::function<bool(sim::Simulator&)> held;
  bool upload_cut_off;
  friend void PrintTo(const StalledTransfer& s, std::ostream* os) { *os << s.name; }
};

bool holds_a_request(const sim::Server& peer, const std::string& path) {
  for (const auto& r : peer.requests_to(path)) {
    if (r.status == 0) return true;
  }
  return false;
}

class InterruptedWhileStalled : public CliWorld, public ::testing::WithParamInterface<StalledTransfer> {};

TEST_P(InterruptedWhileStalled, TheDeviceInFlightIsCancelledAndNothingIsLeftBehind) {
  const StalledTransfer& c = GetParam();
  const std::string first = kOrvel45Devices[0];
  const std::string second = kOrvel45Devices[1];
  c.stall(*world_);
  RunningCli program(
      cli({"provision", "--family", "orvel45", "--address", orvel45_address(), "--dir", "archives", "--json"}));
  const auto give_up = std::chrono::steady_clock::now() + 20s;
  while (!c.held(*world_) && std::chrono::steady_clock::now() < give_up) std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(c.held(*world_)) << "the transfer was never held";

  const auto signalled = std::chrono::steady_clock::now();
  program.send_signal(SIGINT);
  const CliResult r = program.finish(30s);
  EXPECT_LT(std::chrono::steady_clock::now() - signalled, 5s) << "the stall limits are 30 s and more";
  EXPECT_EQ(r.exit_code, 130) << r.err;
  EXPECT_THAT(r.err, HasSubstr("tavrin-cli: interrupted"));

  std::vector<std::string> device_ends;
  bool told_cut_off = false;
  for (const auto& event : json_lines(r.out)) {
    if (event["step"] == "device")
      device_ends.push_back(event["device"].get<std::string>() + ": " + event["outcome"].get<std::string>());
    told_cut_off = told_cut_off || event["message"] == "The upload of " + first +
                                                           " was cut off: the master's "
                                                           "state for " +
                                                           first + " is unknown.";
  }
  EXPECT_EQ(device_ends, std::vector<std::string>{first + ": cancelled"}) << "and " << second << " never started";
  EXPECT_EQ(told_cut_off, c.upload_cut_off);
  ASSERT_FALSE(json_lines(r.out).empty());
  EXPECT_EQ(json_lines(r.out).back()["outcome"], "interrupted");
  for (const auto& left : files_below(work() / "archives")) {
    EXPECT_NE(left.front(), '.') << "staging or a partial download left: " << left;
  }
  // The second device's archive may have been fetched while the first
  // uploaded (one device ahead), never more than that.
  EXPECT_LE(world_->finder()->downloads(second).size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Cli, InterruptedWhileStalled,
    ::testing::Values(
        StalledTransfer{
            "FinderDownload",
            [](sim::Simulator& world) { world.finder()->script_download(kOrvel45Devices[0], {sim::held_for(90s)}); },
            [](sim::Simulator& world) {
              return holds_a_request(world.finder()->server(), world.finder()->download_path(kOrvel45Devices[0]));
            },
            false},
        StalledTransfer{
            "Orvel45Verdict",
            [](sim::Simulator& world) {
              world.orvel45()->script("POST", sim::kOrvel45UploadPath, {sim::held_for(90s)});
            },
            [](sim::Simulator& world) { return holds_a_request(*world.orvel45(), sim::kOrvel45UploadPath); }, true}),
    [](const auto& info) { return std::string(info.param.name); });

enum class InventoryPipe {
  StandardInput,      // --inventory -, the test writing a line now and then
  NamedPipe,          // --inventory FIFO, which the test holds open for writing
  NamedPipeNoWriter,  // --inventory FIFO that no program has opened yet
};

struct InventoryInterrupt {
  const char* name;
  InventoryPipe pipe;
  int signal_number;
  int exit_code;
  friend void PrintTo(const InventoryInterrupt& i, std::ostream* os) { *os << i.name; }
};

class InterruptedWhileReadingTheInventory : public CliWorld,
                                            public ::testing::WithParamInterface<InventoryInterrupt> {};

TEST_P(InterruptedWhileReadingTheInventory, EndsAtOnceAndSendsNothing) {
  const InventoryInterrupt& c = GetParam();
  const std::string first = "orvel45 " + orvel45_address() + " press line\n";
  const std::string later = "orvel20 " + orvel20_address() + " paint shop\n";
  const auto fifo = work() / "plant.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

  CliOptions options = cli({"provision", "--inventory", c.pipe == InventoryPipe::StandardInput ? "-" : "plant.fifo"});
  options.hold_stdin_open = true;
  RunningCli cli(options);
  int writer = -1;
  if (c.pipe == InventoryPipe::StandardInput) {
    cli.write_stdin(first);
    ASSERT_TRUE(cli.wait_until_stdin_read(10s)) << "the program never read the first line";
  } else if (c.pipe == InventoryPipe::NamedPipe) {
    // Read and write: the open does not wait for the reader, and the pipe
    // keeps a writer for as long as the test lives.
    writer = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    ASSERT_EQ(::write(writer, first.data(), first.size()), static_cast<ssize_t>(first.size()));
  }
  ASSERT_TRUE(cli.wait_until_blocked(c.signal_number, 10s));

  cli.send_signal(c.signal_number);
  // What arrives after the interrupt must reach no master.
  if (c.pipe == InventoryPipe::StandardInput) cli.write_stdin(later);
  if (writer >= 0) {
    EXPECT_EQ(::write(writer, later.data(), later.size()), static_cast<ssize_t>(later.size()));
  }
  const CliResult r = cli.finish(10s);
  if (writer >= 0) ::close(writer);

  EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
  EXPECT_THAT(r.err, HasSubstr("tavrin-cli: interrupted"));
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(requests_received(), 0u) << "nothing may be sent";
}

INSTANTIATE_TEST_SUITE_P(
    Cli, InterruptedWhileReadingTheInventory,
    ::testing::Values(InventoryInterrupt{"CtrlCOnStandardInput", InventoryPipe::StandardInput, SIGINT, 130},
                      InventoryInterrupt{"TerminateOnStandardInput", InventoryPipe::StandardInput, SIGTERM, 143},
                      InventoryInterrupt{"CtrlCOnANamedPipe", InventoryPipe::NamedPipe, SIGINT, 130},
                      InventoryInterrupt{"TerminateBeforeAnyWriter", InventoryPipe::NamedPipeNoWriter, SIGTERM, 143}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace cli_testing
