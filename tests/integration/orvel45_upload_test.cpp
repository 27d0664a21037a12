#include "masters/orvel45_upload.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "core/limits.h"
#include "core/opened_file.h"
#include "net/transport_error.h"
#include "sim/orvel45_upload.h"
#include "sim/server.h"
#include "support/hex_digest.h"
#include "support/temp_dir.h"

namespace {

namespace replies = sim::orvel45_replies;
using testing_support::ScopedWorkingDirectory;
using testing_support::TempDir;
using testing_support::write_file;

// Second octet of the loopback addresses that RefusingAddress tries; the simulated server is
// started with the same number.
constexpr int kOctet = 31;

// One call of the log callback, with its fields in the callback's argument order so that {message,
// kind} fills it. The defaulted equality lets a test compare a whole log as a vector, which also
// catches extra, missing or reordered lines.
struct LogLine {
  std::string message;
  std::string kind;
  bool operator==(const LogLine&) const = default;
};

void PrintTo(const LogLine& line, std::ostream* out) {
  *out << "{\"" << line.message << "\", " << line.kind << "}";
}

// A ZIP-like archive; the master stores the bytes without looking inside, so
// what matters is that every byte arrives: NUL, CR LF, "--" runs that look
// like a boundary, and bytes above 0x7F.
std::string archive_bytes() {
  // The length is given because the literal holds NUL bytes: without it the constructor would stop
  // at the first one and keep 5 bytes instead of 10.
  std::string bytes("PK\x03\x04\x14\0\0\0\x08\0", 10);
  // This literal has no NUL inside, so plain appending keeps all of its 19 bytes.
  bytes += "\r\n--boundary\r\n\r\n\xFF\xFE\x80";
  // The values run from 0 to 250 and start over. As 251 shares no factor with the usual
  // power-of-two buffer sizes, a lost or repeated block shifts the pattern: 256 missing bytes move
  // it by 5. The whole archive is 10 + 19 + 3000 = 3029 bytes.
  for (int i = 0; i < 3000; ++i) bytes += static_cast<char>(i % 251);
  return bytes;
}

// How an upload call ended, beyond its log lines.
enum class Ending { Returned, OtherFailure, TransportFailure };

std::ostream& operator<<(std::ostream& out, Ending ending) {
  switch (ending) {
    case Ending::Returned:
      return out << "returned";
    case Ending::OtherFailure:
      return out << "failure that is not a transport failure";
    case Ending::TransportFailure:
      return out << "transport failure";
  }
  return out;
}

class Orvel45UploadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = sim::start_on_free_loopback(
        kOctet, [this](sim::Server& server) { state_ = sim::add_orvel45_upload_endpoint(server); });
  }

  // Without a path the upload works out the archive's name itself, as iodd_file_<device>.zip in
  // the working directory; a test must have written the file under exactly that name.
  Ending upload(const std::string& device, const std::optional<std::string>& path = std::nullopt) {
    return upload_to(server_->host(), device, path);
  }

  Ending upload_to(const std::string& address, const std::string& device,
                   const std::optional<std::string>& path = std::nullopt) {
    try {
      // The archive a job would open: the one given, or the device's by its
      // default name.
      const std::string archive = path.value_or("iodd_file_" + device + ".zip");
      outcome_ = masters::uploadIodd(
          address, device,
          [this](const std::string& message, const std::string& kind) {
            log_.push_back({message, kind});
          },
          tavrin::OpenedFile::open(archive));
      return Ending::Returned;
    } catch (const net::TransportError&) {
      return Ending::TransportFailure;
    } catch (const std::exception&) {
      return Ending::OtherFailure;
    }
  }

  // Tests use the count in two ways: 0 shows that an archive problem was found before anything was
  // sent, and 1 shows that a failed or refused upload was not tried again.
  std::size_t posts_received() const { return server_->requests_to(sim::kOrvel45UploadPath).size(); }

  // Declared before cwd_, which is initialised from its path. Members are destroyed in reverse
  // order, so cwd_ also goes first, while the directory object still exists.
  TempDir dir_;
  ScopedWorkingDirectory cwd_{dir_.path()};
  std::unique_ptr<sim::Server> server_;
  std::shared_ptr<sim::Orvel45UploadState> state_;
  std::vector<LogLine> log_;
  // Empty until an upload returns, and an empty optional equals no Outcome, so a call that never
  // returned a result cannot pass a comparison.
  std::optional<tavrin::Outcome> outcome_;
};

