// The ORVEL20 upload transaction against the simulated master over loopback.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/limits.h"
#include "core/opened_file.h"
#include "core/startup_settings.h"
#include "masters/orvel20_exchanges.h"
#include "masters/orvel20_upload.h"
#include "net/transport_error.h"
#include "sim/iodd_document.h"
#include "sim/orvel20_upload.h"
#include "sim/server.h"
#include "support/hex_digest.h"
#include "support/sized_iodd.h"
#include "support/stdout_capture.h"
#include "support/temp_dir.h"
#include "support/zip_bomb.h"
#include "support/zip_builder.h"

namespace {

namespace fs = std::filesystem;
using sim::raw_status_reply;
using sim::status_reply;
using testing_support::read_file;

// Drives the upload client through whole transactions: it picks the IODD out of an archive, asks
// the master for a go-ahead, announces the file, sends it in chunks and polls until the master
// confirms. The fixture keeps archives in a temporary working directory, runs the simulated master
// in the same process and collects log lines, stdout and outcome. A test first writes its archive,
// then starts the master with scripted replies, then uploads, and finally compares the client's
// account with the requests and bytes the master recorded. Later tests cover uploads running at
// once, private extraction folders and the copy left behind.
constexpr int kOctet = 41;
// Both sides must agree on this: SetUp gives it to the client, and start_master gives it to the
// master's Digest guard.
constexpr const char* kPassword = "orvel20-test-password";

struct LogLine {
  std::string message;
  std::string kind;
  bool operator==(const LogLine&) const = default;
};

void PrintTo(const LogLine& line, std::ostream* out) {
  *out << "{\"" << line.message << "\", " << line.kind << "}";
}

// Parameter tables print as their case names.
template <typename Case>
requires requires(const Case& c) {
  // The constraint admits only types with a test_name, so LogLine and other types without one are
  // not drawn into this template.
  c.test_name;
}
void PrintTo(const Case& c, std::ostream* out) {
  *out << c.test_name;
}

// An IODD of exactly `size` bytes (or the smallest one, for a smaller size):
// the upload sends nothing else.
std::string iodd_of_size(std::size_t size) {
  // The size goes into the text as well, so documents of different sizes differ in content too.
  // Tests call this again with the same size to get the expected bytes, so the result must depend
  // on nothing but the size.
  return testing_support::sized_iodd("Sensor " + std::to_string(size), size);
}

// For tests in which the length of the document does not matter.
const std::string kDev = testing_support::sized_iodd("dev");

// A complete HTTP reply that carries a refusal. The client's log lines are expected to quote the
// status number, not this body.
sim::ScriptedReply with_status(int http_status) {
  sim::ScriptedReply reply;
  reply.status = http_status;
  reply.body = R"({"error":"refused"})";
  return reply;
}

// The connection breaks in the middle of the body, so the client has no usable reply even though
// the status in the text is 0. This stands for a transport failure, as opposed to the refusal made
// by with_status.
sim::ScriptedReply dropped() {
  sim::ScriptedReply reply;
  reply.body = R"({"status":0,"padding":"so that half of it is sent"})";
  reply.fault = sim::ScriptedReply::Fault::DropMidBody;
  return reply;
}

// Holds one master and the results of the latest upload. log_ grows over several uploads in one
// test, while stdout_ and outcome_ are replaced by each.
class Orvel20Transaction : public testing::Test {
 protected:
  void SetUp() override { tavrin::override_startup_settings({kPassword, "https://127.0.0.1"}); }

  // Starts the master; the Digest password defaults to the one the program uses.
  void start_master(sim::Orvel20UploadOptions options = {}) {
    // A password equal to that of default-constructed options counts as not chosen and is
    // replaced. A test that sets another one, such as "not-the-default", keeps it and so gets a
    // master that refuses the client.
    if (options.digest.password == sim::DigestGuard::Options{}.password) options.digest.password = kPassword;
    server_ = sim::start_on_free_loopback(
        kOctet, [&](sim::Server& server) { state_ = sim::add_orvel20_upload_endpoint(server, options); });
  }

  // The device's archive at the default place, "iodd_file_{device}.zip".
  void write_archive(const std::string& device, const std::vector<testing_support::ZipMember>& members) {
    // temp_ is also the working directory, so the relative name that upload() builds finds this
    // file.
    testing_support::write_zip(temp_ / ("iodd_file_" + device + ".zip"), members);
  }

  // Runs the transaction, collecting the log and what reached stdout.
  void upload(const std::string& device, std::optional<std::string> file_path = std::nullopt,
              masters::Orvel20UploadOptions options = {}) {
    // The line is stored before the hook runs, so a hook sees log_ already up to date. The hook
    // runs inside the client's log call, which holds the upload at that point while the test looks
    // around.
    auto log = [this](const std::string& message, const std::string& kind) {
      log_.push_back({message, kind});
      if (on_log_) on_log_(log_.back());
    };
    testing_support::StdoutCapture capture;
    // Cleared first, so that after an exception outcome_ is empty and not left over from an
    // earlier upload.
    outcome_.reset();
    try {
      // The archive a job would open: the one given, or the device's by its
      // default name.
      const std::string archive = file_path.value_or("iodd_file_" + device + ".zip");
      // Opening the archive is part of the guarded block: whatever is thrown from here on, the
      // captured text is still kept.
      outcome_ = masters::uploadIoddorvel20(server_->host(), device, log, tavrin::OpenedFile::open(archive), options);
    } catch (...) {
      // Saved before the exception goes on, because tests that expect a throw also check what was
      // printed until then.
      stdout_ = capture.text();
      throw;
    }
    stdout_ = capture.text();
  }

  // Requests the endpoint accepted (Digest answered), in arrival order.
  std::vector<sim::RecordedRequest> accepted() const {
    std::vector<sim::RecordedRequest> result;
    for (auto& request : server_->requests_to("/file_upload")) {
      // Drops the requests that were answered with a challenge or a refusal. A run with one
      // challenge thus has one request fewer here than requests_to() reports.
      if (request.digest_verdict == "ok") result.push_back(std::move(request));
    }
    return result;
  }

  // The GET requests among the accepted ones. In a plain run the first is the go-ahead query and
  // the rest are completion polls; after a known upload id, the first two both belong to the
  // go-ahead.
  std::vector<sim::RecordedRequest> accepted_status_queries() const {
    auto requests = accepted();
    std::erase_if(requests, [](const sim::RecordedRequest& r) { return r.method != "GET"; });
    return requests;
  }

  // Uses EXPECT because a GoogleTest ASSERT cannot return from a function with a result. With no
  // upload recorded it hands back an empty one, so the caller's comparisons fail instead of
  // reading front() of an empty list.
  sim::Orvel20Upload only_upload() const {
    const auto uploads = state_->uploads();
    EXPECT_EQ(uploads.size(), 1u);
    return uploads.empty() ? sim::Orvel20Upload{} : uploads.front();
  }

