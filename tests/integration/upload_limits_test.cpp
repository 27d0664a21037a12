// The limits of the two uploads reach the code through net::limits_for, so a
// test may shorten them as the hostile-reply tests shorten the listing's and
// the finder's. Each row replaces one limit of one upload exchange with a
// short one and lets a master misbehave against it: the upload must end
// within a bound far below that limit's default (60 s of stall for ORVEL4/5,
// 30 s for an ORVEL20 exchange, 120 s of completion poll), and a cap must
// refuse a reply the default would have taken.

#include <chrono>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/limits.h"
#include "core/opened_file.h"
#include "core/startup_settings.h"
#include "jobs/install.h"
#include "net/exchange_limits.h"
#include "sim/iodd_archive.h"
#include "sim/orvel20_upload.h"
#include "sim/orvel45_upload.h"
#include "sim/server.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using ::testing::AllOf;
using ::testing::EndsWith;
using ::testing::StartsWith;
using Line = ::testing::Matcher<std::string>;
using Clock = std::chrono::steady_clock;

constexpr int kOctet = 73;
constexpr const char* kPassword = "marbles";
constexpr const char* kDevice = "P-1";
constexpr std::size_t KiB = 1024;

// One exchange's limits replaced until the end of the scope.
class ShortLimit {
 public:
  ShortLimit(net::Exchange exchange, net::ExchangeLimits limits) { net::override_limits(exchange, limits); }
  ~ShortLimit() { net::restore_default_limits(); }
  ShortLimit(const ShortLimit&) = delete;
  ShortLimit& operator=(const ShortLimit&) = delete;
};

// The defaults of an exchange with one thing changed.
net::ExchangeLimits defaults_with(net::Exchange exchange, const std::function<void(net::ExchangeLimits&)>& change) {
  net::ExchangeLimits limits = net::limits_for(exchange);
  change(limits);
  return limits;
}

sim::ScriptedReply drip(std::size_t bytes_per_second, std::string body) {
  sim::ScriptedReply reply;
  reply.body = std::move(body);
  reply.fault = sim::ScriptedReply::Fault::Drip;
  reply.drip_rate = bytes_per_second;
  return reply;
}

sim::ScriptedReply plain(std::string body, int status = 200) {
  sim::ScriptedReply reply;
  reply.status = status;
  reply.body = std::move(body);
  return reply;
}

// How the master misbehaves: scripted on its server, or set in its ORVEL20
// endpoint's options, before it starts.
using Misbehaviour = std::function<void(sim::Server&, sim::Orvel20UploadOptions&)>;

Misbehaviour scripted(const char* method, const char* path, sim::ScriptedReply reply) {
  return [=](sim::Server& server, sim::Orvel20UploadOptions&) { server.script(method, path, {reply}); };
}

struct LimitRow {
  const char* name;
  jobs::Family family;
  net::Exchange exchange;
  std::function<void(net::ExchangeLimits&)> shorten;
  Misbehaviour misbehave;
  std::vector<Line> lines;  // of the log, each "{kind}: {message}"
  tavrin::Outcome outcome;
  std::chrono::milliseconds bound;
};

void PrintTo(const LimitRow& row, std::ostream* out) {
  *out << row.name;
}

class ShortenedUploadLimit : public ::testing::TestWithParam<LimitRow> {
 protected:
  ShortenedUploadLimit() { tavrin::override_startup_settings({kPassword, "https://127.0.0.1"}); }

  testing_support::TempDir dir_;
  testing_support::ScopedWorkingDirectory cwd_{dir_.path()};
};

