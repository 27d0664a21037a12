// Hostile and broken peers against the real client over loopback. Each row is
// one reply the simulator sends; it asserts what the user is told, what is on
// disk afterwards, what the peer received, and that the call came back within
// a generous bound (it did not hang). Limits that would make a row wait tens
// of seconds are shortened through net::override_limits.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include "core/limits.h"
#include "core/startup_settings.h"
#include "jobs/batch_jobs.h"
#include "jobs/discovery.h"
#include "net/exchange_limits.h"
#include "net/session.h"
#include "repository/iodd_finder.h"
#include "sim/discovery_documents.h"
#include "sim/finder.h"
#include "sim/generated_body.h"
#include "sim/iodd_archive.h"
#include "sim/server.h"
#include "sim/simulator.h"
#include "sim/test_ca.h"
#include "support/temp_dir.h"
#include "support/trusted_test_ca.h"
#include "support/window_calls.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using sim::ScriptedReply;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using Clock = std::chrono::steady_clock;

// Sends scripted replies from loopback servers into the download job, the discovery job and a bare
// net::Session, then checks what came out. A finder row scripts a search or a download, runs the
// job for one device without a master, and compares window lines, files, request counts and
// elapsed time. A discovery row does the same for a master's port document and also checks how the
// listing ended. Both fixtures hold a ShortLimits, which changes limits shared through net until
// it is destroyed. Servers must be scripted before the job runs, and their addresses go into the
// settings only once they are started.
constexpr int kOctet = 71;
constexpr std::size_t MiB = 1024 * 1024;

// Short stand-ins for the limits a drip runs into, so no row waits long:
// the search's 15-second ceiling becomes 2 seconds, the download's "1 KiB/s
// over 30 seconds" becomes "1 KiB/s over 2 seconds", the listing's 5- and
// 15-second ceilings become 1.5 seconds.
constexpr net::Timeouts kShortSearch{5000ms, 2000ms, 5s};
// The second value, a ceiling in the other two sets, is 0 here. What ends a slow download is the
// last pair: fewer than 1024 bytes a second over 2 seconds.
constexpr net::Timeouts kShortDownload{5000ms, 0ms, 2s, 1024};
// The 1500 ms ceiling alone has to end a slow listing; no stall time is set.
constexpr net::Timeouts kShortListing{5000ms, 1500ms, 0s};

// Holds the shortened limits for the lifetime of a fixture. The destructor goes back to the
// defaults, not to whatever was in force before, so two of these must not overlap: the first to go
// would end the other's limits too.
class ShortLimits {
 public:
  ShortLimits() {
    // Only the times are shortened. The size caps are the program's own, so the rows on oversized
    // replies still measure the real limits.
    net::override_limits(net::Exchange::FinderSearch, {kShortSearch, tavrin::limits::kFinderSearchReply});
    net::override_limits(net::Exchange::FinderDownload, {kShortDownload, tavrin::limits::kFinderArchive});
    net::override_limits(net::Exchange::Discovery, {kShortListing, tavrin::limits::kDiscoveryDocument});
    // The retry after a digest challenge is an exchange of its own with its own limits. Without
    // this line the retry that drips would wait for the full ceiling.
    net::override_limits(net::Exchange::DiscoveryDigestRetry, {kShortListing, tavrin::limits::kDiscoveryDocument});
  }
  ~ShortLimits() { net::restore_default_limits(); }
  // A copy would restore the defaults when it died, while the original was still in use.
  ShortLimits(const ShortLimits&) = delete;
  ShortLimits& operator=(const ShortLimits&) = delete;
};

// With chunked set, the reply's length is not announced, so the client can find out that it is too
// large only by counting what arrives.
ScriptedReply generated(sim::GeneratedBody body, bool chunked = false) {
  ScriptedReply reply;
  reply.generated = std::move(body);
  reply.chunked = chunked;
  return reply;
}

// The pace is what makes such a reply hostile. At 200 bytes a second, 1 MiB would take about 87
// minutes, so a client without a time or speed limit would seem to hang.
ScriptedReply drip(std::size_t bytes_per_second, sim::GeneratedBody body) {
  ScriptedReply reply = generated(std::move(body));
  reply.fault = ScriptedReply::Fault::Drip;
  reply.drip_rate = bytes_per_second;
  return reply;
}