  // Must stay declared before cwd_, whose initializer uses its path. Members are destroyed in
  // reverse order, so cwd_ also ends before the folder it refers to.
  testing_support::TempDir temp_;
  testing_support::ScopedWorkingDirectory cwd_{temp_.path()};
  std::unique_ptr<sim::Server> server_;
  // Shared with the endpoint inside the server; the tests read uploads, violations and known ids
  // from it.
  std::shared_ptr<sim::Orvel20UploadState> state_;
  std::vector<LogLine> log_;
  std::string stdout_;
  std::optional<tavrin::Outcome> outcome_;
  // Called with each log line as it comes, while the upload runs.
  std::function<void(const LogLine&)> on_log_;
};

// The complete log of a successful upload. Tests compare it with the whole of log_, so an
// additional warning or a repeated line fails them.
std::vector<LogLine> uploaded_lines(const std::string& name) {
  return {{"Uploading file: " + name, "info"}, {"Upload completed successfully for " + name, "success"}};
}

// The reference run: with no scripted replies, it pins down the request order, the exact
// announcement text, the chunk sizes and the number of connections.
TEST_F(Orvel20Transaction, CompleteTransaction) {
  const std::string xml = iodd_of_size(25000);
  // The IODD is neither the first member nor at the top level: the client has to skip the text
  // file, and announce the name without its folder.
  write_archive("Sensor X", {{"readme.txt", "read me"}, {"iodd/Maker-SensorX-20240101-IODD1.1.xml", xml}});
  start_master();

  upload("Sensor X");

  EXPECT_EQ(log_, uploaded_lines("Maker-SensorX-20240101-IODD1.1.xml"));
  EXPECT_EQ(outcome_, tavrin::Outcome::Installed);
  EXPECT_EQ(stdout_, "");
  EXPECT_EQ(state_->violations(), std::vector<std::string>{});
  const sim::Orvel20Upload received = only_upload();
  EXPECT_EQ(received.received, xml);
  // 25000 bytes make two full chunks, 20480 bytes together, and a last one of 4520.
  EXPECT_EQ(received.chunk_sizes, (std::vector<std::size_t>{10240, 10240, 4520}));
  // Compared as text, not as parsed JSON, since the simulated master also insists on the order of
  // the members. The upload id is chosen by the client, so it is taken from what arrived and only
  // its range is checked.
  EXPECT_EQ(received.announcement,
            R"({"size":25000,"name":"Maker-SensorX-20240101-IODD1.1.xml","action":"iodd","upid":)" +
                std::to_string(received.upid) + R"(,"aux":"","port":0})");
  EXPECT_GE(received.upid, 1);
  EXPECT_LE(received.upid, 1000000);

  // Go-ahead, announcement, three chunks, one poll; all under the one upid,
  // over one connection, with the Digest challenge answered once.
  const auto requests = accepted();
  ASSERT_EQ(requests.size(), 6u);
  const std::string with_upid = "/file_upload?upid=" + std::to_string(received.upid);
  const std::vector<std::pair<std::string, std::string>> expected{{"GET", with_upid},  {"POST", "/file_upload"},
                                                                  {"POST", with_upid}, {"POST", with_upid},
                                                                  {"POST", with_upid}, {"GET", with_upid}};
  for (std::size_t i = 0; i < requests.size(); ++i) {
    EXPECT_EQ(std::make_pair(requests[i].method, requests[i].target), expected[i]) << "request " << i;
    EXPECT_EQ(requests[i].digest_fields.at("username"), "admin");
  }
  EXPECT_EQ(requests[1].header("Content-Type"), "application/json");
  // One more than the six accepted requests: the first GET goes out without credentials and draws
  // the challenge.
  EXPECT_EQ(server_->requests_to("/file_upload").size(), 7u);
  EXPECT_EQ(server_->connection_count(), 1u);

  // The extracted file stays where the member's path puts it.
  EXPECT_EQ(read_file(temp_ / "iodd/Maker-SensorX-20240101-IODD1.1.xml"), xml);
}

// Real archives may list a language file before the IODD (their names sort
// so): the master receives the IODD, and the copy left is of the IODD.
TEST_F(Orvel20Transaction, ALanguageFileBeforeTheIoddIsPassedOver) {
  sim::IoddFacts facts;
  facts.variants = {{"1", "Sensor X"}};
  const std::string iodd = sim::make_iodd_document(facts);
  // The two XML names differ only in the "-de" suffix, and the language file comes first, so
  // taking the first XML member would send the wrong document.
  write_archive("Sensor X", {{"Maker-SensorX-20240101-IODD1.1-de.xml", sim::make_language_file(facts, "de")},
                             {"Maker-SensorX-20240101-IODD1.1.xml", iodd},
                             {"Maker-SensorX-20240101-logo.png", "PNG"}});
  start_master();

  upload("Sensor X");

  EXPECT_EQ(log_, uploaded_lines("Maker-SensorX-20240101-IODD1.1.xml"));
  EXPECT_EQ(outcome_, tavrin::Outcome::Installed);
  const sim::Orvel20Upload received = only_upload();
  EXPECT_EQ(received.name, "Maker-SensorX-20240101-IODD1.1.xml");
  EXPECT_EQ(received.received, iodd);
  EXPECT_EQ(read_file(temp_ / "Maker-SensorX-20240101-IODD1.1.xml"), iodd);
  EXPECT_FALSE(fs::exists(temp_ / "Maker-SensorX-20240101-IODD1.1-de.xml"));
}

// The chunk sizes must add up to the size of the document.
struct ChunkCase {
  const char* test_name;
  std::size_t size;
  std::vector<std::size_t> chunks;
};

class Orvel20Chunks : public Orvel20Transaction, public testing::WithParamInterface<ChunkCase> {};

// Also covers an archive given by path: the device name "unused" has no archive in the working
// directory, so the upload succeeds only if the given path is used.
TEST_P(Orvel20Chunks, EveryByteOnceInChunksOfAtMostChunkSize) {
  const std::string xml = iodd_of_size(GetParam().size);
  const fs::path archive = temp_ / "picked/elsewhere.zip";
  fs::create_directories(archive.parent_path());
  testing_support::write_zip(archive, {{"device.xml", xml}});
  start_master();

  upload("unused", archive.string());

  EXPECT_EQ(log_, uploaded_lines("device.xml"));
  const sim::Orvel20Upload received = only_upload();
  EXPECT_EQ(received.announced_size, GetParam().size);
  EXPECT_EQ(received.chunk_sizes, GetParam().chunks);
  EXPECT_EQ(received.received, xml);
  EXPECT_EQ(state_->violations(), std::vector<std::string>{});
}

// The sizes sit around the chunk limit of 10240. An exact multiple such as 20480 must end without
// an empty third chunk, which the master would refuse, and 20481 must still send its last single
// byte.
INSTANTIATE_TEST_SUITE_P(Sizes, Orvel20Chunks,
                         testing::Values(ChunkCase{"ShortOfAChunk", 5000, {5000}},
                                         ChunkCase{"OneFullChunk", 10240, {10240}},
                                         ChunkCase{"TwoFullChunks", 20480, {10240, 10240}},
                                         ChunkCase{"OneByteMore", 20481, {10240, 10240, 1}}),
                         [](const auto& info) { return std::string(info.param.test_name); });

// The first status query decides whether the upload goes ahead; when it
// does not, one red line says why.
struct FirstStatusCase {
  const char* test_name;
  sim::ScriptedReply reply;
  bool go_ahead;
  std::string stdout_prefix;  // of the only stdout line, if any
  std::string why = "";       // after "No go-ahead from the master for dev.xml: "
};

class Orvel20FirstStatus : public Orvel20Transaction, public testing::WithParamInterface<FirstStatusCase> {};

// Takes both ways out of the first query. A refused go-ahead must leave one error line, no upload
// on the master and no request after the query.
TEST_P(Orvel20FirstStatus, OnlyZeroGivesTheGoAhead) {
  write_archive("dev", {{"dev.xml", kDev}});
  sim::Orvel20UploadOptions options;
  options.first_status = {GetParam().reply};
  start_master(options);

  upload("dev");

  if (GetParam().go_ahead) {
    EXPECT_EQ(log_, uploaded_lines("dev.xml"));
    EXPECT_EQ(only_upload().received, kDev);
    EXPECT_EQ(outcome_, tavrin::Outcome::Installed);
  } else {
    ASSERT_EQ(log_.size(), 1u);
    EXPECT_EQ(log_[0].kind, "error");
    // A match at position 0 is a prefix test, so text may follow the expected reason, such as a
    // parser's own message.
    EXPECT_EQ(log_[0].message.rfind("No go-ahead from the master for dev.xml: " + GetParam().why, 0), 0u)
        << log_[0].message;
    EXPECT_EQ(outcome_, tavrin::Outcome::UploadRefused);
    EXPECT_EQ(state_->uploads().size(), 0u);
    EXPECT_EQ(accepted().size(), 1u) << "nothing after the first status query";
  }
  if (GetParam().stdout_prefix.empty()) {
    EXPECT_EQ(stdout_, "");
  } else {
    EXPECT_EQ(stdout_.rfind(GetParam().stdout_prefix, 0), 0u) << stdout_;
    // Just one newline: the diagnostic is printed once, on a single line.
    EXPECT_EQ(std::count(stdout_.begin(), stdout_.end(), '\n'), 1) << stdout_;
  }
}

// Zero is judged as a number, so 0.0 and false pass while the text "0" does not. An empty object,
// an empty array and null all count as an empty reply. Only replies that cannot be read as JSON
// also leave a line on stdout; TooDeep has 100 nested arrays, over the limit of 64.
INSTANTIATE_TEST_SUITE_P(
    Replies, Orvel20FirstStatus,
    testing::Values(FirstStatusCase{"Zero", status_reply(0), true, ""},
                    FirstStatusCase{"ZeroAsFloat", raw_status_reply(R"({"status":0.0})"), true, ""},
                    FirstStatusCase{"FalseCountsAsZero", raw_status_reply(R"({"status":false})"), true, ""},
                    FirstStatusCase{"Three", status_reply(3), false, "", "the master reports status 3"},
                    FirstStatusCase{"ZeroAsText", raw_status_reply(R"({"status":"0"})"), false, "",
                                    R"(the master reports status "0")"},
                    FirstStatusCase{"NoStatusMember", raw_status_reply(R"({"state":0})"), false, "",
                                    R"(the status reply holds no "status")"},
                    FirstStatusCase{"EmptyObject", raw_status_reply("{}"), false, "", "the status reply is empty"},
                    FirstStatusCase{"EmptyArray", raw_status_reply("[]"), false, "", "the status reply is empty"},
                    FirstStatusCase{"Null", raw_status_reply("null"), false, "", "the status reply is empty"},
                    FirstStatusCase{"ServerError", with_status(500), false, "",
                                    "the status query was answered with HTTP status 500"},
                    FirstStatusCase{"NotJson", raw_status_reply("<html>busy</html>"), false,
                                    "Error in get_status: ", "the status reply is not JSON"},
                    FirstStatusCase{"EmptyBody", raw_status_reply(""), false,
                                    "Error in get_status: ", "the status reply is not JSON"},
                    FirstStatusCase{
                        "TooDeep", raw_status_reply(std::string(100, '[') + std::string(100, ']')), false,
                        "Error in get_status: ",
                        "the status reply was refused: the JSON document is nested more than 64 levels deep"}),
    [](const auto& info) { return std::string(info.param.test_name); });

// Without any HTTP answer the outcome is MasterUnreachable, not UploadRefused, which is kept for a
// master that did answer.
TEST_F(Orvel20Transaction, NoStatusReplyAtAllMeansTheMasterIsUnreachable) {
  write_archive("dev", {{"dev.xml", kDev}});
  sim::Orvel20UploadOptions options;
  options.first_status = {dropped()};
  start_master(options);

  upload("dev");

  ASSERT_EQ(log_.size(), 1u);
  EXPECT_EQ(log_[0].kind, "error");
  EXPECT_EQ(log_[0].message.rfind("No go-ahead from the master for dev.xml: ", 0), 0u) << log_[0].message;
  // The reason comes from the transport layer and its wording is not fixed here, only that there
  // is one after the prefix.
  EXPECT_GT(log_[0].message.size(), std::string("No go-ahead from the master for dev.xml: ").size());
  EXPECT_EQ(outcome_, tavrin::Outcome::MasterUnreachable);
  EXPECT_EQ(stdout_.rfind("Error in get_status: ", 0), 0u) << stdout_;
  EXPECT_TRUE(state_->uploads().empty());
}

// A master that answers the first status query with 6 or 7 already knows
// that upload id (from an earlier upload): one other id is drawn and asked
// about; the answer to that one decides, as for any first query.
struct KnownIdCase {
  const char* test_name;
  int known_status;  // what the master answers for an id it knows
  int ids_it_knows;  // of the ids it is asked about, the first this many
  bool go_ahead;
};

class Orvel20KnownUploadId : public Orvel20Transaction, public testing::WithParamInterface<KnownIdCase> {};

// With one known id the second query gets the go-ahead and the upload runs under the new id. With
// two, the second answer is final and no third id is drawn.
TEST_P(Orvel20KnownUploadId, OneOtherIdIsTried) {
  const KnownIdCase& c = GetParam();
  write_archive("dev", {{"dev.xml", iodd_of_size(15000)}});
  sim::Orvel20UploadOptions options;
  options.knows_first_ids_asked = c.ids_it_knows;
  options.known_id_status = c.known_status;
  start_master(options);

  upload("dev");

  const std::vector<int> known = state_->known_ids_asked();
  ASSERT_EQ(known.size(), static_cast<std::size_t>(c.ids_it_knows));
  // Guards the uses of known[0] below. known[1] is read only in the refused cases, where the check
  // above has established two ids.
  ASSERT_FALSE(known.empty());
  std::vector<LogLine> expected{
      {"The master already knows upload id " + std::to_string(known[0]) + "; trying another.", "info"}};
  const auto queries = accepted_status_queries();
  if (c.go_ahead) {
    expected.push_back({"Uploading file: dev.xml", "info"});
    expected.push_back({"Upload completed successfully for dev.xml", "success"});
    EXPECT_EQ(outcome_, tavrin::Outcome::Installed);
    const sim::Orvel20Upload received = only_upload();
    EXPECT_NE(received.upid, known[0]);
    EXPECT_EQ(received.received, iodd_of_size(15000));
    // Three GET requests: the first id is turned down, the second is accepted, and one poll
    // confirms the upload.
    ASSERT_EQ(queries.size(), 3u) << "the known id, the other one, one poll";
    EXPECT_EQ(queries[1].target, "/file_upload?upid=" + std::to_string(received.upid));
  } else {
    expected.push_back(
        {"No go-ahead from the master for dev.xml: the master reports status " + std::to_string(c.known_status),
         "error"});
    EXPECT_EQ(outcome_, tavrin::Outcome::UploadRefused);
    EXPECT_TRUE(state_->uploads().empty());
    // Counts requests of any method, so it also shows that nothing was announced.
    EXPECT_EQ(accepted().size(), 2u) << "two status queries and nothing after them";
    EXPECT_NE(known[1], known[0]);
  }
  EXPECT_EQ(log_, expected);
  EXPECT_EQ(queries[0].target, "/file_upload?upid=" + std::to_string(known[0]));
  EXPECT_EQ(stdout_, "");
  EXPECT_EQ(state_->violations(), std::vector<std::string>{});
}

// Both statuses lead to the same retry, whether the earlier upload is finished (7) or still busy
// (6). The last two cases know both ids asked about, so the status itself ends up in the error
// line.
INSTANTIATE_TEST_SUITE_P(Masters, Orvel20KnownUploadId,
                         testing::Values(KnownIdCase{"FinishedEarlierUpload", 7, 1, true},
                                         KnownIdCase{"EarlierUploadStillBusy", 6, 1, true},
                                         KnownIdCase{"KnowsTheOtherIdToo", 7, 2, false},
                                         KnownIdCase{"BusyWithTheOtherIdToo", 6, 2, false}),
                         [](const auto& info) { return std::string(info.param.test_name); });

// A reply that counts as present but is no object ends the transaction with
// a line that says so, at the start and while polling alike.
struct MalformedCase {
  const char* test_name;
  std::string body;
  bool while_polling;
  std::string kind;  // what the reply is
};

class Orvel20MalformedStatus : public Orvel20Transaction, public testing::WithParamInterface<MalformedCase> {};

TEST_P(Orvel20MalformedStatus, EndsTheTransactionWithALineThatSaysSo) {
  write_archive("dev", {{"dev.xml", kDev}});
  sim::Orvel20UploadOptions options;
  // The same kind of body is placed either before the go-ahead or after the last chunk. The list
  // that stays empty leaves the master to answer that stage itself.
  auto& replies = GetParam().while_polling ? options.poll_replies : options.first_status;
  replies.push_back(raw_status_reply(GetParam().body));
  start_master(options);

  EXPECT_NO_THROW(upload("dev"));

  const std::string why = "the status reply is " + GetParam().kind + ", not a JSON object";
  if (GetParam().while_polling) {
    EXPECT_EQ(log_, (std::vector<LogLine>{{"Uploading file: dev.xml", "info"},
                                          {"Upload of dev.xml not confirmed: " + why, "error"}}));
    EXPECT_EQ(outcome_, tavrin::Outcome::NotConfirmed);
    // The go-ahead and the one malformed poll: such a reply ends the polling at once instead of
    // being waited out until the time limit.
    EXPECT_EQ(accepted_status_queries().size(), 2u) << "no query after it";
  } else {
    EXPECT_EQ(log_, (std::vector<LogLine>{{"No go-ahead from the master for dev.xml: " + why, "error"}}));
    EXPECT_EQ(outcome_, tavrin::Outcome::UploadRefused);
    EXPECT_EQ(accepted_status_queries().size(), 1u) << "no query after it";
  }
  EXPECT_EQ(stdout_, "");
}

// These bodies differ from null, [] and {}, which the go-ahead reports as empty: here there is a
// value, but of the wrong kind. A bare 0 is not listed, because while polling it counts as no
// reply, as the poll sequences show.
INSTANTIATE_TEST_SUITE_P(Replies, Orvel20MalformedStatus,
                         testing::Values(MalformedCase{"ArrayAtStart", "[0]", false, "an array"},
                                         MalformedCase{"TextAtStart", R"("0")", false, "a text"},
                                         MalformedCase{"NumberAtStart", "5", false, "a number"},
                                         MalformedCase{"TrueAtStart", "true", false, "true"},
                                         MalformedCase{"ArrayWhilePolling", R"([{"status":7}])", true, "an array"},
                                         MalformedCase{"TextWhilePolling", R"("done")", true, "a text"}),
                         [](const auto& info) { return std::string(info.param.test_name); });

TEST_F(Orvel20Transaction, RefusedAnnouncementIsLoggedWithItsStatus) {
  write_archive("dev", {{"dev.xml", iodd_of_size(500)}});
  sim::Orvel20UploadOptions options;
  options.announcement_reply = with_status(500);
  start_master(options);

  upload("dev");

  EXPECT_EQ(log_, (std::vector<LogLine>{{"Uploading file: dev.xml", "info"},
                                        {"The master refused the announcement of dev.xml: HTTP status 500", "error"}}));
  EXPECT_EQ(outcome_, tavrin::Outcome::UploadRefused);
  EXPECT_EQ(stdout_, "");
  // The accepted requests are the go-ahead query and the refused announcement.
  EXPECT_EQ(accepted().size(), 2u) << "no chunk and no poll after the refusal";
}

TEST_F(Orvel20Transaction, RefusedChunkStopsTheTransfer) {
  write_archive("dev", {{"dev.xml", iodd_of_size(40000)}});
  sim::Orvel20UploadOptions options;
  // Chunks are counted from 1, in the script as in the log line. The document would need four
  // chunks, so the refusal falls in the middle of the transfer.
  options.chunk_replies[2] = with_status(500);
  start_master(options);

  upload("dev");

  EXPECT_EQ(log_, (std::vector<LogLine>{{"Uploading file: dev.xml", "info"},
                                        {"The master refused chunk 2 of dev.xml: HTTP status 500", "error"}}));
  EXPECT_EQ(outcome_, tavrin::Outcome::UploadRefused);
  EXPECT_EQ(stdout_, "Error uploading chunk.\n");
  // The master records only the chunk it took; the refused one does not count as received.
  EXPECT_EQ(only_upload().chunk_sizes, std::vector<std::size_t>{10240});
  EXPECT_EQ(accepted().size(), 4u) << "go-ahead, announcement, two chunks; nothing after";
}

struct DropCase {
  const char* test_name;
  bool during_announcement;
};

class Orvel20Dropped : public Orvel20Transaction, public testing::WithParamInterface<DropCase> {};

// Once the go-ahead is given, a lost connection is thrown to the caller instead of being turned
// into an outcome. The log therefore ends after "Uploading file" with no error line, and reporting
// the failure is left to the caller.
TEST_P(Orvel20Dropped, ConnectionLossReachesTheCallerAsATransportFailure) {
  write_archive("dev", {{"dev.xml", iodd_of_size(30000)}});
  sim::Orvel20UploadOptions options;
  if (GetParam().during_announcement) {
    options.announcement_reply = dropped();
  } else {
    options.chunk_replies[2] = dropped();
  }
  start_master(options);

  EXPECT_THROW(upload("dev"), net::TransportError);
  EXPECT_EQ(log_, (std::vector<LogLine>{{"Uploading file: dev.xml", "info"}}));
  EXPECT_EQ(stdout_, "");
  const auto uploads = state_->uploads();
  if (GetParam().during_announcement) {
    EXPECT_TRUE(uploads.empty());
  } else {
    ASSERT_EQ(uploads.size(), 1u);
    // The second chunk's connection dropped during the reply, and only the first chunk is on
    // record. The client must not have sent it again on a new connection.
    EXPECT_EQ(uploads.front().chunk_sizes, std::vector<std::size_t>{10240});
  }
}

INSTANTIATE_TEST_SUITE_P(Where, Orvel20Dropped,
                         testing::Values(DropCase{"DuringAnnouncement", true}, DropCase{"DuringChunk", false}),
                         [](const auto& info) { return std::string(info.param.test_name); });

// The completion poll: what each reply means and how long the client waits.
struct PollCase {
  const char* test_name;
  std::vector<sim::ScriptedReply> replies;  // then 7
  std::size_t polls;
  std::vector<double> least_gaps;  // seconds before each poll (the first after the last chunk)
  std::size_t stdout_lines;
};

class Orvel20Poll : public Orvel20Transaction, public testing::WithParamInterface<PollCase> {};

TEST_P(Orvel20Poll, WaitsAndEndsAsTheMasterSays) {
  write_archive("dev", {{"dev.xml", iodd_of_size(100)}});
  sim::Orvel20UploadOptions options;
  options.poll_replies = GetParam().replies;
  start_master(options);

  upload("dev");

  EXPECT_EQ(log_, uploaded_lines("dev.xml"));
  EXPECT_EQ(outcome_, tavrin::Outcome::Installed);
  EXPECT_EQ(static_cast<std::size_t>(std::count(stdout_.begin(), stdout_.end(), '\n')), GetParam().stdout_lines)
      << stdout_;
  // The master's own count of polls after the last byte, checked again below through the list of
  // requests.
  EXPECT_EQ(only_upload().polls_after_completion, static_cast<int>(GetParam().polls));

  // Each poll's gap to the exchange before it; the gaps come from the
  // master's clock and only their lower bound is certain.
  const auto requests = accepted();
  // Go-ahead, announcement and a single chunk come before the polls, so poll i is at index 3 + i
  // and the request before it at 2 + i. For i = 0 that is the chunk.
  ASSERT_EQ(requests.size(), 3 + GetParam().polls);
  for (std::size_t i = 0; i < GetParam().least_gaps.size(); ++i) {
    const auto& poll = requests[3 + i];
    const auto& before = requests[2 + i];
    EXPECT_EQ(poll.method, "GET");
    EXPECT_GE(poll.at_seconds - before.at_seconds, GetParam().least_gaps[i]) << "before poll " << i + 1;
  }
}

// The first poll comes at least 0.1 s after the chunk, and a 6 stretches the next wait to 0.2 s.
// Six replies without a usable status keep the wait at 0.1 s and are followed by the master's own
// 7, which makes seven polls. Of these replies, only the text that is not JSON prints a line.
INSTANTIATE_TEST_SUITE_P(
    Sequences, Orvel20Poll,
    testing::Values(PollCase{"SixSixSeven", {status_reply(6), status_reply(6)}, 3, {0.1, 0.2, 0.2}, 0},
                    PollCase{"ZeroFinishesAtOnce", {status_reply(0)}, 1, {0.1}, 0},
                    PollCase{"FalseFinishes", {raw_status_reply(R"({"status":false})")}, 1, {0.1}, 0},
                    PollCase{"NoReplyKeepsPolling",
                             {raw_status_reply("{}"), raw_status_reply(R"({"progress":50})"), status_reply(3),
                              with_status(503), raw_status_reply("not json"), raw_status_reply("0")},
                             7,
                             {0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1},
                             1}),
    [](const auto& info) { return std::string(info.param.test_name); });

TEST_F(Orvel20Transaction, PollGivesUpAfterItsBound) {
  write_archive("dev", {{"dev.xml", iodd_of_size(100)}});
  sim::Orvel20UploadOptions options;
  // The master answers 6 for good, so only the client's time limit can end the polling.
  options.completion_status = 6;
  start_master(options);

  masters::Orvel20UploadOptions client;
  client.completion_poll_limit = std::chrono::milliseconds(500);
  upload("dev", std::nullopt, client);

  // The limit of 500 ms appears in the message as 0.5 s.
  EXPECT_EQ(log_,
            (std::vector<LogLine>{{"Uploading file: dev.xml", "info"},
                                  {"Upload of dev.xml not confirmed by the master after 0.5 s; giving up.", "error"}}));
  EXPECT_EQ(outcome_, tavrin::Outcome::NotConfirmed);
  const auto polls = accepted_status_queries();
  ASSERT_GE(polls.size(), 2u);  // the go-ahead and at least one poll
  // polls[0] is the go-ahead, so polling starts at polls[1]. With n queries there are n - 2 gaps
  // between polls, each at least 0.2 s: five queries, for example, must span 0.6 s or more.
  EXPECT_GE(polls.back().at_seconds - polls[1].at_seconds, 0.2 * static_cast<double>(polls.size() - 2));
}

// A master that holds its status reply cannot stretch the poll: each query
// may take only the time left of the bound.
TEST_F(Orvel20Transaction, PollBoundHoldsAgainstAMasterThatHoldsItsReply) {
  write_archive("dev", {{"dev.xml", iodd_of_size(100)}});
  start_master();
  // Uses the stall fault without setting a duration. The entry has to be there because the script
  // is consumed in order, and the reply to be held is the second one.
  sim::ScriptedReply as_usual;  // the go-ahead, answered by the master itself
  as_usual.fault = sim::ScriptedReply::Fault::Stall;
  sim::ScriptedReply held = as_usual;
  held.stall = std::chrono::milliseconds{20000};
  server_->script("GET", "/file_upload", {as_usual, held});

  masters::Orvel20UploadOptions client;
  // Long enough for the first poll to go out and then be cut off while the master still holds the
  // reply.
  client.completion_poll_limit = std::chrono::milliseconds(1500);
  const auto start = std::chrono::steady_clock::now();
  upload("dev", std::nullopt, client);
  const auto took = std::chrono::steady_clock::now() - start;

  EXPECT_EQ(log_,
            (std::vector<LogLine>{{"Uploading file: dev.xml", "info"},
                                  {"Upload of dev.xml not confirmed by the master after 1.5 s; giving up.", "error"}}));
  EXPECT_EQ(outcome_, tavrin::Outcome::NotConfirmed);
  EXPECT_TRUE(only_upload().complete) << "every byte arrived; only the confirmation is missing";
  // The bound plus the exchanges before the poll; the held reply would take 20 s.
  EXPECT_LT(took, std::chrono::milliseconds(1500 + 3000));
  // A cut query prints the same diagnostic as an unreadable reply, while the log only reports that
  // the time ran out.
  EXPECT_EQ(stdout_.rfind("Error in get_status: ", 0), 0u) << "the cut query: " << stdout_;
  server_->stop();  // wakes the held request
}

// The exchanges before the poll have the same ceiling each.
TEST_F(Orvel20Transaction, AnAnnouncementHeldBackPastTheBoundFailsAsATransportFailure) {
  write_archive("dev", {{"dev.xml", iodd_of_size(100)}});
  start_master();
  sim::ScriptedReply held;
  held.fault = sim::ScriptedReply::Fault::Stall;
  held.stall = std::chrono::milliseconds{20000};
  server_->script("POST", "/file_upload", {held});

  masters::Orvel20UploadOptions client;
  // The option is named for the completion poll, yet it also limits the announcement here, well
  // before any polling starts.
  client.completion_poll_limit = std::chrono::milliseconds(1000);
  const auto start = std::chrono::steady_clock::now();
  // As with a dropped connection, the time-out is thrown and the log gets no error line.
  EXPECT_THROW(upload("dev", std::nullopt, client), net::TransportError);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000 + 3000));
  EXPECT_EQ(log_, (std::vector<LogLine>{{"Uploading file: dev.xml", "info"}}));
  server_->stop();
}