TEST_P(ShortenedUploadLimit, EndsTheUploadWithinTheShortenedLimit) {
  const LimitRow& row = GetParam();
  const ShortLimit shortened(row.exchange, defaults_with(row.exchange, row.shorten));
  auto master = sim::start_on_free_loopback(kOctet, [&](sim::Server& server) {
    sim::Orvel20UploadOptions orvel20;
    orvel20.digest.password = kPassword;
    row.misbehave(server, orvel20);
    sim::add_orvel45_upload_endpoint(server);
    sim::add_orvel20_upload_endpoint(server, orvel20);
  });
  testing_support::write_file(dir_ / "archive.zip", sim::make_iodd_zip(kDevice));
  std::vector<std::string> lines;
  const auto log = [&](const std::string& message, const std::string& kind) { lines.push_back(kind + ": " + message); };

  const auto started = Clock::now();
  const tavrin::Outcome outcome = jobs::install_archive(row.family, master->host(), kDevice, log,
                                                        tavrin::OpenedFile::open("archive.zip"), {false, ""});
  const auto took = Clock::now() - started;

  EXPECT_THAT(lines, ::testing::ElementsAreArray(row.lines));
  EXPECT_EQ(outcome, row.outcome);
  EXPECT_LT(took, row.bound);
  master->stop();  // wakes a request the master still holds
}

const std::string kXml = sim::iodd_member_name(kDevice);

INSTANTIATE_TEST_SUITE_P(
    Rows, ShortenedUploadLimit,
    ::testing::Values(
        // The default floor, 1 KiB/s over 60 s, would hold the worker a minute.
        LimitRow{"orvel45_verdict_dripped_past_a_short_rate_floor",
                 jobs::Family::Orvel45,
                 net::Exchange::Orvel45Upload,
                 [](net::ExchangeLimits& l) { l.timeouts.stall = 1s; },
                 scripted("POST", sim::kOrvel45UploadPath, drip(50, R"({"success":1})" + std::string(4000, ' '))),
                 {"error: An error occurred during POST: Operation too slow. Less than 1024 bytes/sec transferred "
                  "the last 1 seconds"},
                 tavrin::Outcome::MasterUnreachable,
                 15s},
        // 4 KiB is far below the default cap of 256 KiB.
        LimitRow{
            "orvel45_verdict_past_a_small_cap",
            jobs::Family::Orvel45,
            net::Exchange::Orvel45Upload,
            [](net::ExchangeLimits& l) { l.max_body = 1 * KiB; },
            scripted("POST", sim::kOrvel45UploadPath, plain("<html>" + std::string(4 * KiB, 'x') + "</html>", 500)),
            {"error: Cannot read the master's reply for P-1: the reply is larger than 1 KiB"},
            tavrin::Outcome::UploadRefused,
            8s},
        // The default stall limit of an ORVEL20 exchange is 30 s.
        LimitRow{"orvel20_go_ahead_held_past_a_short_stall_limit",
                 jobs::Family::Orvel20,
                 net::Exchange::Orvel20Exchange,
                 [](net::ExchangeLimits& l) { l.timeouts.stall = 1s; },
                 scripted("GET", "/file_upload", sim::held_for(20s)),
                 {"error: No go-ahead from the master for " + kXml +
                  ": Operation too slow. Less than 1 bytes/sec transferred the last 1 seconds"},
                 tavrin::Outcome::MasterUnreachable,
                 8s},
        LimitRow{"orvel20_status_reply_past_a_small_cap",
                 jobs::Family::Orvel20,
                 net::Exchange::Orvel20Exchange,
                 [](net::ExchangeLimits& l) { l.max_body = 1 * KiB; },
                 [](sim::Server&, sim::Orvel20UploadOptions& o) {
                   o.first_status = {
                       sim::raw_status_reply(R"({"status":0,"padding":")" + std::string(4 * KiB, 'p') + "\"}")};
                 },
                 {AllOf(StartsWith("error: No go-ahead from the master for " + kXml + ": The reply from http://"),
                        EndsWith("was refused: the reply is larger than 1 KiB"))},
                 tavrin::Outcome::MasterUnreachable,
                 8s},
        // The default completion poll asks for two minutes.
        LimitRow{"orvel20_completion_never_confirmed_within_a_short_poll",
                 jobs::Family::Orvel20,
                 net::Exchange::Orvel20Exchange,
                 [](net::ExchangeLimits& l) { l.completion_poll = 1s; },
                 [](sim::Server&, sim::Orvel20UploadOptions& o) { o.completion_status = 6; },
                 {"info: Uploading file: " + kXml,
                  "error: Upload of " + kXml + " not confirmed by the master after 1 s; giving up."},
                 tavrin::Outcome::NotConfirmed,
                 8s}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