// The location is used as given, so the caller must pass a complete address; its scheme decides
// whether the client may follow.
ScriptedReply redirect_to(const std::string& location) {
  ScriptedReply reply;
  reply.fault = ScriptedReply::Fault::Redirect;
  reply.location = location;
  return reply;
}

// The fault keeps its default, so callers can start from this reply and add one, as
// dropped_document does.
ScriptedReply with_plain_body(std::string body) {
  ScriptedReply reply;
  reply.body = std::move(body);
  return reply;
}

// --- The finder: search and download, through the download-and-upload job ---

constexpr const char* kProduct = "P-1";
constexpr const char* kArchiveName = "iodd_file_P-1.zip";
constexpr const char* kOldArchive = "the archive stored earlier";

// Every call the job makes on the window, in order.
class RecordingBatchView : public testing_support::WindowCalls {
 public:
  void log(const std::string& message, const std::string& kind) override { lines.push_back(kind + ": " + message); }
  // Boxes go into the same list as log lines, so an unexpected one breaks a row's count of two
  // lines.
  void show_warning_box(const std::string& text) override { lines.push_back("warning box: " + text); }
  // Progress calls are ignored, which keeps the line count about messages alone.
  void show_progress() override {}
  void reset_progress(int) override {}
  void update_progress(int, int) override {}
  void complete_progress() override {}

  std::vector<std::string> lines;
};

// What a row's peer does, given the finder and the address of a plain-http
// server that a downgrading redirect would lead to.
struct FinderPeer {
  // A reference to the fixture's finder: the replies a row scripts here are the ones the job then
  // meets.
  sim::Finder& finder;
  std::string plain_base_url;
};

// The expected request counts show where the job stopped. A refused search must leave downloads at
// 0, while a fault in the download comes after exactly one search.
struct FinderRow {
  const char* name;
  std::function<void(FinderPeer&)> script;
  std::string error;  // part of the job's "Error fetching IODD file for P-1: {error}"
  std::size_t searches;
  std::size_t downloads;
  std::chrono::milliseconds bound;
};

void PrintTo(const FinderRow& row, std::ostream* out) {
  *out << row.name;
}

// Gives the downgrading redirect the same path and query as a search, so that only the scheme and
// address differ. The product goes in unescaped between the encoded quotes: P-1 ends the target
// with productName=%22P-1%22. A name with reserved characters would need encoding first.
std::string search_target(const std::string& product) {
  return "/api/drivers?page=0&size=8&status=APPROVED&status=UPLOADED&productName=%22" + product + "%22";
}

sim::Server::Options https_options(const sim::TestCertificates& certificates) {
  sim::Server::Options options;
  options.cert_file = certificates.server_cert_file;
  options.key_file = certificates.server_key_file;
  return options;
}

// Must hold the product the job asks for, because rows that script only the download rely on the
// search being answered from this catalogue.
std::vector<sim::FinderProduct> catalogue() {
  sim::FinderProduct product;
  product.product_name = kProduct;
  return {product};
}

// A finder over verified https, a plain-http server beside it, and an archive
// stored earlier in the working directory.
class FinderWorld : public ::testing::Test {
 protected:
  FinderWorld() : finder_(catalogue(), https_options(ca_.certificates())), cwd_(work_.path()) {
    finder_.start();
    // The finder is started first and its address taken afterwards; the job finds it through these
    // settings.
    tavrin::override_startup_settings({"marbles", finder_.base_url()});
    // The plain server really listens. Were it down, a client that wrongly followed the downgrade
    // would fail to connect, and the count of 0 requests would prove nothing.
    plain_.start();
    testing_support::write_file(work_ / kArchiveName, kOldArchive);
  }
  ~FinderWorld() override {
    finder_.stop();
    plain_.stop();
  }

  std::set<std::string> files() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(work_.path())) names.insert(entry.path().filename().string());
    return names;
  }

  // Declared first, so it is built before the servers and destroyed after them: the short limits
  // hold for the whole life of the fixture.
  ShortLimits limits_;
  testing_support::TrustedTestCa ca_;
  sim::Finder finder_;
  // Where a redirect that downgrades to plain http would lead: it must
  // never be asked anything.
  sim::Server plain_{sim::Server::Options{}};
  // Must stay ahead of cwd_, which is built from its path and is destroyed before it.
  testing_support::TempDir work_;
  testing_support::ScopedWorkingDirectory cwd_;
};

class HostileFinder : public FinderWorld, public ::testing::WithParamInterface<FinderRow> {};