// Every Digest variant the master may insist on: the transaction completes
// with no chunk lost or sent twice.
using DigestCase = std::tuple<sim::DigestGuard::Algorithm, sim::DigestGuard::NoncePolicy>;

class Orvel20Digest : public Orvel20Transaction, public testing::WithParamInterface<DigestCase> {};

TEST_P(Orvel20Digest, EveryExchangeAuthenticated) {
  // 30737 bytes: three full chunks and a short one of 17, so several requests with a body have to
  // pass the Digest check.
  const std::string xml = iodd_of_size(3 * 10240 + 17);
  write_archive("dev", {{"dev.xml", xml}});
  sim::Orvel20UploadOptions options;
  options.digest.algorithm = std::get<0>(GetParam());
  options.digest.nonce_policy = std::get<1>(GetParam());
  // One 6 before the final status brings a second poll, hence the two polls in the count below.
  options.poll_replies = {status_reply(6)};
  start_master(options);

  upload("dev");

  EXPECT_EQ(log_, uploaded_lines("dev.xml"));
  EXPECT_EQ(stdout_, "");
  const sim::Orvel20Upload received = only_upload();
  EXPECT_EQ(received.chunk_sizes, (std::vector<std::size_t>{10240, 10240, 10240, 17}));
  EXPECT_EQ(received.received, xml);
  EXPECT_EQ(state_->violations(), std::vector<std::string>{});

  const auto requests = accepted();
  EXPECT_EQ(requests.size(), 8u) << "go-ahead, announcement, 4 chunks, 2 polls";
  const bool sha256 = std::get<0>(GetParam()) == sim::DigestGuard::Algorithm::Sha256;
  for (const auto& request : requests) {
    const auto algorithm = request.digest_fields.find("algorithm");
    // SHA-256 must be named in the client's answer. For MD5 the field may be missing, since Digest
    // takes MD5 as the default, but if present it must say so.
    if (sha256) {
      ASSERT_NE(algorithm, request.digest_fields.end());
      EXPECT_EQ(algorithm->second, "SHA-256");
    } else if (algorithm != request.digest_fields.end()) {
      EXPECT_EQ(algorithm->second, "MD5");
    }
  }
  // Only a reusable nonce gives a fixed total: eight accepted requests plus the first,
  // unauthenticated one make nine. For the other policies the number of additional challenges is
  // not checked.
  if (std::get<1>(GetParam()) == sim::DigestGuard::NoncePolicy::Reusable) {
    // One challenge, then its answer reused on every later request.
    EXPECT_EQ(server_->requests_to("/file_upload").size(), requests.size() + 1);
    EXPECT_EQ(server_->connection_count(), 1u);
  }
}

