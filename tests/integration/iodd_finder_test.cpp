/*
 * Runs repository::fetch_iodd_file against a simulated finder over HTTPS and compares the log
 * lines, the requests the simulator recorded and the files left behind. FinderTest starts the
 * simulator, points the startup settings at its address and moves the process into a temporary
 * directory, where the archives land. A test scripts replies where it needs them, calls fetch and
 * then compares; otherwise the simulator answers from catalogue(). An unsuccessful fetch shows in
 * one of two ways: it returns false after logging an error, or it throws, and failure_of sorts the
 * exceptions into transport failures and others.
 */
#include "repository/iodd_finder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <ostream>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/startup_settings.h"
#include "net/transport_error.h"
#include "sim/finder.h"
#include "sim/iodd_archive.h"
#include "sim/test_ca.h"
#include "support/file_size_limit.h"
#include "support/identity_line.h"
#include "support/temp_dir.h"
#include "support/trusted_test_ca.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using sim::ScriptedReply;
using testing_support::read_file;
using testing_support::write_file;

// Equality covers text and kind, so comparing whole vectors also catches a missing, extra or
// reordered line.
struct LogLine {
  std::string message;
  std::string kind;
  bool operator==(const LogLine&) const = default;
};

// googletest finds this by argument-dependent lookup, so it must stay in LogLine's namespace.
// Without it a failed comparison would print raw bytes.
void PrintTo(const LogLine& line, std::ostream* os) {
  *os << line.kind << ": \"" << line.message << '"';
}

enum class Failure { Transport, Other };

// Runs `action`, which must fail with a failure of that kind; gives its
// description. A transport failure must never stand in for another kind,
// nor the other way round: the batch job treats them differently.
std::string failure_of(Failure kind, const std::function<void()>& action) {
  // Handlers are tried in order, so TransportError stands first: below std::runtime_error, it
  // would be taken for the other kind if it derives from it. Exceptions of further types pass
  // through and fail the test.
  try {
    action();
    ADD_FAILURE() << "no failure";
  } catch (const net::TransportError& e) {
    if (kind == Failure::Transport) return e.what();
    ADD_FAILURE() << "a transport failure: " << e.what();
  } catch (const std::runtime_error& e) {
    if (kind == Failure::Other) return e.what();
    ADD_FAILURE() << "not a transport failure: " << e.what();
  }
  // ADD_FAILURE does not stop the test, so callers get an empty text and go on to their remaining
  // checks.
  return "";
}

// Builds a reply without a fault; tests that need one set it on the result.
ScriptedReply reply(int status, std::string body = "", std::string content_type = "application/json") {
  ScriptedReply r;
  r.status = status;
  r.body = std::move(body);
  r.content_type = std::move(content_type);
  return r;
}

sim::Server::Options https_options(const sim::TestCertificates& certificates) {
  sim::Server::Options options;
  options.host = "127.0.0.1";
  // Port 0 lets the system choose a free port, so the address is known only once the server runs.
  options.port = 0;
  options.cert_file = certificates.server_cert_file;
  options.key_file = certificates.server_key_file;
  return options;
}

// The products differ in what they exercise: characters to encode, ids given as numbers or as
// text, and names that turn into the same file name.
std::vector<sim::FinderProduct> catalogue() {
  std::vector<sim::FinderProduct> products;
  const auto add = [&](std::string name, json vendor, json iodd) {
    sim::FinderProduct product;
    product.product_name = std::move(name);
    product.vendor_id = std::move(vendor);
    product.iodd_id = std::move(iodd);
    products.push_back(std::move(product));
  };
  add("AB 5/C", 310, 1001);
  add("Sensör", 310, 1002);
  add("a+b%#?&=", 311, "X-1003");
  add("x~_.-y", "0312", 1004);  // a text of digits: an IODD names its vendor by number
  // Both "/" here and ":" in the next name become "_", so the two products share
  // iodd_file_A_B.zip.
  add("A/B", 313, 1005);
  add("A:B", 313, 1006);
  sim::FinderProduct big;
  big.product_name = "Big";
  big.iodd_id = 1007;
  // 1 MiB, four times the file size limit that the full disk test sets.
  big.generated_archive_size = 1024 * 1024;
  products.push_back(big);
  return products;
}