TEST_P(HostileFinder, CostsOneDeviceWithAClearLineAndKeepsTheOldArchive) {
  const FinderRow& row = GetParam();
  // Passed to the row by reference and needed only while its script runs, before the job starts.
  FinderPeer peer{finder_, plain_.base_url()};
  row.script(peer);
  jobs::BatchInputs inputs;
  inputs.selected = {kProduct};
  inputs.family = std::nullopt;  // no master: the row ends before any upload

  RecordingBatchView view;
  // A steady clock, so a change of the system time cannot make a row pass or fail.
  const auto started = Clock::now();
  jobs::download_and_upload(inputs, view);
  const auto took = Clock::now() - started;

  // Stops the test here because the next checks index both lines. Exactly two also means that the
  // failure is told once and no warning box comes with it.
  ASSERT_EQ(view.lines.size(), 2u) << ::testing::PrintToString(view.lines);
  EXPECT_EQ(view.lines[0], std::string("info: Fetching IODD file for device: ") + kProduct);
  EXPECT_THAT(view.lines[1], StartsWith(std::string("error: Error fetching IODD file for ") + kProduct + ": "));
  // Only a part is compared, since libcurl's messages can go on with details that vary, such as
  // the milliseconds elapsed.
  EXPECT_THAT(view.lines[1], HasSubstr(row.error));

  // The earlier archive must be the only file: a leftover partial download or a lost archive would
  // both change the set.
  EXPECT_EQ(files(), std::set<std::string>{kArchiveName}) << "no partial download may be left behind";
  EXPECT_EQ(testing_support::read_file(work_ / kArchiveName), kOldArchive);

  // Counted at the server, so a silent retry by the client would show up here.
  EXPECT_EQ(finder_.searches().size(), row.searches);
  EXPECT_EQ(finder_.downloads(kProduct).size(), row.downloads);
  // An error text alone would not show that the client held back; it must refuse the scheme before
  // it sends anything.
  EXPECT_EQ(plain_.request_count(), 0u) << "nothing may reach a plain-http address";
  EXPECT_LT(took, row.bound);
}

// The search is left unscripted, so it succeeds from the catalogue and the job goes on to the
// download.
void script_download(FinderPeer& peer, ScriptedReply reply) {
  peer.finder.script_download(kProduct, {reply});
}
// Replaces the answer to the search itself, so these rows end with no download asked for.
void script_search(FinderPeer& peer, ScriptedReply reply) {
  peer.finder.script_search(kProduct, {reply});
}

// Each header is at least 60 characters, 10 of name and 50 of value. The row's 20,000 of them
// therefore exceed 1.2 million bytes, far past the 300 KiB cap, while the body itself is a valid
// reply.
ScriptedReply with_many_headers(std::size_t count) {
  ScriptedReply reply = with_plain_body(sim::search_reply_body({}));
  for (std::size_t i = 0; i < count; ++i) {
    reply.headers.emplace_back("X-Filler-" + std::to_string(i), std::string(50, 'h'));
  }
  return reply;
}