// Two algorithms times three nonce policies make six cases.
INSTANTIATE_TEST_SUITE_P(
    Variants, Orvel20Digest,
    testing::Combine(testing::Values(sim::DigestGuard::Algorithm::Md5, sim::DigestGuard::Algorithm::Sha256),
                     testing::Values(sim::DigestGuard::NoncePolicy::Reusable, sim::DigestGuard::NoncePolicy::SingleUse,
                                     sim::DigestGuard::NoncePolicy::Stale)),
    [](const testing::TestParamInfo<DigestCase>& info) {
      // Joins both parameters into a name such as "Md5Stale"; GoogleTest needs the names to be
      // unique and made of letters, digits and underscores.
      const char* algorithm = std::get<0>(info.param) == sim::DigestGuard::Algorithm::Md5 ? "Md5" : "Sha256";
      switch (std::get<1>(info.param)) {
        case sim::DigestGuard::NoncePolicy::Reusable:
          return std::string(algorithm) + "Reusable";
        case sim::DigestGuard::NoncePolicy::SingleUse:
          return std::string(algorithm) + "SingleUse";
        case sim::DigestGuard::NoncePolicy::Stale:
          return std::string(algorithm) + "Stale";
      }
      // Reached only for a policy the switch does not list; without it the lambda could end
      // without returning a value.
      return std::string(algorithm);
    });