class FinderTest : public ::testing::Test {
 protected:
  FinderTest() : finder(catalogue(), https_options(ca.certificates())), cwd(work.path()) {
    // Must come before base_url(), since the port is chosen at the start. Overriding the settings
    // afterwards sends fetch_iodd_file to this test's own simulator.
    finder.start();
    tavrin::override_startup_settings({"marbles", finder.base_url()});
  }
  ~FinderTest() override { finder.stop(); }

  // Log lines pile up in `logged` over several calls, so a test that fetches twice compares the
  // lines of both.
  bool fetch(const std::string& device) {
    return repository::fetch_iodd_file(device, [this](const std::string& message, const std::string& kind) {
      logged.push_back({message, kind});
    });
  }

  // Lists whatever is in the working directory, directories and dot files included, so a forgotten
  // temporary file breaks an exact comparison. Being a set, it does not depend on the directory's
  // order.
  std::set<std::string> files() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(work.path())) names.insert(entry.path().filename().string());
    return names;
  }

  // Seconds between consecutive download requests, as the finder saw them.
  std::vector<double> gaps_between_downloads(const std::string& product) const {
    // Three downloads give two gaps; with fewer than two the result is empty, and a loop over it
    // checks nothing.
    const auto downloads = finder.downloads(product);
    std::vector<double> gaps;
    for (std::size_t i = 1; i < downloads.size(); ++i)
      gaps.push_back(downloads[i].at_seconds - downloads[i - 1].at_seconds);
    return gaps;
  }

  static LogLine fetching(const std::string& device) { return {"Fetching IODD file for device: " + device, "info"}; }
  static LogLine identity(const std::string& device) { return {testing_support::sim_identity_line(device), "info"}; }
  static LogLine stored(const std::string& device) {
    return {"IODD file downloaded successfully for " + device + ".", "success"};
  }

  // The declaration order matters: the finder needs the CA's certificates, and cwd needs the path
  // of work. In the reverse order of destruction, the process leaves the directory before work
  // goes away.
  testing_support::TrustedTestCa ca;
  sim::Finder finder;
  testing_support::TempDir work;
  testing_support::ScopedWorkingDirectory cwd;
  std::vector<LogLine> logged;
};

// --- Found and stored -------------------------------------------------------

struct FoundCase {
  const char* name;
  std::string product;
  std::string encoded;  // as the search query must carry it
  std::string download_path;
  std::string file_name;
};

// Uses WithParamInterface because TestWithParam would bring in ::testing::Test a second time,
// beside the one from FinderTest.
class FoundProduct : public FinderTest, public ::testing::WithParamInterface<FoundCase> {};

TEST_P(FoundProduct, IsSearchedByEncodedNameAndStoredUnderItsSanitisedName) {
  const FoundCase& c = GetParam();
  ASSERT_TRUE(fetch(c.product));

  // The order is part of the check: the identity line comes after the archive has been reported as
  // stored.
  EXPECT_EQ(logged, (std::vector<LogLine>{fetching(c.product), stored(c.product), identity(c.product)}));
  EXPECT_EQ(files(), std::set<std::string>{c.file_name});
  // The finder's archive names the hit's vendor, so it is the served one.
  EXPECT_EQ(read_file(work / c.file_name), finder.archive_bytes(c.product, 0, 1 << 30));

  const auto searches = finder.searches();
  ASSERT_EQ(searches.size(), 1u);
  // Compares the target as sent, before decoding. The name is wrapped in encoded quotes: AB 5/C
  // becomes %22AB%205/C%22, with the space as %20 rather than "+" and the slash left as it is.
  EXPECT_EQ(searches[0].target,
            "/api/drivers?page=0&size=8&status=APPROVED&status=UPLOADED&productName=%22" + c.encoded + "%22");
  const auto downloads = finder.downloads(c.product);
  ASSERT_EQ(downloads.size(), 1u);
  EXPECT_EQ(downloads[0].target, c.download_path);
  for (const auto& request : {searches[0], downloads[0]}) {
    EXPECT_EQ(request.method, "GET");
    EXPECT_FALSE(request.header("Authorization").has_value()) << "the finder gets no credentials";
  }
  EXPECT_EQ(searches[0].connection_id, downloads[0].connection_id) << "the download reuses the search's connection";
}