TEST_F(Orvel45UploadTest, SendsTheDefaultArchiveAsTheFourPartFormWithoutCredentials) {
  // The device name is used unchanged, spaces and all.
  write_file(dir_ / "iodd_file_Level Sensor 7.zip", archive_bytes());

  EXPECT_EQ(upload("Level Sensor 7"), Ending::Returned);

  EXPECT_EQ(log_, (std::vector<LogLine>{{"IODD file uploaded successfully for device Level Sensor 7", "success"}}));
  EXPECT_EQ(outcome_, tavrin::Outcome::Installed);
  const auto uploads = state_->uploads();
  // An ASSERT and not an EXPECT: the lines below index into the vector, so the test has to stop
  // here when the count is wrong.
  ASSERT_EQ(uploads.size(), 1u);
  const auto& parts = uploads[0].parts;
  EXPECT_EQ(uploads[0].problem, "");
  ASSERT_EQ(parts.size(), 4u);
  EXPECT_EQ(parts[0].name, "name");
  EXPECT_EQ(parts[0].data, "iodd_file_Level Sensor 7.zip");
  EXPECT_EQ(parts[1].name, "itemid");
  // The field has no value but must still be sent as a part; leaving it out would make the count
  // above 3.
  EXPECT_EQ(parts[1].data, "");
  EXPECT_EQ(parts[2].name, "ajax");
  EXPECT_EQ(parts[2].data, "1");
  for (int i = 0; i < 3; ++i) {
    // This tests presence, not content: a text field must have no file name at all, and an empty
    // one would fail here too.
    EXPECT_FALSE(parts[i].file_name) << parts[i].name;
    EXPECT_FALSE(parts[i].content_type) << parts[i].name;
  }
  EXPECT_EQ(parts[3].name, "userfile");
  EXPECT_EQ(parts[3].file_name, "iodd_file_Level Sensor 7.zip");
  EXPECT_EQ(parts[3].content_type, "application/x-zip-compressed");
  EXPECT_EQ(parts[3].data, archive_bytes());
  // The master records the archive under its file name, not under the device name.
  EXPECT_EQ(state_->installed(), (std::set<std::string>{"iodd_file_Level Sensor 7.zip"}));

  const auto requests = server_->requests_to(sim::kOrvel45UploadPath);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_FALSE(requests[0].header("Authorization"));
  // rfind with position 0 can match only at the start, so a result of 0 means "begins with". The
  // boundary itself is left open. A missing header becomes an empty text, which fails the check
  // without throwing.
  EXPECT_EQ(requests[0].header("Content-Type").value_or("").rfind("multipart/form-data; boundary=", 0), 0u);
}

TEST_F(Orvel45UploadTest, APathWithDirectoriesSendsOnlyItsLastComponent) {
  const auto path = dir_ / "picked files" / "v2.1" / "Vendor-LS7-20240131-IODD1.1.zip";
  write_file(path, archive_bytes());

  EXPECT_EQ(upload("Vendor-LS7-20240131-IODD1.1", path.string()), Ending::Returned);

  EXPECT_EQ(
      log_,
      (std::vector<LogLine>{{"IODD file uploaded successfully for device Vendor-LS7-20240131-IODD1.1", "success"}}));
  const auto uploads = state_->uploads();
  ASSERT_EQ(uploads.size(), 1u);
  ASSERT_EQ(uploads[0].parts.size(), 4u);
  EXPECT_EQ(uploads[0].parts[0].data, "Vendor-LS7-20240131-IODD1.1.zip");
  EXPECT_EQ(uploads[0].parts[3].file_name, "Vendor-LS7-20240131-IODD1.1.zip");
  EXPECT_EQ(uploads[0].parts[3].data, archive_bytes());
}

TEST_F(Orvel45UploadTest, AMissingArchiveIsReportedWithItsWholePathAndNothingIsSent) {
  // A picked path is reported in full, whereas the default name is reported as the bare relative
  // name that was looked up.
  const std::string picked = (dir_ / "picked files" / "gone.zip").string();

  EXPECT_EQ(upload("Level Sensor 7"), Ending::Returned);
  EXPECT_EQ(upload("gone", picked), Ending::Returned);

  EXPECT_EQ(log_, (std::vector<LogLine>{{"The file iodd_file_Level Sensor 7.zip was not found.", "error"},
                                        {"The file " + picked + " was not found.", "error"}}));
  // This is the result of the second call; the first one is covered by its log line.
  EXPECT_EQ(outcome_, tavrin::Outcome::ArchiveUnusable);
  EXPECT_EQ(posts_received(), 0u);
}