TEST_F(Orvel20Transaction, WrongPasswordIsReportedAfterTheChallenge) {
  write_archive("dev", {{"dev.xml", kDev}});
  sim::Orvel20UploadOptions options;
  // Any value other than the simulated guard's default will do; start_master leaves it alone,
  // while the client keeps using kPassword.
  options.digest.password = "not-the-default";
  start_master(options);

  upload("dev");

  EXPECT_EQ(log_,
            (std::vector<LogLine>{
                {"No go-ahead from the master for dev.xml: the master refused the password (HTTP 401)", "error"}}));
  // A 401 has an outcome of its own, apart from the UploadRefused that other HTTP errors give at
  // the same stage.
  EXPECT_EQ(outcome_, tavrin::Outcome::PasswordRefused);
  EXPECT_EQ(stdout_, "");
  EXPECT_TRUE(accepted().empty());
  const auto requests = server_->requests_to("/file_upload");
  // Without this the loop below would pass on an empty list.
  ASSERT_FALSE(requests.empty());
  for (const auto& request : requests) {
    // Only status queries arrived, so neither the name nor the content of the file was sent to a
    // master that had not accepted the password.
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.status, 401);
  }
}

TEST_F(Orvel20Transaction, NoXmlMeansNoExchange) {
  // The member holds a proper IODD, but its suffix is in capitals: the search for XML files is
  // case-sensitive.
  write_archive("upper", {{"DEVICE.XML", kDev}});
  start_master();

  upload("upper");
  EXPECT_EQ(log_, (std::vector<LogLine>{{"No XML file found in the ZIP archive: iodd_file_upper.zip", "error"}}));
  EXPECT_EQ(outcome_, tavrin::Outcome::ArchiveUnusable);
  EXPECT_EQ(stdout_, "");

  // upload() appends to log_, so the first upload's line has to go before the second log is
  // compared.
  log_.clear();
  // Opening a missing file does not throw here: the failure travels with the opened file and comes
  // out as a log line and an outcome.
  upload("absent", "/nowhere/absent.zip");
  EXPECT_EQ(log_, (std::vector<LogLine>{{"The file /nowhere/absent.zip was not found.", "error"}}));
  EXPECT_EQ(outcome_, tavrin::Outcome::ArchiveUnusable);
  EXPECT_EQ(stdout_, "Error extracting XML: the file does not exist\n");

  // Covers both uploads and requests of any kind: the archive is examined before the master is
  // contacted at all, so there is not even a challenge.
  EXPECT_TRUE(server_->requests().empty());
}