// The query is encoded byte by byte, so "ö" gives the two UTF-8 bytes %C3%B6. The file name
// follows other rules: "/" and "?" become "_", while "+", "%", "#", "&" and "=" stay. The text
// vendor id 0312 keeps its leading zero in the path.
INSTANTIATE_TEST_SUITE_P(
    Names, FoundProduct,
    ::testing::Values(FoundCase{"space_and_slash", "AB 5/C", "AB%205/C", "/api/vendors/310/iodds/1001/files/zip/rated",
                                "iodd_file_AB 5_C.zip"},
                      FoundCase{"non_ascii", "Sensör", "Sens%C3%B6r", "/api/vendors/310/iodds/1002/files/zip/rated",
                                "iodd_file_Sensör.zip"},
                      FoundCase{"reserved_characters_and_text_id", "a+b%#?&=", "a%2Bb%25%23%3F%26%3D",
                                "/api/vendors/311/iodds/X-1003/files/zip/rated", "iodd_file_a+b%#_&=.zip"},
                      FoundCase{"unreserved_marks_and_text_vendor", "x~_.-y", "x~_.-y",
                                "/api/vendors/0312/iodds/1004/files/zip/rated", "iodd_file_x~_.-y.zip"}),
    [](const auto& info) { return std::string(info.param.name); });

// The second fetch replaces the first one's file without an error or a warning, so the archive on
// disk is that of the product fetched last.
TEST_F(FinderTest, ProductsSharingAnArchiveNameOverwriteEachOther) {
  ASSERT_TRUE(fetch("A/B"));
  ASSERT_TRUE(fetch("A:B"));
  EXPECT_EQ(files(), std::set<std::string>{"iodd_file_A_B.zip"});
  EXPECT_EQ(read_file(work / "iodd_file_A_B.zip"), finder.archive_bytes("A:B", 0, 1 << 30));
  EXPECT_EQ(logged, (std::vector<LogLine>{fetching("A/B"), stored("A/B"), identity("A/B"), fetching("A:B"),
                                          stored("A:B"), identity("A:B")}));
}

// --- Search outcomes that end before any download ---------------------------

enum class Ends { WithLogLine, WithTransportFailure, WithOtherFailure };

struct SearchCase {
  const char* name;
  ScriptedReply reply;
  Ends ends;
  std::string text;  // the log line, or the start of the failure's description
};

class SearchOutcome : public FinderTest, public ::testing::WithParamInterface<SearchCase> {};

TEST_P(SearchOutcome, EndsWithoutDownloadingOrWritingAnything) {
  const SearchCase& c = GetParam();
  // One scripted reply is enough, as a search is sent once and not retried; the count of searches
  // below confirms it.
  finder.script_search("AB 5/C", {c.reply});
  // If the fetch throws, this stays the only line: the description travels in the exception and is
  // not logged as well.
  std::vector<LogLine> expected_log{fetching("AB 5/C")};
  switch (c.ends) {
    case Ends::WithLogLine:
      EXPECT_FALSE(fetch("AB 5/C"));
      expected_log.push_back({c.text, "error"});
      break;
    case Ends::WithTransportFailure:
    case Ends::WithOtherFailure: {
      const Failure kind = c.ends == Ends::WithTransportFailure ? Failure::Transport : Failure::Other;
      const std::string description = failure_of(kind, [&] { fetch("AB 5/C"); });
      // rfind with position 0 can match only at the start, so this is a prefix test; the rest of
      // the description is left open.
      EXPECT_EQ(description.rfind(c.text, 0), 0u) << description;
      break;
    }
  }
  EXPECT_EQ(logged, expected_log);
  EXPECT_EQ(finder.searches().size(), 1u);
  EXPECT_TRUE(finder.downloads("AB 5/C").empty());
  EXPECT_TRUE(files().empty());
}

// Valid JSON on purpose: with it, the status and not an unreadable body decides how the search
// ends.
const std::string kErrorPage = R"({"status":500,"error":"Internal Server Error"})";