// Sizes are chosen so that one limit trips at a time. The 900 KiB of brackets stays under the 1
// MiB cap, so the nesting check has to refuse it; 30 MiB of zeros goes over the cap before the
// values matter. The announced archive is a single byte over its limit.
INSTANTIATE_TEST_SUITE_P(
    Replies, HostileFinder,
    ::testing::Values(
        FinderRow{"deep_search_document",
                  [](FinderPeer& p) { script_search(p, generated(sim::open_brackets(900 * 1024))); },
                  "The IODD finder's search reply was refused: the JSON document is nested more than 64 levels deep", 1,
                  0, 10s},
        FinderRow{"search_document_of_too_many_values",
                  [](FinderPeer& p) { script_search(p, generated(sim::array_of_zeros(400'000))); },
                  "The IODD finder's search reply was refused: the JSON document holds more than 100000 values", 1, 0,
                  10s},
        FinderRow{"huge_search_document_announced",
                  [](FinderPeer& p) { script_search(p, generated(sim::array_of_zeros(30 * MiB))); },
                  "was refused: the reply is larger than 1 MiB", 1, 0, 10s},
        FinderRow{"huge_search_document_unannounced",
                  [](FinderPeer& p) { script_search(p, generated(sim::array_of_zeros(30 * MiB), true)); },
                  "was refused: the reply is larger than 1 MiB", 1, 0, 10s},
        // libcurl's own cap on headers (300 KiB) ends a flood of them.
        FinderRow{"search_headers_without_end", [](FinderPeer& p) { script_search(p, with_many_headers(20'000)); },
                  "Too large response headers", 1, 0, 10s},
        FinderRow{"drip_search",
                  [](FinderPeer& p) {
                    // Never a 5-second stall, so only the ceiling ends it.
                    script_search(p, drip(20, sim::GeneratedBody{sim::search_reply_body({}), "", 0, ""}));
                  },
                  "Operation timed out after", 1, 0, 8s},
        FinderRow{"drip_download", [](FinderPeer& p) { script_download(p, drip(200, sim::filler(MiB))); },
                  "Operation too slow. Less than 1024 bytes/sec transferred the last 2 seconds", 1, 1, 10s},
        FinderRow{"search_redirected_to_http",
                  [](FinderPeer& p) { script_search(p, redirect_to(p.plain_base_url + search_target(kProduct))); },
                  "Protocol \"http\"", 1, 0, 10s},
        FinderRow{
            "download_redirected_to_http",
            [](FinderPeer& p) { script_download(p, redirect_to(p.plain_base_url + p.finder.download_path(kProduct))); },
            "Protocol \"http\"", 1, 1, 10s},
        FinderRow{"download_redirected_in_a_loop",
                  [](FinderPeer& p) {
                    // The download redirects to itself. The first request and the 5 redirects
                    // followed make 6 requests, so 10 scripted replies are more than the client
                    // can use up before it gives up.
                    const std::string self = p.finder.base_url() + p.finder.download_path(kProduct);
                    p.finder.script_download(kProduct, std::vector<ScriptedReply>(10, redirect_to(self)));
                  },
                  "Maximum (5) redirects followed", 1, 6, 10s},
        FinderRow{"oversized_archive_announced",
                  [](FinderPeer& p) { script_download(p, generated(sim::filler(tavrin::limits::kFinderArchive + 1))); },
                  "was refused: the reply is larger than 256 MiB", 1, 1, 10s},
        FinderRow{"oversized_archive_unannounced",
                  [](FinderPeer& p) {
                    // A cap of 1 MiB stands in for 256 MiB: the same count, without
                    // writing 256 MiB to disk first.
                    net::override_limits(net::Exchange::FinderDownload, {kShortDownload, MiB});
                    // Twice the cap and of unannounced length, so the client must stop while
                    // receiving. The override above replaces the one the fixture made, and the
                    // fixture's ShortLimits clears it at the end.
                    script_download(p, generated(sim::filler(2 * MiB), true));
                  },
                  "was refused: the reply is larger than 1 MiB", 1, 1, 10s}),
    [](const auto& info) { return std::string(info.param.name); });

// The other side of the https-only rule: a redirect that stays on https is
// followed, and the archive it leads to is stored.
TEST_F(FinderWorld, RedirectThatStaysOnHttpsIsFollowed) {
  // The mirror is a route on the same https server, so its certificate is already trusted and the
  // redirect keeps the scheme.
  finder_.server().on_get("/mirror/p1.zip", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(sim::make_iodd_zip(sim::iodd_facts_for(kProduct), "P-1-from-the-mirror.xml"), "application/zip");
  });
  finder_.script_download(kProduct, {redirect_to(finder_.base_url() + "/mirror/p1.zip")});
  std::vector<std::string> lines;
  EXPECT_TRUE(repository::fetch_iodd_file(
      kProduct, [&](const std::string& message, const std::string& kind) { lines.push_back(kind + ": " + message); }));
  // The expected archive is built a second time, so this relies on make_iodd_zip giving the same
  // bytes for the same input.
  EXPECT_EQ(testing_support::read_file(work_ / kArchiveName),
            sim::make_iodd_zip(sim::iodd_facts_for(kProduct), "P-1-from-the-mirror.xml"));
  EXPECT_EQ(finder_.server().requests_to("/mirror/p1.zip").size(), 1u);
  // Guards the index below: size() is unsigned, and with fewer than two lines the subtraction
  // would wrap around.
  ASSERT_GE(lines.size(), 2u);
  // Second from the end, because one more line follows the success message.
  EXPECT_EQ(lines[lines.size() - 2], std::string("success: IODD file downloaded successfully for ") + kProduct + ".");
}

// --- Device discovery ---------------------------------------------------------

using RecordingDiscoveryView = testing_support::RecordingDiscoveryView;

// A discovery case. The reply is a callable, so it is built when the test runs. A row without
// digest expects 1 request; one behind digest expects 2, the challenged one and the retry.
struct DiscoveryRow {
  const char* name;
  bool behind_digest;  // the master asks for a password; the hostile reply answers the retry
  std::function<ScriptedReply()> reply;
  // The {address} mark is filled in during the test, since the master's address is not known until
  // it has started.
  std::string outcome;  // the run's one call after "Connecting to device at {address}", as a prefix
  jobs::ListingEnd end;
  std::size_t requests;
  std::chrono::milliseconds bound;
};

void PrintTo(const DiscoveryRow& row, std::ostream* out) {
  *out << row.name;
}

class HostileMaster : public ::testing::TestWithParam<DiscoveryRow> {
 protected:
  ShortLimits limits_;
};

// The name Sensor A is what an honest listing would append, so a failing row must not show it.
sim::MasterPorts one_device() {
  sim::MasterPorts ports;
  ports.ports.emplace_back();
  ports.ports.back().product_name = "Sensor A";
  return ports;
}

TEST_P(HostileMaster, EndsTheListingOnceWithOneClearMessageAndNoNames) {
  const DiscoveryRow& row = GetParam();
  auto live = std::make_shared<sim::LivePorts>(one_device());
  // The callback sets up each server that is tried, and the master's real address is read back
  // from host() afterwards.
  auto master = sim::start_on_free_loopback(kOctet, [&](sim::Server& server) {
    sim::add_orvel20_info_endpoint(server, live, row.behind_digest ? sim::make_discovery_guard("pw") : nullptr);
    // One scripted reply is enough. Behind digest, the first request is met with the challenge and
    // the script is spent on the retry.
    server.script("GET", sim::kOrvel20InfoPath, {row.reply()});
  });
  jobs::DiscoverySettings settings;
  settings.family = jobs::Family::Orvel20;
  settings.ip_address = master->host();
  // Given in every row, including those whose master never asks for it.
  settings.admin_password = "pw";

  RecordingDiscoveryView view;
  const auto started = Clock::now();
  // The job has to turn every failure into a call on the view; an exception escaping from it would
  // fail the row.
  ASSERT_NO_THROW(jobs::discover_devices(settings, view));
  const auto took = Clock::now() - started;

  // Reset, connect message and outcome, nothing more. A name appended or a second error would make
  // a fourth call, and the checks below index all three.
  ASSERT_EQ(view.calls.size(), 3u) << ::testing::PrintToString(view.calls);
  EXPECT_EQ(view.calls[0], "reset_list");
  EXPECT_EQ(view.calls[1], "log info: Connecting to device at " + master->host());
  std::string outcome = row.outcome;
  const auto placeholder = outcome.find("{address}");
  // The 9 is the length of "{address}". Outcomes without the mark, such as the connection errors,
  // stay as they are.
  if (placeholder != std::string::npos) outcome.replace(placeholder, 9, master->host());
  EXPECT_THAT(view.calls[2], StartsWith(outcome)) << "no names, no rebuild of the action bar";
  // Comparing the whole vector also checks that the end was reported exactly once.
  EXPECT_EQ(view.ends, std::vector<jobs::ListingEnd>{row.end});
  EXPECT_EQ(master->request_count(), row.requests);
  EXPECT_LT(took, row.bound);
}

// A valid document, so its pace alone can end the run. At 50 bytes a second, about 75 bytes arrive
// before the 1.5-second ceiling; the document must be longer than that for the drip rows to work.
sim::GeneratedBody honest_document() {
  return sim::GeneratedBody{sim::orvel20_info_document(one_device()).dump(), "", 0, ""};
}

// The content is valid and the connection is cut partway, so the user must be told of a connection
// error and not of unreadable JSON.
ScriptedReply dropped_document() {
  ScriptedReply reply = with_plain_body(sim::orvel20_info_document(one_device()).dump());
  reply.fault = ScriptedReply::Fault::DropMidBody;
  return reply;
}

// Two kinds of ending are told apart. A reply that is refused or cannot be read gives a log line
// and Failed; a transfer that breaks off or times out gives an error box and Unreachable.
INSTANTIATE_TEST_SUITE_P(
    Replies, HostileMaster,
    ::testing::Values(
        DiscoveryRow{"deep_document", false, [] { return generated(sim::open_brackets(900 * 1024)); },
                     "log error: Cannot read the device list from {address}: the JSON document is nested more than "
                     "64 levels deep",
                     jobs::ListingEnd::Failed, 1, 10s},
        DiscoveryRow{"document_of_too_many_values", false, [] { return generated(sim::array_of_zeros(400'000)); },
                     "log error: Cannot read the device list from {address}: the JSON document holds more than "
                     "100000 values",
                     jobs::ListingEnd::Failed, 1, 10s},
        DiscoveryRow{"huge_document_announced", false, [] { return generated(sim::array_of_zeros(30 * MiB)); },
                     "log error: Cannot read the device list from {address}: the reply is larger than 1 MiB",
                     jobs::ListingEnd::Failed, 1, 10s},
        DiscoveryRow{"huge_document_unannounced", false, [] { return generated(sim::array_of_zeros(30 * MiB), true); },
                     "log error: Cannot read the device list from {address}: the reply is larger than 1 MiB",
                     jobs::ListingEnd::Failed, 1, 10s},
        DiscoveryRow{"not_json", false, [] { return with_plain_body("<html><body>Login</body></html>"); },
                     "log error: Cannot read the device list from {address}: the reply is not JSON",
                     jobs::ListingEnd::Failed, 1, 10s},
        DiscoveryRow{"document_without_its_ports", false, [] { return with_plain_body(R"({"iol":{}})"); },
                     "log error: Cannot read the device list from {address}: missing member \"ports\"",
                     jobs::ListingEnd::Failed, 1, 10s},
        DiscoveryRow{"first_request_drips_past_its_ceiling", false, [] { return drip(50, honest_document()); },
                     "error box: Connection error: Operation timed out after", jobs::ListingEnd::Unreachable, 1, 8s},
        DiscoveryRow{"digest_retry_refuses_a_deep_document", true,
                     [] { return generated(sim::open_brackets(900 * 1024)); },
                     "log error: Cannot read the device list from {address}: the JSON document is nested more than "
                     "64 levels deep",
                     jobs::ListingEnd::Failed, 2, 10s},
        DiscoveryRow{"digest_retry_reply_is_not_json", true, [] { return with_plain_body("Welcome"); },
                     "log error: Cannot read the device list from {address}: the reply is not JSON",
                     jobs::ListingEnd::Failed, 2, 10s},
        DiscoveryRow{"digest_retry_connection_dropped", true, dropped_document,
                     "error box: Connection error: ", jobs::ListingEnd::Unreachable, 2, 10s},
        DiscoveryRow{"digest_retry_drips_past_its_ceiling", true, [] { return drip(50, honest_document()); },
                     "error box: Connection error: Operation timed out after", jobs::ListingEnd::Unreachable, 2, 8s}),
    [](const auto& info) { return std::string(info.param.name); });

// --- The same replies from tavrin-sim's configuration, for demos ----------------

TEST(SimulatorConfig, ScriptsHostileRepliesForAMasterAndTheFinder) {
  testing_support::TempDir dir;
  const testing_support::ScopedWorkingDirectory cwd(dir.path());
  // The 100 open brackets are enough to pass the limit of 64 levels. Nothing has to listen at the
  // redirect's address, because the client refuses its scheme first.
  nlohmann::json config = nlohmann::json::parse(R"({
    "orvel45": null,
    "orvel20": {"octet": 71, "ports": [{"product_name": "Sensor A"}],
                "replies": [{"generated": {"open_brackets": 100}}]},
    "finder": {"port": 0, "products": [{"product_name": "P-1",
               "download_replies": [{"fault": "redirect", "location": "http://127.0.0.1:9/p1.zip"}]}]}
  })");
  // Set after parsing because the temporary directory's path is known only at run time; the
  // certificates then disappear with it.
  config["cert_dir"] = (dir / "certs").string();
  sim::Simulator world(config);
  const testing_support::TrustedTestCa program_ca;  // restores CURL_CA_BUNDLE afterwards
  // Comes after program_ca is built, so that the simulator's own CA file is the one in force and
  // program_ca still puts the variable back at the end.
  setenv("CURL_CA_BUNDLE", world.ca_file().c_str(), 1);
  tavrin::override_startup_settings({"marbles", world.finder()->base_url()});

  jobs::DiscoverySettings settings;
  settings.family = jobs::Family::Orvel20;
  settings.ip_address = world.orvel20()->host();
  RecordingDiscoveryView first;
  jobs::discover_devices(settings, first);
  EXPECT_THAT(first.calls.back(), HasSubstr("the JSON document is nested more than 64 levels deep"));
  RecordingDiscoveryView second;  // the script answered one request; the master is honest again
  jobs::discover_devices(settings, second);
  // The third call, after the list reset and the connect message, is now a name where the first
  // run had an error.
  EXPECT_EQ(second.calls[2], "append: Sensor A");

  jobs::BatchInputs inputs;
  inputs.selected = {"P-1"};
  inputs.family = std::nullopt;
  RecordingBatchView view;
  jobs::download_and_upload(inputs, view);
  ASSERT_EQ(view.lines.size(), 2u);
  EXPECT_THAT(view.lines[1], HasSubstr("Protocol \"http\""));
  // No earlier archive was placed in this directory, so the file must not exist at all.
  EXPECT_FALSE(fs::exists(dir / "iodd_file_P-1.zip"));
}

// --- What was sound before and must stay so -----------------------------------

// Digest credentials are for the master that asked: a redirect to another
// address is followed without them.
TEST(KeptSound, CredentialsNeverFollowARedirectToAnotherHost) {
  // The second address serves the same document without a guard, so the redirected request can
  // succeed without credentials.
  auto elsewhere_ports = std::make_shared<sim::LivePorts>(one_device());
  auto elsewhere = sim::start_on_free_loopback(
      kOctet, [&](sim::Server& server) { sim::add_orvel20_info_endpoint(server, elsewhere_ports); });
  auto ports = std::make_shared<sim::LivePorts>(one_device());
  auto master = sim::start_on_free_loopback(kOctet, [&](sim::Server& server) {
    sim::add_orvel20_info_endpoint(server, ports, sim::make_discovery_guard("pw"));
    // The first request draws the digest challenge; the redirect answers the retry, the moment
    // when the client has credentials it could pass on.
    server.script("GET", sim::kOrvel20InfoPath, {redirect_to("http://" + elsewhere->host() + sim::kOrvel20InfoPath)});
  });
  jobs::DiscoverySettings settings;
  settings.family = jobs::Family::Orvel20;
  settings.ip_address = master->host();
  settings.admin_password = "pw";
  RecordingDiscoveryView view;

  jobs::discover_devices(settings, view);

  const auto asked = master->requests();
  // The unanswered request and its digest retry. The count must be right before asked[1] is read.
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[1].digest_verdict, "ok") << "the master that asked got the answer";
  const auto followed = elsewhere->requests();
  ASSERT_EQ(followed.size(), 1u);
  // Seen from the receiving server: the request arrived, but carried no Authorization header.
  EXPECT_FALSE(followed[0].header("Authorization").has_value());
  // The run finishes as a normal listing, so dropping the credentials does not break the redirect
  // itself.
  EXPECT_EQ(view.calls.back(), "rebuild_action_bar");
  EXPECT_EQ(view.ends, std::vector<jobs::ListingEnd>{jobs::ListingEnd::Listed});
}

// A certificate from a trusted CA, but for another name than the one asked
// for, is refused before a request is sent.
TEST(KeptSound, CertificateForAnotherHostIsRefused) {
  const testing_support::TrustedTestCa ca;
  sim::Server::Options options = https_options(ca.certificates());
  // The CA is trusted and the server is reachable, which leaves the name as the only thing wrong
  // with the connection.
  options.host = "127.0.0.2";  // the certificate names 127.0.0.1, localhost and ::1
  sim::Server server(options);
  server.on_get("/x", [](const httplib::Request&, httplib::Response& res) { res.set_content("secret", "text/plain"); });
  server.start();
  net::Session session;
  net::Request request;
  request.url = server.base_url() + "/x";
  request.timeouts = kShortSearch;
  // A try block instead of EXPECT_THROW, because the message has to be checked too. Returning
  // normally is reported as a failure, and an exception of another type fails the test by
  // escaping.
  try {
    session.perform(request);
    ADD_FAILURE() << "the wrong name was accepted";
  } catch (const net::TransportError& error) {
    EXPECT_THAT(error.what(), HasSubstr("127.0.0.2"));
  }
  // The handler would have counted a request; 0 shows that the connection ended before any HTTP
  // was sent.
  EXPECT_EQ(server.request_count(), 0u);
}

}  // namespace