// Archives from which no XML can be had: the log names the archive and the
// real cause, the stdout diagnostic stays, and the master hears nothing.
struct UnusableArchiveCase {
  const char* test_name;
  std::function<void(const fs::path&)> make;
  std::string why;
};

class Orvel20UnusableArchive : public Orvel20Transaction, public testing::WithParamInterface<UnusableArchiveCase> {};

// The same cause must appear in the log and on stdout, with only the text before it differing.
TEST_P(Orvel20UnusableArchive, IsReportedWithItsCauseAndNothingIsSent) {
  GetParam().make(temp_ / "iodd_file_dev.zip");
  start_master();

  upload("dev");

  EXPECT_EQ(log_,
            (std::vector<LogLine>{{"Cannot extract the XML file from iodd_file_dev.zip: " + GetParam().why, "error"}}));
  EXPECT_EQ(outcome_, tavrin::Outcome::ArchiveUnusable);
  EXPECT_EQ(stdout_, "Error extracting XML: " + GetParam().why + "\n");
  EXPECT_TRUE(server_->requests().empty());
  // Counts the entries left in the working directory. A partly extracted XML or a temporary file
  // would make it two; in the AFolder case the one entry is the folder itself.
  EXPECT_EQ(std::distance(fs::directory_iterator(temp_.path()), fs::directory_iterator()), 1)
      << "nothing but the archive in the working directory";
}

// The first archive unpacks to 128 MiB, over the limit of 64 MiB. The second unpacks to 80 MiB and
// is expected to fail for outgrowing the size stated in the archive, so the stated size alone must
// not be relied on. The remaining cases fail on what the file is or holds, not on its size.
INSTANTIATE_TEST_SUITE_P(
    Archives, Orvel20UnusableArchive,
    testing::Values(
        UnusableArchiveCase{
            "ZipBomb",
            [](const fs::path& p) { testing_support::write_zip_of_zeros(p, "bomb.xml", 128ull * 1024 * 1024); },
            "its XML file bomb.xml expands to more than 64 MiB"},
        UnusableArchiveCase{
            "ZipBombThatHidesItsSize",
            [](const fs::path& p) { testing_support::write_zip_of_zeros(p, "bomb.xml", 80ull * 1024 * 1024, 4096); },
            "the member bomb.xml expands past the size the archive gives for it"},
        UnusableArchiveCase{"EmptyXml",
                            [](const fs::path& p) {
                              testing_support::write_zip(p, {{"dev.xml", ""}});
                            },
                            "its XML file dev.xml is empty"},
        UnusableArchiveCase{
            "LanguageFileOnly",
            [](const fs::path& p) {
              testing_support::write_zip(p, {{"dev-de.xml", sim::make_language_file(sim::IoddFacts{}, "de")}});
            },
            "it holds no IODD (no IODevice document among its XML files)"},
        UnusableArchiveCase{"NotAZip", [](const fs::path& p) { testing_support::write_file(p, "<html>404</html>"); },
                            "it is not a ZIP archive"},
        UnusableArchiveCase{"AFolder", [](const fs::path& p) { fs::create_directory(p); },
                            "the file cannot be read: Is a directory"}),
    [](const auto& info) { return std::string(info.param.test_name); });

// The exchanges on their own, in the transaction's order, on one session.
TEST_F(Orvel20Transaction, StandaloneStatusQueryAnnouncementAndChunkedTransfer) {
  const std::string xml = iodd_of_size(12000);
  testing_support::write_file(temp_ / "device.xml", xml);
  const auto file = tavrin::OpenedFile::open("device.xml");
  start_master();
  const std::string base = "http://" + server_->host() + "/file_upload";
  const std::chrono::milliseconds bound{5000};
  net::Session session;
  session.set_digest(net::DigestCredentials{masters::USERNAME, kPassword});

  // The same query gives 0 before the announcement and 7 once all bytes have arrived, which is
  // what the transaction's go-ahead and poll rely on.
  EXPECT_EQ(masters::get_status(session, base, 4242, bound).reply, nlohmann::json({{"status", 0}}));
  EXPECT_EQ(masters::get_file_size(*file), 12000u);
  ASSERT_EQ(masters::announce_upload(session, base, 12000, "device.xml", 4242, bound).status, 200);
  EXPECT_EQ(only_upload().announcement,
            R"({"size":12000,"name":"device.xml","action":"iodd","upid":4242,"aux":"","port":0})");

  EXPECT_TRUE(masters::upload_file_in_chunks(session, *file, masters::with_upload_id(base, 4242), bound).accepted);
  EXPECT_EQ(masters::get_status(session, base, 4242, bound).reply, nlohmann::json({{"status", 7}}));
  EXPECT_EQ(only_upload().received, xml);
  // 12000 bytes are one full chunk of 10240 and a rest of 1760.
  EXPECT_EQ(only_upload().chunk_sizes, (std::vector<std::size_t>{10240, 1760}));

  // A credential the master does not take: the first chunk is refused.
  net::Session wrong;
  wrong.set_digest(net::DigestCredentials{masters::USERNAME, "wrong"});
  // Started only here, so that the text compared below belongs to the refused transfer alone.
  testing_support::StdoutCapture capture;
  const masters::ChunkTransfer refused =
      masters::upload_file_in_chunks(wrong, *file, masters::with_upload_id(base, 4242), bound);
  EXPECT_FALSE(refused.accepted);
  // Chunk numbers start at 1, as in the log line of a refused chunk.
  EXPECT_EQ(refused.refused_chunk, 1u);
  EXPECT_EQ(refused.refused_status, 401);
  EXPECT_EQ(capture.text(), "Error uploading chunk.\n");
}