// An ioddId of 0 counts as no id, just like a missing one. A 204 is logged and gives false,
// whereas 404, 500 and 503 throw; for a download, 404 and 503 are logged instead. Content of the
// wrong type is the one case that is not a transport failure.
INSTANTIATE_TEST_SUITE_P(
    Replies, SearchOutcome,
    ::testing::Values(
        SearchCase{"no_hits", reply(200, sim::search_reply_body({})), Ends::WithLogLine,
                   "IODD ID not found for AB 5/C."},
        SearchCase{"no_hit_with_an_id",
                   reply(200, sim::search_reply_body({{{"vendorId", 310}}, {{"vendorId", 310}, {"ioddId", 0}}})),
                   Ends::WithLogLine, "IODD ID not found for AB 5/C."},
        SearchCase{"no_content_204", reply(204), Ends::WithLogLine,
                   "Failed to retrieve IODD finder data for AB 5/C. Status code: 204"},
        SearchCase{"not_found_404", reply(404, kErrorPage), Ends::WithTransportFailure,
                   "IODD finder search failed with status 404"},
        SearchCase{"server_error_500", reply(500, kErrorPage), Ends::WithTransportFailure,
                   "IODD finder search failed with status 500"},
        SearchCase{"busy_503", reply(503, kErrorPage), Ends::WithTransportFailure,
                   "IODD finder search failed with status 503"},
        SearchCase{"not_json", reply(200, "<html><body>Maintenance</body></html>", "text/html"),
                   Ends::WithTransportFailure, "The IODD finder's search reply was refused: it is not valid JSON"},
        SearchCase{"content_of_wrong_type", reply(200, R"({"content":"AB 5/C"})"), Ends::WithOtherFailure,
                   "The IODD finder's search reply cannot be used: its \"content\" is a string, not a list of hits"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FinderTest, SearchThatStallsIsATransportFailureAfterFiveSeconds) {
  ScriptedReply stall;
  stall.fault = ScriptedReply::Fault::Stall;
  // Lasts 1.5 s longer than the five-second limit, so it is the client's timeout that ends the
  // wait.
  stall.stall = std::chrono::milliseconds{6500};
  finder.script_search("AB 5/C", {stall});
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(fetch("AB 5/C"), net::TransportError);
  // A lower bound only: it rules out a failure that came at once for some other reason, and a slow
  // machine cannot break it.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds{5});
  EXPECT_EQ(logged, std::vector<LogLine>{fetching("AB 5/C")});
}

// The download path needs both ids, as in /api/vendors/310/iodds/1001, so a hit with only an
// ioddId leads nowhere. Two errors are logged: one for the refused hit and one because no hit
// remains.
TEST_F(FinderTest, HitWithoutVendorIdIsRefusedWithoutARequest) {
  finder.script_search("AB 5/C", {reply(200, sim::search_reply_body({{{"ioddId", 1001}}}))});
  EXPECT_FALSE(fetch("AB 5/C"));
  EXPECT_EQ(finder.server().requests().size(), 1u) << "the search only";
  EXPECT_EQ(logged,
            (std::vector<LogLine>{fetching("AB 5/C"),
                                  {"Refusing a hit of the IODD finder for AB 5/C: it has no vendorId.", "error"},
                                  {"The IODD finder has no usable IODD for AB 5/C: every hit was refused.", "error"}}));
}

// --- Download retries and failures -------------------------------------------

TEST_F(FinderTest, DownloadIsRetriedAfterEach503UntilA200) {
  // The scripted 200 has an empty body, for which the simulator serves the product's own archive;
  // the comparison with make_iodd_zip below relies on that.
  finder.script_download("AB 5/C", {reply(503, "busy"), reply(503, "busy"), reply(200)});
  ASSERT_TRUE(fetch("AB 5/C"));
  EXPECT_EQ(finder.downloads("AB 5/C").size(), 3u);
  // Three downloads leave two gaps of at least a second each, so this test takes two seconds or
  // more.
  for (const double gap : gaps_between_downloads("AB 5/C")) EXPECT_GE(gap, 1.0);
  EXPECT_EQ(read_file(work / "iodd_file_AB 5_C.zip"), sim::make_iodd_zip("AB 5/C"));
  EXPECT_EQ(logged, (std::vector<LogLine>{fetching("AB 5/C"), stored("AB 5/C"), identity("AB 5/C")}));
}

TEST_F(FinderTest, ThreeBusyRepliesGiveUpAfterAThirdWait) {
  // The fourth reply should stay unused. It is there so that a fourth attempt would meet another
  // 503 and be caught by the count, rather than succeed.
  finder.script_download("AB 5/C", {reply(503, "busy"), reply(503, "busy"), reply(503, "busy"), reply(503, "busy")});
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(fetch("AB 5/C"));
  // Three replies lie only two waits apart, so three seconds in total means that the code also
  // waits once after the last 503 before it gives up.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds{3});
  EXPECT_EQ(finder.downloads("AB 5/C").size(), 3u);
  const auto gaps = gaps_between_downloads("AB 5/C");
  // Asserted first, because the loop below would pass without checking anything if there were no
  // gaps.
  ASSERT_EQ(gaps.size(), 2u);
  for (const double gap : gaps) EXPECT_GE(gap, 1.0);
  EXPECT_EQ(logged, (std::vector<LogLine>{
                        fetching("AB 5/C"),
                        {"Failed to download IODD file for AB 5/C after retries. Status code: 503", "error"}}));
  EXPECT_TRUE(files().empty());
}

// Starts with an archive already stored under the product's file name, so a test can show that an
// unsuccessful fetch neither changes it nor adds a file.
class ExistingArchive : public FinderTest {
 protected:
  // The base class has been built by now, so the finder is running and work exists.
  ExistingArchive() { write_file(work / kName, "the archive stored earlier"); }
  void expect_untouched() const {
    EXPECT_EQ(files(), std::set<std::string>{kName}) << "no temporary file may be left behind";
    EXPECT_EQ(read_file(work / kName), "the archive stored earlier");
  }
  static constexpr const char* kName = "iodd_file_AB 5_C.zip";
};

// Unlike a 503, a 404 ends the download at the first reply. The log line still says "after
// retries", as both cases share one wording.
TEST_F(ExistingArchive, Download404IsNotRetriedAndLeavesTheArchive) {
  finder.script_download("AB 5/C", {reply(404, R"({"status":404})")});
  EXPECT_FALSE(fetch("AB 5/C"));
  EXPECT_EQ(finder.downloads("AB 5/C").size(), 1u);
  EXPECT_EQ(logged, (std::vector<LogLine>{
                        fetching("AB 5/C"),
                        {"Failed to download IODD file for AB 5/C after retries. Status code: 404", "error"}}));
  expect_untouched();
}

TEST_F(ExistingArchive, DroppedDownloadIsATransportFailureAndLeavesNoPartialFile) {
  ScriptedReply drop = reply(200);
  drop.fault = ScriptedReply::Fault::DropMidBody;
  finder.script_download("AB 5/C", {drop});
  // failure_of already reports a wrong kind; the description only has to be non-empty, since its
  // wording is not fixed here.
  EXPECT_NE(failure_of(Failure::Transport, [&] { fetch("AB 5/C"); }), "");
  EXPECT_EQ(logged, std::vector<LogLine>{fetching("AB 5/C")});
  expect_untouched();
}

TEST_F(ExistingArchive, ArchiveThatCannotBeStoredIsLoggedWithItsCause) {
  fs::remove(work / kName);
  // A directory under the target's name stops the archive from taking its place, whatever rights
  // the test runs with. Removing write permission would not stop root.
  fs::create_directory(work / kName);
  EXPECT_FALSE(fetch("AB 5/C"));
  EXPECT_EQ(logged, (std::vector<LogLine>{fetching("AB 5/C"),
                                          {"Cannot store the IODD file for AB 5/C: cannot store " + std::string(kName) +
                                               ": Is a directory",
                                           "error"}}));
  EXPECT_TRUE(fs::is_directory(work / kName));
  // The directory must be the only entry left: the downloaded data may not stay behind under a
  // temporary name.
  EXPECT_EQ(files(), std::set<std::string>{kName});
}

TEST_F(FinderTest, FullDiskIsLoggedAndKeepsTheOldArchive) {
  write_file(work / "iodd_file_Big.zip", "the archive stored earlier");
  // Starts as true, so the check below can pass only if fetch really returned false. The name
  // hides the stored() helper within this test.
  bool stored = true;
  {
    // The archive of 1 MiB passes the 256 KiB limit partway through, so some of it is written
    // before the error. The inner scope lifts the limit again before the results are checked.
    const testing_support::ScopedFileSizeLimit disk_nearly_full(256 * 1024);
    stored = fetch("Big");
  }
  EXPECT_FALSE(stored);
  EXPECT_EQ(logged,
            (std::vector<LogLine>{
                fetching("Big"),
                {"Cannot store the IODD file for Big: cannot write iodd_file_Big.zip: File too large", "error"}}));
  EXPECT_EQ(files(), std::set<std::string>{"iodd_file_Big.zip"});
  EXPECT_EQ(read_file(work / "iodd_file_Big.zip"), "the archive stored earlier");
}

// --- Names that cannot be stored, certificates that cannot be trusted --------

TEST_F(FinderTest, NameWithNulIsRefusedBeforeAnyRequest) {
  // The length 4 keeps the NUL and the C after it; without it the name would end at "AB". System
  // calls take a path only up to its first NUL, so such a name could not be stored as given.
  const std::string device("AB\0C", 4);
  EXPECT_FALSE(fetch(device));
  EXPECT_EQ(logged,
            (std::vector<LogLine>{
                fetching(device),
                {"Cannot store the IODD file for " + device + ": the product name holds a NUL character.", "error"}}));
  // The check comes before the search, so nothing at all reaches the simulator.
  EXPECT_TRUE(finder.server().requests().empty());
  EXPECT_TRUE(files().empty());
}

TEST_F(FinderTest, NameTooLongForAFileIsRefusedBeforeAnyRequest) {
  // The 250 bytes alone would fit into 255. The name is too long only with the 10 bytes in front
  // and the 4 behind, so the check must measure the whole file name.
  const std::string device(250, 'n');  // 264 bytes with "iodd_file_" and ".zip"
  EXPECT_FALSE(fetch(device));
  EXPECT_EQ(
      logged,
      (std::vector<LogLine>{
          fetching(device),
          {"Cannot store the IODD file for " + device + ": File name too long (264 bytes, at most 255)", "error"}}));
  EXPECT_TRUE(finder.server().requests().empty());
  EXPECT_TRUE(files().empty());
}

// --- Temporary files of downloads that never ended ---------------------------

TEST_F(FinderTest, ADownloadRemovesTemporaryFilesThatAKilledDownloadLeft) {
  // Nobody holds a lock on this file, which marks it as left over.
  write_file(work / ".iodd_download-deadbeefdeadbeef.part", "half an archive from a killed run");
  write_file(work / ".iodd_download-0123456789abcdef.part", "a download running right now");
  // The running download holds its file through its own descriptor.
  const int running = ::open((work / ".iodd_download-0123456789abcdef.part").c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(running, 0);
  // A flock lock belongs to the open file description, so it also conflicts with a second open in
  // the same process. That lets the test play the other download without starting one.
  ASSERT_EQ(::flock(running, LOCK_EX), 0);

  ASSERT_TRUE(fetch("AB 5/C"));

  // The locked file survives and the unlocked one is gone, as is the temporary file of this fetch
  // itself.
  EXPECT_EQ(files(), (std::set<std::string>{".iodd_download-0123456789abcdef.part", "iodd_file_AB 5_C.zip"}));
  ::close(running);
}

// Does not use FinderTest, whose simulator presents a certificate that the trusted CA vouches for.
// The set-up is repeated here with a self-signed one.
TEST(FinderCertificate, UntrustedCertificateIsATransportFailureWithAReadableDescription) {
  const testing_support::TrustedTestCa ca;  // trusted, but it did not sign this server's certificate
  testing_support::TempDir directory;
  // The certificate files go into the same directory that later becomes the working directory, so
  // it is not empty even before the fetch.
  sim::Finder finder(catalogue(), https_options(sim::generate_self_signed(directory.path().string())));
  finder.start();
  tavrin::override_startup_settings({"marbles", finder.base_url()});
  const testing_support::ScopedWorkingDirectory cwd(directory.path());
  std::vector<std::string> logged;
  const std::string description = failure_of(Failure::Transport, [&] {
    repository::fetch_iodd_file("AB 5/C",
                                [&](const std::string& message, const std::string&) { logged.push_back(message); });
  });
  EXPECT_NE(description.find("certificate"), std::string::npos) << description;
  // The TLS handshake fails before any HTTP is sent, so the simulator records no request.
  EXPECT_TRUE(finder.server().requests().empty()) << "nothing may be sent to an unverified server";
  EXPECT_EQ(logged, std::vector<std::string>{"Fetching IODD file for device: AB 5/C"});
  // Looks for the one archive name, as the certificate files rule out a check for an empty
  // directory.
  EXPECT_FALSE(fs::exists(directory / "iodd_file_AB 5_C.zip"));
  finder.stop();
}

}  // namespace