// An archive that is there but cannot be read costs this upload only, with
// a line that names the file and the cause; nothing is sent.
struct UnreadableCase {
  // Also becomes the last part of the test's name, so it must be unique in the suite and use only
  // letters, digits and underscores.
  const char* name;
  std::function<void(const std::filesystem::path&)> make;
  // The exact text expected after the file name in the log line. The permission case is also
  // recognised by it when the test decides whether to skip.
  std::string cause;
};

void PrintTo(const UnreadableCase& c, std::ostream* out) {
  *out << c.name;
}

class Orvel45UnreadableArchive : public Orvel45UploadTest, public ::testing::WithParamInterface<UnreadableCase> {};

TEST_P(Orvel45UnreadableArchive, IsLoggedWithItsCauseAndNothingIsSent) {
  const auto path = dir_ / "iodd_file_Level Sensor 7.zip";
  GetParam().make(path);
  if (GetParam().cause == "Permission denied" && access(path.c_str(), R_OK) == 0) {
    GTEST_SKIP() << "this user reads files regardless of permissions";
  }

  EXPECT_EQ(upload("Level Sensor 7"), Ending::Returned);

  EXPECT_EQ(
      log_,
      (std::vector<LogLine>{{"Cannot read the file iodd_file_Level Sensor 7.zip: " + GetParam().cause, "error"}}));
  EXPECT_EQ(outcome_, tavrin::Outcome::ArchiveUnusable);
  EXPECT_EQ(posts_received(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, Orvel45UnreadableArchive,
    ::testing::Values(UnreadableCase{"a_folder",
                                     [](const std::filesystem::path& p) { std::filesystem::create_directory(p); },
                                     "Is a directory"},
                      // Opening a pipe for reading the usual way waits for a writer forever.
                      UnreadableCase{"a_named_pipe",
                                     [](const std::filesystem::path& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); },
                                     "not a regular file (a named pipe)"},
                      UnreadableCase{"no_read_permission",
                                     [](const std::filesystem::path& p) {
                                       write_file(p, archive_bytes());
                                       std::filesystem::permissions(p, std::filesystem::perms::none);
                                     },
                                     "Permission denied"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Orvel45UploadTest, ALargeArchiveArrivesByteForByte) {
  // Streamed from the file as the request goes out; the benchmark
  // bench_upload_memory shows that memory stays flat.
  std::string bytes;
  // Allocates once for the full 6 MiB, so the loop does not regrow the string.
  bytes.reserve(6 * 1024 * 1024);
  // i * 131 alone would repeat every 256 bytes, and swapped blocks of that size would go
  // unnoticed. Adding i / 977 shifts the pattern by one after each 977 bytes: at i = 977 the first
  // term gives 243 and the sum gives 244.
  for (std::size_t i = 0; bytes.size() < 6 * 1024 * 1024; ++i) bytes += static_cast<char>((i * 131 + i / 977) % 256);
  write_file(dir_ / "iodd_file_Big.zip", bytes);

  EXPECT_EQ(upload("Big"), Ending::Returned);

  EXPECT_EQ(outcome_, tavrin::Outcome::Installed);
  const auto uploads = state_->uploads();
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(uploads[0].problem, "");
  // Comparing digests keeps a failure message to one short line where comparing the data could
  // print megabytes.
  EXPECT_EQ(uploads[0].archive_sha256, testing_support::hex_digest(EVP_sha256(), bytes));
}

TEST_F(Orvel45UploadTest, TheSameArchiveTwiceIsAlreadyOnTheMaster) {
  write_file(dir_ / "iodd_file_A.zip", archive_bytes());
  // B goes in between the two uploads of A, so the second A is recognised among all installed
  // names and not just as a repeat of the latest upload.
  write_file(dir_ / "iodd_file_B.zip", "PK\x05\x06");

  upload("A");
  upload("B");
  upload("A");

  EXPECT_EQ(log_, (std::vector<LogLine>{{"IODD file uploaded successfully for device A", "success"},
                                        {"IODD file uploaded successfully for device B", "success"},
                                        {"IODD file already exists on the Io-link master for A", "error"}}));
  EXPECT_EQ(state_->installed(), (std::set<std::string>{"iodd_file_A.zip", "iodd_file_B.zip"}));
}

TEST_F(Orvel45UploadTest, ADroppedConnectionIsAPostFailure) {
  write_file(dir_ / "iodd_file_A.zip", archive_bytes());
  // The scripted reply takes the place of the endpoint's own answer to this POST.
  server_->script("POST", sim::kOrvel45UploadPath, {replies::dropped_connection()});

  EXPECT_EQ(upload("A"), Ending::Returned);

  ASSERT_EQ(log_.size(), 1u);
  EXPECT_EQ(log_[0].kind, "error");
  // Only the beginning is fixed, as the cause that follows comes from the transport. The next
  // check makes sure that some cause is there.
  EXPECT_EQ(log_[0].message.rfind("An error occurred during POST: ", 0), 0u) << log_[0].message;
  EXPECT_GT(log_[0].message.size(), std::string("An error occurred during POST: ").size());
  EXPECT_EQ(outcome_, tavrin::Outcome::MasterUnreachable);
  // The request did reach the master before the connection was dropped, and it was not sent a
  // second time.
  EXPECT_EQ(posts_received(), 1u);
}

// The archive opened by the upload is what the master receives, whatever
// another job does to its name afterwards.
struct ChangedNameCase {
  const char* name;
  // Runs after the archive is opened and before it is uploaded.
  std::function<void(const std::filesystem::path&)> change;
};

void PrintTo(const ChangedNameCase& c, std::ostream* out) {
  *out << c.name;
}

class Orvel45OpenedArchive : public Orvel45UploadTest, public ::testing::WithParamInterface<ChangedNameCase> {};

TEST_P(Orvel45OpenedArchive, IsSentWhateverHappensToItsNameAfterwards) {
  const auto path = dir_ / "iodd_file_A.zip";
  write_file(path, archive_bytes());
  const tavrin::SharedFile archive = tavrin::OpenedFile::open(path.string());
  GetParam().change(path);

  outcome_ = masters::uploadIodd(
      server_->host(), "A",
      [this](const std::string& message, const std::string& kind) {
        log_.push_back({message, kind});
      },
      archive);

  EXPECT_EQ(log_, (std::vector<LogLine>{{"IODD file uploaded successfully for device A", "success"}}));
  EXPECT_EQ(outcome_, tavrin::Outcome::Installed);
  const auto uploads = state_->uploads();
  ASSERT_EQ(uploads.size(), 1u);
  ASSERT_EQ(uploads[0].parts.size(), 4u);
  EXPECT_EQ(uploads[0].parts[0].data, "iodd_file_A.zip");
  EXPECT_EQ(uploads[0].parts[3].file_name, "iodd_file_A.zip");
  EXPECT_EQ(uploads[0].archive_sha256, testing_support::hex_digest(EVP_sha256(), archive_bytes()));
}

INSTANTIATE_TEST_SUITE_P(
    Changes, Orvel45OpenedArchive,
    ::testing::Values(ChangedNameCase{"another_archive_renamed_over_it",
                                      [](const std::filesystem::path& p) {
                                        // Written under a second name and then renamed. Writing to
                                        // p itself would change the bytes of the file that is
                                        // already open, which is a different situation from a
                                        // replaced name.
                                        write_file(p.parent_path() / "other.zip", "PK\x05\x06 another product");
                                        std::filesystem::rename(p.parent_path() / "other.zip", p);
                                      }},
                      ChangedNameCase{"removed", [](const std::filesystem::path& p) { std::filesystem::remove(p); }}),
    [](const auto& info) { return std::string(info.param.name); });

// A loopback address whose port 80 is bound but not listening: connecting to
// it is refused, and no other test process can start a server there meanwhile.
class RefusingAddress {
 public:
  // Tries last octets 1 to 254 and keeps the first address that can be bound. If 1 is taken, it
  // goes on to 2. When none can be bound, for instance because port 80 needs a privilege the user
  // lacks, address() stays empty and the caller has to check it.
  RefusingAddress() {
    for (int host = 1; host < 255 && fd_ < 0; ++host) {
      const std::string address = "127." + std::to_string(kOctet) + ".254." + std::to_string(host);
      const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in where{};
      where.sin_family = AF_INET;
      where.sin_port = htons(80);
      inet_pton(AF_INET, address.c_str(), &where.sin_addr);
      // There is no listen() after this on purpose: the socket reserves the port, and a connection
      // to it is refused at once instead of timing out.
      if (bind(fd, reinterpret_cast<const sockaddr*>(&where), sizeof where) == 0) {
        fd_ = fd;
        address_ = address;
      } else {
        close(fd);
      }
    }
  }
  // Closing the socket gives the port back, so the object has to live until the upload has
  // finished.
  ~RefusingAddress() {
    if (fd_ >= 0) close(fd_);
  }
  // A copy would hold the same descriptor, and both destructors would close it.
  RefusingAddress(const RefusingAddress&) = delete;
  RefusingAddress& operator=(const RefusingAddress&) = delete;
  const std::string& address() const { return address_; }

 private:
  // A negative value means that nothing is bound yet: it keeps the search loop going and tells the
  // destructor that there is nothing to close.
  int fd_ = -1;
  std::string address_;
};

TEST_F(Orvel45UploadTest, AnUnreachableMasterIsAPostFailureAndNothingElse) {
  write_file(dir_ / "iodd_file_A.zip", archive_bytes());
  RefusingAddress nobody;
  // Stops the test when no address could be reserved; uploading to an empty one would fail for
  // another reason.
  ASSERT_FALSE(nobody.address().empty());

  EXPECT_EQ(upload_to(nobody.address(), "A"), Ending::Returned);

  ASSERT_EQ(log_.size(), 1u);
  EXPECT_EQ(log_[0].kind, "error");
  EXPECT_EQ(log_[0].message.rfind("An error occurred during POST: ", 0), 0u) << log_[0].message;
  // The log line names the address, so the reader can tell which master did not answer.
  EXPECT_NE(log_[0].message.find(nobody.address()), std::string::npos) << log_[0].message;
  EXPECT_EQ(outcome_, tavrin::Outcome::MasterUnreachable);
}

TEST_F(Orvel45UploadTest, AReplyLargerThanAnyVerdictIsRefusedWithoutBeingShown) {
  write_file(dir_ / "iodd_file_A.zip", archive_bytes());
  sim::ScriptedReply huge;
  huge.status = 500;
  // The tags add 6 and 7 bytes, so the body is 13 bytes over the limit.
  huge.body = "<html>" + std::string(tavrin::limits::kOrvel45Verdict, 'x') + "</html>";
  huge.content_type = "text/html";
  server_->script("POST", sim::kOrvel45UploadPath, {huge});

  EXPECT_EQ(upload("A"), Ending::Returned);

  ASSERT_EQ(log_.size(), 1u);
  EXPECT_EQ(log_[0].kind, "error");
  // An exact match, which also shows that nothing of the page itself gets into the log.
  EXPECT_EQ(log_[0].message, "Cannot read the master's reply for A: the reply is larger than 256 KiB");
  EXPECT_EQ(outcome_, tavrin::Outcome::UploadRefused) << "the master answered: it is not unreachable";
}

// --- The master's verdict: only the reply body decides, whatever the status.

struct VerdictCase {
  const char* name;
  sim::ScriptedReply reply;
  // The complete log expected, in order. A refusal gives two lines; the other verdicts give one.
  std::vector<LogLine> lines;
  tavrin::Outcome outcome;
};

void PrintTo(const VerdictCase& c, std::ostream* out) {
  *out << c.name;
}

// The body is sent as given and need not be valid JSON, which the broken and non-JSON cases rely
// on. The status parameter is for cases showing that 403 or 500 does not change the verdict.
sim::ScriptedReply json_text(const std::string& body, int status = 200) {
  sim::ScriptedReply reply;
  reply.status = status;
  reply.body = body;
  return reply;
}

const LogLine kInstalled{"IODD file uploaded successfully for device Sensor-1", "success"};
const LogLine kAlreadyThere{"IODD file already exists on the Io-link master for Sensor-1", "error"};
const LogLine kWithWarnings{"IODD file uploaded successfully (with warnings) for Sensor-1", "success"};
const LogLine kRefused{"An error occurred during upload for Sensor-1", "error"};
LogLine error_line(const std::string& error) {
  return {"Error: " + error, "error"};
}
LogLine parse_failure(const std::string& text) {
  return {"Failed to parse JSON response. Response Text: " + text, "error"};
}
LogLine unreadable(const std::string& why) {
  return {"Cannot read the master's reply for Sensor-1: " + why, "error"};
}

constexpr auto kInstalledOutcome = tavrin::Outcome::Installed;
constexpr auto kAlreadyOutcome = tavrin::Outcome::AlreadyInstalled;
constexpr auto kRefusedOutcome = tavrin::Outcome::UploadRefused;

// Case matters. In a text it may stand anywhere, in an array it must equal a whole element, and in
// an object it must be a key. It has no quotes or backslashes, so the cases below can splice it
// into JSON text unescaped.
const std::string kPhrase = "The IODD file has been updated successfully";

class Orvel45Verdict : public Orvel45UploadTest, public ::testing::WithParamInterface<VerdictCase> {};

TEST_P(Orvel45Verdict, IsLoggedByTheRulesInOrder) {
  const auto& c = GetParam();
  write_file(dir_ / "iodd_file_Sensor-1.zip", archive_bytes());
  // One reply is scripted for the single POST expected.
  server_->script("POST", sim::kOrvel45UploadPath, {c.reply});

  EXPECT_EQ(upload("Sensor-1"), Ending::Returned);

  EXPECT_EQ(log_, c.lines);
  EXPECT_EQ(outcome_, c.outcome);
  // No verdict leads to a second request; even the "Overwrite?" question is only logged, not
  // answered.
  EXPECT_EQ(posts_received(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Replies, Orvel45Verdict,
    ::testing::Values(
        // Rule 1: success 1 or true, whatever else the reply holds.
        VerdictCase{"installed", replies::installed(), {kInstalled}, kInstalledOutcome},
        VerdictCase{"success_true_beats_everything",
                    json_text(R"({"success":true,"poptitle":"Overwrite?","error":"disk full"})"),
                    {kInstalled},
                    kInstalledOutcome},
        VerdictCase{"success_one_point_zero", json_text(R"({"success":1.0})"), {kInstalled}, kInstalledOutcome},
        VerdictCase{"success_with_error_of_any_type",
                    json_text(R"({"success":1,"error":null})"),
                    {kInstalled},
                    kInstalledOutcome},
        VerdictCase{
            "error_status_with_success_json", json_text(R"({"success":1})", 500), {kInstalled}, kInstalledOutcome},
        // Rule 2: success 0 or false with "Overwrite?".
        VerdictCase{"already_installed", replies::already_installed(), {kAlreadyThere}, kAlreadyOutcome},
        VerdictCase{"overwrite_wins_over_updated_phrase",
                    json_text(R"({"success":0,"poptitle":"Overwrite?","error":"x )" + kPhrase + R"("})"),
                    {kAlreadyThere},
                    kAlreadyOutcome},
        VerdictCase{"success_false_overwrite",
                    json_text(R"({"success":false,"poptitle":"Overwrite?"})"),
                    {kAlreadyThere},
                    kAlreadyOutcome},
        VerdictCase{"overwrite_before_error_type_check",
                    json_text(R"({"success":0,"poptitle":"Overwrite?","error":null})"),
                    {kAlreadyThere},
                    kAlreadyOutcome},
        // Rule 3: the updated phrase in "error", whatever "success" holds.
        VerdictCase{"updated_with_warnings", replies::updated_with_warnings(), {kWithWarnings}, kInstalledOutcome},
        VerdictCase{"phrase_inside_longer_error_without_poptitle",
                    json_text(R"({"success":0,"error":"Line 4: unit unknown. )" + kPhrase + R"(, 1 warning"})"),
                    {kWithWarnings},
                    kInstalledOutcome},
        VerdictCase{"phrase_without_success",
                    json_text(R"({"error":")" + kPhrase + R"("})"),
                    {kWithWarnings},
                    kInstalledOutcome},
        VerdictCase{"phrase_as_array_element",
                    json_text(R"({"success":0,"error":["Line 4", ")" + kPhrase + R"("]})"),
                    {kWithWarnings},
                    kInstalledOutcome},
        VerdictCase{"phrase_as_object_key",
                    json_text(R"({"success":0,"error":{")" + kPhrase + R"(":true}})"),
                    {kWithWarnings},
                    kInstalledOutcome},
        // Rule 4: refused, two lines.
        VerdictCase{"refused",
                    replies::refused("Invalid IODD: schema check failed"),
                    {kRefused, error_line("Invalid IODD: schema check failed")},
                    kRefusedOutcome},
        VerdictCase{"refused_without_error_member",
                    replies::refused_without_error(),
                    {kRefused, error_line("No error message provided.")},
                    kRefusedOutcome},
        VerdictCase{"refused_with_empty_error",
                    json_text(R"({"success":0,"error":""})"),
                    {kRefused, error_line("")},
                    kRefusedOutcome},
        VerdictCase{"phrase_in_other_case",
                    json_text(R"({"success":0,"error":"the iodd file has been updated successfully"})"),
                    {kRefused, error_line("the iodd file has been updated successfully")},
                    kRefusedOutcome},
        VerdictCase{"overwrite_in_other_case",
                    json_text(R"({"success":0,"poptitle":"overwrite?"})"),
                    {kRefused, error_line("No error message provided.")},
                    kRefusedOutcome},
        VerdictCase{"success_as_text_one",
                    json_text(R"({"success":"1","error":"not installed"})"),
                    {kRefused, error_line("not installed")},
                    kRefusedOutcome},
        VerdictCase{"success_as_text_zero_with_overwrite",
                    json_text(R"({"success":"0","poptitle":"Overwrite?"})"),
                    {kRefused, error_line("No error message provided.")},
                    kRefusedOutcome},
        VerdictCase{"success_missing_with_overwrite",
                    json_text(R"({"poptitle":"Overwrite?","error":"?"})"),
                    {kRefused, error_line("?")},
                    kRefusedOutcome},
        VerdictCase{
            "success_two", json_text(R"({"success":2,"error":"odd"})"), {kRefused, error_line("odd")}, kRefusedOutcome},
        // An "error" that is no text: arrays and objects hold the phrase by
        // membership only; a refusal shows the value as the master sent it.
        VerdictCase{"phrase_only_inside_an_array_element",
                    json_text(R"({"success":0,"error":[")" + kPhrase + R"(."]})"),
                    {kRefused, error_line(R"([")" + kPhrase + R"(."])")},
                    kRefusedOutcome},
        VerdictCase{"phrase_only_as_object_value",
                    json_text(R"({"success":0,"error":{"text":")" + kPhrase + R"("}})"),
                    {kRefused, error_line(R"({"text":")" + kPhrase + R"("})")},
                    kRefusedOutcome},
        VerdictCase{
            "error_null", json_text(R"({"success":0,"error":null})"), {kRefused, error_line("null")}, kRefusedOutcome},
        VerdictCase{
            "error_number", json_text(R"({"success":0,"error":404})"), {kRefused, error_line("404")}, kRefusedOutcome},
        VerdictCase{"error_boolean",
                    json_text(R"({"success":0,"error":false})"),
                    {kRefused, error_line("false")},
                    kRefusedOutcome},
        // A JSON reply that is no object carries no verdict.
        VerdictCase{
            "json_array", replies::not_an_object(), {unreadable("it is an array, not a JSON object")}, kRefusedOutcome},
        VerdictCase{"json_text_value",
                    json_text(R"("installed")"),
                    {unreadable("it is a text, not a JSON object")},
                    kRefusedOutcome},
        VerdictCase{"json_number", json_text("1"), {unreadable("it is a number, not a JSON object")}, kRefusedOutcome},
        VerdictCase{"json_null", json_text("null"), {unreadable("it is null, not a JSON object")}, kRefusedOutcome},
        // JSON that would cost far more memory than its text: refused unread.
        VerdictCase{"json_nested_too_deep",
                    json_text(std::string(5000, '[') + std::string(5000, ']')),
                    {unreadable("the JSON document is nested more than 64 levels deep")},
                    kRefusedOutcome},
        // Not JSON at all: the body is shown as it came.
        VerdictCase{"not_found_page",
                    replies::html_page(404, "404 Not Found"),
                    {parse_failure(replies::html_page(404, "404 Not Found").body)},
                    kRefusedOutcome},
        VerdictCase{"unauthorized_page",
                    replies::unauthorized_page(),
                    {parse_failure(replies::unauthorized_page().body)},
                    kRefusedOutcome},
        VerdictCase{"empty_body", replies::empty_body(), {parse_failure("")}, kRefusedOutcome},
        VerdictCase{"json_followed_by_text",
                    json_text(R"({"success":1} OK)"),
                    {parse_failure(R"({"success":1} OK)")},
                    kRefusedOutcome},
        // Bytes that are not UTF-8 reach the log as U+FFFD, never as they are.
        VerdictCase{"latin1_page",
                    json_text("Ger\xE4t gesperrt", 403),
                    {parse_failure("Ger\xEF\xBF\xBDt gesperrt")},
                    kRefusedOutcome}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