// Four uploads share one master. If two of them used the same id, their chunks would mix and the
// contents compared at the end would not match.
TEST_F(Orvel20Transaction, TransactionsAtOnceKeepTheirOwnUploadIds) {
  constexpr int kTransactions = 4;
  for (int i = 0; i < kTransactions; ++i) {
    // Each document has its own size, 15000 to 15003, which makes the contents different as well,
    // so a mix-up cannot go unnoticed.
    write_archive("dev" + std::to_string(i), {{"dev" + std::to_string(i) + ".xml", iodd_of_size(15000 + i)}});
  }
  start_master();

  std::vector<std::thread> workers;
  // Sized before the threads start and never resized. Each worker writes only to its own element,
  // so no lock is needed.
  std::vector<std::vector<LogLine>> logs(kTransactions);
  for (int i = 0; i < kTransactions; ++i) {
    // i is captured by value because the loop goes on changing it while the threads run.
    workers.emplace_back([&, i] {
      auto log = [&logs, i](const std::string& message, const std::string& kind) {
        logs[static_cast<std::size_t>(i)].push_back({message, kind});
      };
      const std::string device = "dev" + std::to_string(i);
      masters::uploadIoddorvel20(server_->host(), device, log,
                                 tavrin::OpenedFile::open("iodd_file_" + device + ".zip"));
    });
  }
  // The logs and the master's records are read only after all workers have ended.
  for (auto& worker : workers) worker.join();

  for (int i = 0; i < kTransactions; ++i) {
    EXPECT_EQ(logs[static_cast<std::size_t>(i)], uploaded_lines("dev" + std::to_string(i) + ".xml"));
  }
  const auto uploads = state_->uploads();
  ASSERT_EQ(uploads.size(), static_cast<std::size_t>(kTransactions));
  for (const auto& received : uploads) {
    const std::string name = received.name;
    // Takes the digit after "dev", so "dev2.xml" gives 2. This works for single digits only, so
    // kTransactions must not exceed 10.
    const int index = name[3] - '0';
    EXPECT_EQ(received.received, iodd_of_size(15000 + static_cast<std::size_t>(index))) << name;
  }
  EXPECT_EQ(state_->violations(), std::vector<std::string>{});
}

// --- Each upload sends exactly its own archive's XML.

std::vector<fs::path> entries_of(const fs::path& dir) {
  return {fs::directory_iterator(dir), fs::directory_iterator()};
}

// Two products whose archives both hold "IODD.xml", installed on two masters
// at once, as `provision --jobs 2` does: each master receives its own
// product's bytes, round after round, though both uploads leave their copy
// at the same member path meanwhile.
TEST_F(Orvel20Transaction, ParallelUploadsOfTheSameMemberNameEachSendTheirOwnBytes) {
  constexpr int kRounds = 6;
  // The two documents also differ in length, so bytes from the wrong archive would show in the
  // announced size too.
  const std::string xml_a = testing_support::sized_iodd("A", 30000);
  const std::string xml_b = testing_support::sized_iodd("B", 26000);
  testing_support::write_zip(temp_ / "a.zip", {{"IODD.xml", xml_a}});
  testing_support::write_zip(temp_ / "b.zip", {{"IODD.xml", xml_b}});
  start_master();
  std::shared_ptr<sim::Orvel20UploadState> state_b;
  sim::Orvel20UploadOptions options_b;
  // Set by hand, because start_master fills in the password only for the fixture's own server.
  options_b.digest.password = kPassword;
  const auto master_b = sim::start_on_free_loopback(
      kOctet, [&](sim::Server& server) { state_b = sim::add_orvel20_upload_endpoint(server, options_b); });
  // Both masters ask for the same octet, so this makes sure that they really are two.
  ASSERT_NE(master_b->host(), server_->host());

  for (int round = 0; round < kRounds; ++round) {
    // New logs for each round, so that every round is compared with the two lines of one upload.
    std::vector<LogLine> log_a;
    std::vector<LogLine> log_b;
    auto run = [](const std::string& host, const std::string& archive, std::vector<LogLine>& lines) {
      auto log = [&lines](const std::string& message, const std::string& kind) { lines.push_back({message, kind}); };
      // A master sent the wrong bytes never confirms them: give up soon.
      masters::Orvel20UploadOptions options;
      options.completion_poll_limit = std::chrono::seconds(5);
      masters::uploadIoddorvel20(host, "unused", log, tavrin::OpenedFile::open(archive), options);
    };
    // std::thread copies its arguments, so the logs are passed through std::ref to let the thread
    // fill the caller's vectors.
    std::thread a(run, server_->host(), "a.zip", std::ref(log_a));
    std::thread b(run, master_b->host(), "b.zip", std::ref(log_b));
    a.join();
    b.join();
    EXPECT_EQ(log_a, uploaded_lines("IODD.xml")) << "round " << round;
    EXPECT_EQ(log_b, uploaded_lines("IODD.xml")) << "round " << round;
  }

  const auto sha256 = [](const std::string& bytes) { return testing_support::hex_digest(EVP_sha256(), bytes); };
  for (const auto& [state, xml] : {std::pair{state_, xml_a}, std::pair{state_b, xml_b}}) {
    const auto uploads = state->uploads();
    // Each master must have received one upload per round, six in all, and each of them is
    // checked, not just the last.
    ASSERT_EQ(uploads.size(), static_cast<std::size_t>(kRounds));
    for (const auto& received : uploads) {
      EXPECT_EQ(received.announced_size, xml.size());
      EXPECT_EQ(received.received_sha256, sha256(xml));
    }
    EXPECT_EQ(state->violations(), std::vector<std::string>{});
  }
  // Both copies were renamed into place whole: one of the two, nothing mixed.
  const std::string left = read_file(temp_ / "IODD.xml");
  EXPECT_TRUE(left == xml_a || left == xml_b);
}

// The opened file, not its path, decides what is sent: replacing the archive between opening and
// uploading must change neither the upload nor the copy left behind.
TEST_F(Orvel20Transaction, AnArchiveRenamedOverAfterItWasOpenedIsNotWhatIsSent) {
  const std::string opened_xml = iodd_of_size(12000);
  write_archive("dev", {{"iodd/IODD.xml", opened_xml}});
  // Opened before the rename. On POSIX systems an open file goes on referring to its old contents
  // after another file has taken over its name.
  const auto archive = tavrin::OpenedFile::open("iodd_file_dev.zip");
  testing_support::write_zip(temp_ / "replacement.zip",
                             {{"other.xml", testing_support::sized_iodd("another product")}});
  fs::rename(temp_ / "replacement.zip", temp_ / "iodd_file_dev.zip");
  start_master();

  // The fixture's upload() would open the archive by name after the swap, so this test calls the
  // client directly with the file it already holds.
  auto log = [this](const std::string& message, const std::string& kind) { log_.push_back({message, kind}); };
  const auto outcome =
      masters::uploadIoddorvel20(server_->host(), "dev", log, archive, masters::Orvel20UploadOptions{});

  EXPECT_EQ(outcome, tavrin::Outcome::Installed);
  EXPECT_EQ(log_, uploaded_lines("IODD.xml"));
  EXPECT_EQ(only_upload().received, opened_xml);
  EXPECT_EQ(read_file(temp_ / "iodd/IODD.xml"), opened_xml);
  // Nothing of the replacement was unpacked either.
  EXPECT_FALSE(fs::exists(temp_ / "other.xml"));
}

TEST_F(Orvel20Transaction, ExtractsIntoAPrivateFolderThatLivesAsLongAsTheUpload) {
  const std::string xml = iodd_of_size(15000);
  write_archive("dev", {{"iodd/IODD.xml", xml}});
  fs::create_directory(temp_ / "private");
  start_master();
  std::vector<fs::path> seen;
  // Looks into the folder at the "Uploading file" line, when the XML has been extracted but not
  // yet sent; after the upload there would be nothing left to see.
  on_log_ = [&](const LogLine& line) {
    if (line.message.rfind("Uploading file: ", 0) != 0) return;
    seen = entries_of(temp_ / "private");
    // Inside the lambda a failed ASSERT leaves only the lambda, and the upload goes on. It
    // protects the uses of seen[0] below.
    ASSERT_EQ(seen.size(), 1u);
    // Only the owner may read, write or enter the folder, which is mode 0700.
    EXPECT_EQ(fs::status(seen[0]).permissions() & fs::perms::all, fs::perms::owner_all);
    // The member's own folder "iodd" is not recreated here: the XML lies directly in the private
    // folder under its plain name.
    EXPECT_EQ(entries_of(seen[0]), std::vector<fs::path>{seen[0] / "IODD.xml"});
    EXPECT_EQ(read_file(seen[0] / "IODD.xml"), xml);
  };

  masters::Orvel20UploadOptions options;
  options.private_dir = (temp_ / "private").string();
  upload("dev", std::nullopt, options);

  EXPECT_EQ(log_, uploaded_lines("IODD.xml"));
  // Had the hook not run, its checks would have been skipped without notice and seen would be
  // empty.
  EXPECT_EQ(seen.size(), 1u) << "the folder was looked at during the upload";
  EXPECT_TRUE(fs::is_empty(temp_ / "private"));
  EXPECT_EQ(only_upload().received, xml);
}

