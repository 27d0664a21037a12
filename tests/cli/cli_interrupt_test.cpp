// Ctrl-C (or SIGTERM) in the middle of a download: the program leaves within
// a few seconds, with the summary printed and no partial archive anywhere.

#include <signal.h>

#include <httplib.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "cli/cli_world.h"
#include "sim/finder.h"
#include "sim/server.h"
#include "support/trusted_test_ca.h"

namespace cli_testing {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

constexpr const char* kDownloadPath = "/api/vendors/9/iodds/7/files/zip/rated";

// A finder whose archive trickles in for ever: 4 KiB every 20 ms, until the
// client goes away or the test ends.
class TricklingFinder {
 public:
  TricklingFinder() {
    sim::Server::Options options;
    options.cert_file = ca_.certificates().server_cert_file;
    options.key_file = ca_.certificates().server_key_file;
    server_ = std::make_unique<sim::Server>(options);
    server_->on_get("/api/drivers", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(sim::search_reply_body({{{"ioddId", 7}, {"vendorId", 9}}}), "application/json");
    });
    server_->on_get(kDownloadPath, [this](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("application/zip", [this](std::size_t, httplib::DataSink& sink) {
        if (stopping_) return false;
        std::this_thread::sleep_for(20ms);
        const std::string block(4096, 'Z');
        return sink.write(block.data(), block.size());
      });
    });
    server_->start();
  }
  ~TricklingFinder() {
    stopping_ = true;
    server_->stop();
  }
  std::string base_url() const { return server_->base_url(); }
  const std::string& ca_file() const { return ca_.certificates().ca_cert_file; }

 private:
  testing_support::TrustedTestCa ca_;
  std::atomic<bool> stopping_{false};
  std::unique_ptr<sim::Server> server_;
};

// Every file below `dir`, hidden ones included.
std::vector<std::string> files_below(const std::filesystem::path& dir) {
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    files.push_back(std::filesystem::relative(entry.path(), dir).string());
  }
  return files;
}

struct Interrupt {
  const char* name;
  int signal_number;
  int exit_code;
  friend void PrintTo(const Interrupt& i, std::ostream* os) { *os << i.name; }
};

class Interrupted : public CliWorld, public ::testing::WithParamInterface<Interrupt> {};

TEST_P(Interrupted, MidDownloadLeavesNoPartialArchiveAndPrintsTheSummary) {
  TricklingFinder finder;
  CliOptions options = cli({"provision", "--family", "orvel45", "--address", orvel45_address(), "--dir", "archives",
                            "--json"});
  options.env["TAVRIN_IODD_FINDER_BASE_URL"] = finder.base_url();
  options.env["CURL_CA_BUNDLE"] = finder.ca_file();
  RunningCli cli(options);

  // Wait until bytes of the archive are on the disk.
  const auto archives = work() / "archives";
  const auto give_up = std::chrono::steady_clock::now() + 20s;
  auto partial_written = [&] {
    std::error_code error;
    if (!std::filesystem::exists(archives, error)) return false;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(archives, error)) {
      if (entry.is_regular_file() && entry.file_size() > 0) return true;
    }
    return false;
  };
  while (!partial_written() && std::chrono::steady_clock::now() < give_up) std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(partial_written()) << "the download never started";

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
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back()["step"], "master");
  EXPECT_EQ(events.back()["outcome"], "interrupted");
  EXPECT_TRUE(world_->orvel45_uploads()->uploads().empty());
}

INSTANTIATE_TEST_SUITE_P(Cli, Interrupted,
                         ::testing::Values(Interrupt{"CtrlC", SIGINT, 130}, Interrupt{"Terminate", SIGTERM, 143}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace cli_testing