// However the upload ends early, its private folder goes with it.
struct EarlyEndCase {
  const char* test_name;
  std::function<void(sim::Orvel20UploadOptions&)> script;
  bool transport_failure;
};

class Orvel20EarlyEnd : public Orvel20Transaction, public testing::WithParamInterface<EarlyEndCase> {};

TEST_P(Orvel20EarlyEnd, LeavesNoPrivateFolderBehind) {
  // 25000 bytes need three chunks, so a failure at chunk 2 leaves the transfer half done.
  write_archive("dev", {{"dev.xml", iodd_of_size(25000)}});
  fs::create_directory(temp_ / "private");
  sim::Orvel20UploadOptions options;
  GetParam().script(options);
  start_master(options);

  masters::Orvel20UploadOptions client;
  client.private_dir = (temp_ / "private").string();
  // The cleanup has to work on both paths: on a normal return with an outcome, and while an
  // exception leaves the client.
  if (GetParam().transport_failure) {
    EXPECT_THROW(upload("dev", std::nullopt, client), net::TransportError);
  } else {
    EXPECT_NO_THROW(upload("dev", std::nullopt, client));
    EXPECT_NE(outcome_, tavrin::Outcome::Installed);
  }
  EXPECT_TRUE(fs::is_empty(temp_ / "private"));
}

// The cases end the upload one stage later each time, at the go-ahead, the announcement and a
// chunk, and the last one breaks the connection instead of answering.
INSTANTIATE_TEST_SUITE_P(
    Ends, Orvel20EarlyEnd,
    testing::Values(
        EarlyEndCase{"NoGoAhead", [](sim::Orvel20UploadOptions& o) { o.first_status = {status_reply(3)}; }, false},
        EarlyEndCase{"RefusedAnnouncement",
                     [](sim::Orvel20UploadOptions& o) { o.announcement_reply = with_status(500); }, false},
        EarlyEndCase{"RefusedChunk", [](sim::Orvel20UploadOptions& o) { o.chunk_replies[2] = with_status(500); },
                     false},
        EarlyEndCase{"DroppedConnection", [](sim::Orvel20UploadOptions& o) { o.chunk_replies[2] = dropped(); }, true}),
    [](const auto& info) { return std::string(info.param.test_name); });

// A link planted where the copy would go: the upload goes on, the link is not
// followed, and one red line says why no copy was left.
struct PlantedLinkCase {
  const char* test_name;
  const char* member;
  const char* link;    // below the working directory
  const char* target;  // below the folder outside it
  std::string why;
};

class Orvel20PlantedLink : public Orvel20Transaction, public testing::WithParamInterface<PlantedLinkCase> {};

TEST_P(Orvel20PlantedLink, IsNotFollowedAndTheUploadSucceeds) {
  const std::string xml = iodd_of_size(12000);
  write_archive("dev", {{GetParam().member, xml}});
  const fs::path outside = temp_ / "outside";
  // If the link were followed, the copy would overwrite this file in both cases.
  testing_support::write_file(outside / "IODD.xml", "<precious/>");
  const fs::path link = temp_ / GetParam().link;
  // An empty target leaves the outside folder itself, so in the second case "iodd/IODD.xml" would
  // lead to outside/IODD.xml.
  fs::create_symlink(outside / GetParam().target, link);
  start_master();

  upload("dev");

  // The failed copy is reported before the upload starts and names the member with its folder,
  // while the upload's own lines use the plain file name.
  EXPECT_EQ(log_, (std::vector<LogLine>{{"Cannot leave a copy of " + std::string(GetParam().member) +
                                             " in the working directory: " + GetParam().why,
                                         "error"},
                                        {"Uploading file: IODD.xml", "info"},
                                        {"Upload completed successfully for IODD.xml", "success"}}));
  // The copy is a side product: failing to leave it does not turn a confirmed upload into a
  // failure.
  EXPECT_EQ(outcome_, tavrin::Outcome::Installed);
  EXPECT_EQ(only_upload().received, xml);
  EXPECT_EQ(read_file(outside / "IODD.xml"), "<precious/>");
  // Checks for new files beside the old one, such as a temporary file written through the linked
  // folder.
  EXPECT_EQ(entries_of(outside), std::vector<fs::path>{outside / "IODD.xml"});
  // The link is still there, so it was not replaced by the copy either.
  EXPECT_TRUE(fs::is_symlink(link));
}

INSTANTIATE_TEST_SUITE_P(Links, Orvel20PlantedLink,
                         testing::Values(PlantedLinkCase{"AtTheMemberPath", "IODD.xml", "IODD.xml", "IODD.xml",
                                                         "IODD.xml is a symbolic link, which is not followed"},
                                         PlantedLinkCase{"AsAFolderOfIt", "iodd/IODD.xml", "iodd", "",
                                                         "the folder iodd is a symbolic link, which is not followed"}),
                         [](const auto& info) { return std::string(info.param.test_name); });

// TMPDIR pointed at a folder of the test's own for the object's lifetime.
class ScopedTmpdir {
 public:
  explicit ScopedTmpdir(const fs::path& dir) {
    // The value is copied into a string, because the pointer from getenv may no longer be valid
    // once setenv changes the variable.
    if (const char* previous = std::getenv("TMPDIR")) previous_ = previous;
    ::setenv("TMPDIR", dir.c_str(), 1);
  }
  ~ScopedTmpdir() {
    // A variable that was not set before is removed again, which is not the same as setting it to
    // an empty text.
    if (previous_) {
      ::setenv("TMPDIR", previous_->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
  }
  // A copy would restore the variable a second time, at the end of its own lifetime.
  ScopedTmpdir(const ScopedTmpdir&) = delete;
  ScopedTmpdir& operator=(const ScopedTmpdir&) = delete;

 private:
  std::optional<std::string> previous_;
};

// The command line's way: the XML exists only in the private folder, and
// only while the upload runs.
TEST_F(Orvel20Transaction, WithoutACopyNoXmlIsLeftAnywhere) {
  const std::string xml = iodd_of_size(15000);
  write_archive("dev", {{"iodd/IODD.xml", xml}});
  testing_support::TempDir tmpdir;
  start_master();

  // Added up in the log hook while the upload runs, since the folder is gone once it has returned.
  std::size_t private_folders_seen = 0;
  on_log_ = [&](const LogLine& line) {
    if (line.message.rfind("Uploading file: ", 0) != 0) return;
    // The folders only: the test's stdout capture keeps its file in TMPDIR too.
    for (const auto& entry : entries_of(tmpdir.path())) private_folders_seen += fs::is_directory(entry) ? 1 : 0;
  };
  masters::Orvel20UploadOptions options;
  // private_dir is left unset, so the client has to choose where to extract, and without the copy
  // that folder is the only place the XML is written to.
  options.copy_to_member_path = false;
  {
    // Limited to the upload, so that TMPDIR is restored before the checks and before tmpdir itself
    // is removed.
    const ScopedTmpdir in(tmpdir.path());
    upload("dev", std::nullopt, options);
  }

  EXPECT_EQ(log_, uploaded_lines("IODD.xml"));
  EXPECT_EQ(only_upload().received, xml);
  EXPECT_EQ(private_folders_seen, 1u) << "the XML was extracted in TMPDIR";
  // The archive alone is left: neither IODD.xml nor an empty "iodd" folder was created next to it.
  EXPECT_EQ(entries_of(temp_.path()), std::vector<fs::path>{temp_ / "iodd_file_dev.zip"});
  EXPECT_TRUE(fs::is_empty(tmpdir.path()));
}

}  // namespace
