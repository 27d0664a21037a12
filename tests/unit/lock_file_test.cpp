/*
 * Exercises the lock file tavrin.lock, which maps product names to pinned archives: reading it,
 * recording pins in it and refusing bad content. The tests record or write a file in a temporary
 * directory, then look at it through the parser, as raw JSON or byte by byte. Recording reads the
 * present file, merges the new pins and renames a new file into place, all under a lock on the
 * directory, so the tests with several writers, a held lock or a failing write check that no entry
 * is lost and the old bytes survive. The tables further down spoil one property per row and
 * compare the message.
 */
#include "repository/lock_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <set>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/limits.h"
#include "core/stop.h"
#include "support/file_size_limit.h"
#include "support/small_disk.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using repository::LockFileError;
using repository::PinnedIodd;
using repository::read_lock_file;
using repository::record_pins;
using ::testing::ElementsAre;
using ::testing::StartsWith;
using testing_support::read_file;
using testing_support::write_file;
using Pins = std::map<std::string, PinnedIodd>;

// Both digests are 64 lower-case hex digits, the form in which the lock stores them. Tests that
// need other bytes under the same id switch from this one to the second.
const std::string kDigestA = "3f1c9d2e8b7a6f5e4d3c2b1a09f8e7d6c5b4a39281706f5e4d3c2b1a0f9e8d7c";
const std::string kDigestB = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// The file name is built from the id, so pins with different ids do not claim the same file, which
// the lock would refuse: pin("99") has iodd_file_99.zip. The source keeps its default, which is
// written as "finder".
PinnedIodd pin(const std::string& iodd_id, const std::string& sha256 = kDigestA) {
  PinnedIodd pinned;
  pinned.file = "iodd_file_" + iodd_id + ".zip";
  pinned.sha256 = sha256;
  pinned.size = 18211;
  pinned.vendor_id = "310";
  pinned.iodd_id = iodd_id;
  pinned.fetched = "2026-12-16T11:02:03Z";
  return pinned;
}

PinnedIodd full_pin() {
  PinnedIodd pinned = pin("1234");
  pinned.product_name = "PX-310";
  // These keys are written straight into the product's entry, beside "file" and "size", and not as
  // a nested object. Only known version members are accepted here.
  pinned.version = {{"version", "1.1"}, {"ioLinkRev", "1.1"}, {"releaseDate", "2023-05-11"}};
  return pinned;
}

tavrin::IoddIdentity identity() {
  tavrin::IoddIdentity iodd;
  iodd.vendor_id = "310";
  iodd.device_id = "18";
  iodd.vendor_name = "Acme Sensors";
  iodd.version = "V1.03";
  iodd.release_date = "2019-07-26";
  iodd.iolink_revision = "V1.1";
  // The second variant has no name. The written "names" list therefore holds PX-310, 4711 and
  // 4712: the name shared by the default and the first variant appears once, and the empty one is
  // left out.
  iodd.variants = {{"4711", "PX-310"}, {"4712", ""}};
  iodd.product_name_default = "PX-310";
  iodd.checker = "Checker V1.1";
  iodd.stamp = tavrin::StampState::Verified;
  iodd.member = "Acme-PX310-20190726-IODD1.1.xml";
  return iodd;
}

// Imported by hand: no finder ids, the IODD's identity.
PinnedIodd imported_pin() {
  PinnedIodd pinned = pin("1");
  pinned.file = "Acme-PX310-20190726-IODD1.1.zip";
  // Empty ids are accepted only because the source below is "imported", and the writer then leaves
  // both members out. With the default source an empty vendor or IODD id is refused.
  pinned.vendor_id.clear();
  pinned.iodd_id.clear();
  pinned.source = "imported";
  pinned.iodd = identity();
  return pinned;
}

// A well-formed entry, as a reader of the file sees it.
json good_entry() {
  // It has neither "source" nor "iodd", as in a format 1 file, and the reader then takes the
  // source to be "finder".
  return {{"file", "iodd_file_PX-310.zip"},
          {"sha256", kDigestA},
          {"size", 18211},
          {"vendorId", "310"},
          {"ioddId", "1234"},
          {"fetched", "2026-12-16T11:02:03Z"}};
}

// Returns a changed copy of the good entry. A key that is already there, such as "file", gets the
// new value, and one that is not, such as "source" or "iodd", is added.
json with(const char* key, const json& value) {
  json entry = good_entry();
  entry[key] = value;
  return entry;
}

json without(const char* key) {
  json entry = good_entry();
  entry.erase(key);
  return entry;
}

// Writes format 1 on purpose or not at all visible to the caller: a test that expects format 2
// afterwards must have gone through record_pins. The product entries are taken as they are, valid
// or not.
std::string lock_text(const json& products) {
  return json{{"format", 1}, {"products", products}}.dump(2) + "\n";
}

// The message of the LockFileError that `call` throws; a failure if none.
std::string refusal(const std::function<void()>& call) {
  // Only LockFileError is caught, so an exception of another type fails the test instead of
  // passing for a refusal. When nothing is thrown, the empty string returned also fails the
  // caller's comparison with the expected message.
  try {
    call();
  } catch (const LockFileError& error) {
    return error.what();
  }
  ADD_FAILURE() << "nothing was refused";
  return "";
}

class LockFileTest : public ::testing::Test {
 protected:
  std::string where() const { return dir.path().string(); }
  fs::path lock() const { return dir / "tavrin.lock"; }
  // Refusals begin with the path of the lock file, as built from the directory given to the call,
  // then a colon and the problem.
  std::string named(const std::string& problem) const { return lock().string() + ": " + problem; }
  // Lists hidden names too, since directory_iterator leaves out only "." and "..". A forgotten
  // temporary file, whose name begins with a dot, therefore shows up in the comparisons.
  std::set<std::string> entries() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.path())) names.insert(entry.path().filename().string());
    return names;
  }

  // googletest builds a new fixture for each test, so no lock file carries over from one test to
  // the next.
  testing_support::TempDir dir;
};

TEST_F(LockFileTest, RecordedPinsReadBackAsTheyWere) {
  // The quotes and umlauts in the second name check that a product name survives JSON escaping and
  // UTF-8 on the way out and back.
  const Pins pins = {{"PX-310", full_pin()}, {"PX-311 \"long\" ÄÖ", pin("99")}};
  EXPECT_TRUE(record_pins(where(), pins).empty());

  const repository::LockFile read = read_lock_file(where());
  EXPECT_TRUE(read.found);
  EXPECT_EQ(read.products, pins);
  EXPECT_THAT(read.product_names(), ElementsAre("PX-310", "PX-311 \"long\" ÄÖ"));
  // An ASSERT, because the next line dereferences the pointer: find returns null for an unknown
  // product.
  ASSERT_NE(read.find("PX-310"), nullptr);
  EXPECT_EQ(*read.find("PX-310"), full_pin());
  EXPECT_EQ(read.find("PX-31"), nullptr) << "product names match exactly";
}

TEST_F(LockFileTest, ImportedPinsAndIdentitiesReadBackAsTheyWere) {
  PinnedIodd fetched = full_pin();
  fetched.iodd = identity();
  // The three pins cover the three stamp states: not matching here, verified in the imported pin,
  // and the default of an empty identity, which is written as "absent".
  fetched.iodd->stamp = tavrin::StampState::NotMatching;
  PinnedIodd unstamped = pin("77");
  unstamped.iodd = tavrin::IoddIdentity{};
  const Pins pins = {{"PX-310", fetched}, {"PX-310 imported", imported_pin()}, {"PX-77", unstamped}};
  record_pins(where(), pins);
  EXPECT_EQ(read_lock_file(where()).products, pins);

  // The raw JSON is checked as well, because a round trip alone would also pass if writer and
  // reader agreed on a wrong member name or stamp text.
  const json written = json::parse(read_file(lock()));
  const json& imported = written["products"]["PX-310 imported"];
  EXPECT_FALSE(imported.contains("vendorId")) << imported;
  EXPECT_FALSE(imported.contains("ioddId")) << imported;
  EXPECT_EQ(imported["source"], "imported");
  EXPECT_EQ(imported["iodd"]["stamp"], "verified");
  EXPECT_EQ(imported["iodd"]["names"], json({"PX-310", "4711", "4712"}));
  EXPECT_EQ(imported["iodd"]["variants"], json::parse(R"([{"name":"PX-310","productId":"4711"},
                                                          {"name":"","productId":"4712"}])"));
  EXPECT_EQ(written["products"]["PX-310"]["iodd"]["stamp"], "not matching");
  EXPECT_EQ(written["products"]["PX-77"]["iodd"]["stamp"], "absent");
}

TEST_F(LockFileTest, AFormatOneLockIsReadAndWrittenBackAsFormatTwo) {
  write_file(lock(), lock_text({{"PX-310", good_entry()}}));
  PinnedIodd old = read_lock_file(where()).products.at("PX-310");
  EXPECT_EQ(old.source, "finder");
  EXPECT_FALSE(old.iodd.has_value());

  // Recording another product rewrites the whole file and raises the format to 2. The JSON of
  // PX-310 is carried over rather than rebuilt from its pin, so it gains no "source" member.
  record_pins(where(), {{"PX-9", pin("9")}});
  const json written = json::parse(read_file(lock()));
  EXPECT_EQ(written["format"], 2);
  EXPECT_EQ(written["products"]["PX-310"], good_entry()) << "an entry not recorded again stays as it was";
  EXPECT_EQ(read_lock_file(where()).products.at("PX-310"), old);
}

TEST_F(LockFileTest, TheUpdatedTextIsWhatRecordingWrites) {
  const Pins pins = {{"PX-310", full_pin()}, {"PX-1", imported_pin()}};
  // The update works on text alone: nullopt stands for a lock file that does not exist yet, and
  // the check of the directory at the end shows that nothing was created under x/.
  const repository::LockUpdate first = repository::updated_lock_text(std::nullopt, pins, "x/tavrin.lock");
  record_pins(where(), pins);
  EXPECT_EQ(read_file(lock()), first.text);
  EXPECT_TRUE(first.changed.empty());

  const repository::LockUpdate second =
      repository::updated_lock_text(first.text, {{"PX-310", pin("5")}}, "x/tavrin.lock");
  // Reports the entry that was replaced, not the new one: PX-310 went from full_pin() to pin("5"),
  // so full_pin() comes back. PX-1 was not given and stays in the text without being reported.
  EXPECT_EQ(second.changed, (Pins{{"PX-310", full_pin()}}));
  EXPECT_EQ(repository::parse_lock_file(second.text, "x/tavrin.lock").products,
            (Pins{{"PX-310", pin("5")}, {"PX-1", imported_pin()}}));
  EXPECT_EQ(entries(), std::set<std::string>{"tavrin.lock"});
}

TEST_F(LockFileTest, WritesOneReadableMemberPerLine) {
  record_pins(where(), {{"PX-310", full_pin()}});
  // Fixes the exact bytes: two blanks of indent for each level, members in alphabetical order, as
  // nlohmann's default object keeps its keys sorted, the version members level with the others,
  // and a line break at the end.
  EXPECT_EQ(read_file(lock()), R"({
  "format": 2,
  "products": {
    "PX-310": {
      "fetched": "2026-12-16T11:02:03Z",
      "file": "iodd_file_1234.zip",
      "ioLinkRev": "1.1",
      "ioddId": "1234",
      "productName": "PX-310",
      "releaseDate": "2023-05-11",
      "sha256": "3f1c9d2e8b7a6f5e4d3c2b1a09f8e7d6c5b4a39281706f5e4d3c2b1a0f9e8d7c",
      "size": 18211,
      "source": "finder",
      "vendorId": "310",
      "version": "1.1"
    }
  }
}
)");
  EXPECT_EQ(entries(), std::set<std::string>{"tavrin.lock"});
}

TEST_F(LockFileTest, KeepsMembersItDoesNotKnow) {
  json a = good_entry();
  // A nested value, so that the comparison below shows the whole unknown member being kept and not
  // just its key.
  a["signature"] = {{"alg", "x"}, {"value", {1, 2, 3}}};
  json b = good_entry();
  b["file"] = "iodd_file_B.zip";
  b["note"] = "replaced with the entry";
  // A file of a later, compatible version: no "format", members of its own.
  write_file(lock(), json{{"comment", "kept"}, {"future", {1.5, nullptr}}, {"products", {{"A", a}, {"B", b}}}}.dump());

  // Recording C must leave everything else alone: the unknown top-level members and the entries A
  // and B with their additions. Only "format" is added.
  record_pins(where(), {{"C", pin("3")}});
  json written = json::parse(read_file(lock()));
  EXPECT_EQ(written["comment"], "kept");
  EXPECT_EQ(written["future"], json({1.5, nullptr}));
  EXPECT_EQ(written["format"], 2);
  EXPECT_EQ(written["products"]["A"], a);
  EXPECT_EQ(written["products"]["B"], b);

  record_pins(where(), {{"B", pin("2")}});
  written = json::parse(read_file(lock()));
  EXPECT_EQ(written["products"]["A"], a);
  EXPECT_FALSE(written["products"]["B"].contains("note")) << "a recorded product gets a whole new entry";
  EXPECT_EQ(read_lock_file(where()).products.at("B"), pin("2"));
}

TEST_F(LockFileTest, UpperCaseDigestIsTheSameDigest) {
  json entry = good_entry();
  // This is kDigestA in upper case. Reading folds it to lower case, so digests can be compared as
  // plain strings afterwards.
  entry["sha256"] = "3F1C9D2E8B7A6F5E4D3C2B1A09F8E7D6C5B4A39281706F5E4D3C2B1A0F9E8D7C";
  write_file(lock(), lock_text({{"PX-310", entry}}));
  EXPECT_EQ(read_lock_file(where()).products.at("PX-310").sha256, kDigestA);

  // Folding happens on writing too: the mixed-case digest is accepted as 64 hex digits and stored
  // as kDigestB.
  PinnedIodd shouting = pin("7", "0123456789ABCDEF0123456789abcdef0123456789ABCDEF0123456789abcdef");
  record_pins(where(), {{"PX-7", shouting}});
  EXPECT_EQ(json::parse(read_file(lock()))["products"]["PX-7"]["sha256"], kDigestB);
}

TEST_F(LockFileTest, MissingFileIsAnEmptyLockAndReadingCreatesNothing) {
  const repository::LockFile read = read_lock_file(where());
  EXPECT_FALSE(read.found);
  EXPECT_TRUE(read.products.empty());
  EXPECT_TRUE(entries().empty());
  // A directory that does not exist is treated like one without a lock file: found is false and
  // nothing is thrown.
  EXPECT_FALSE(read_lock_file((dir / "no such directory").string()).found);
}

TEST_F(LockFileTest, TheWorkingDirectoryIsTheDefault) {
  // The working directory belongs to the whole process. While it is changed, the empty string and
  // "." both mean the temporary directory.
  const testing_support::ScopedWorkingDirectory here(dir.path());
  record_pins("", {{"PX-310", pin("1")}});
  EXPECT_EQ(read_lock_file(".").products.at("PX-310"), pin("1"));
  write_file(lock(), "[]");
  // With an empty directory the message names the bare file, without "./" or a leading slash.
  EXPECT_EQ(refusal([] { read_lock_file(""); }), "tavrin.lock: the top level is an array, not an object");
}

TEST_F(LockFileTest, ReturnsThePreviousEntryOfEveryChangedPin) {
  EXPECT_TRUE(record_pins(where(), {{"A", pin("1")}, {"B", pin("2")}}).empty()) << "new pins change nothing";

  PinnedIodd a_again = pin("1");
  // The id and the digest stay the same while the time and the version differ, so this does not
  // count as a changed pin. The new entry is stored all the same, as the check further down shows.
  a_again.fetched = "2027-01-01T00:00:00Z";
  a_again.version = {{"version", "2"}};
  EXPECT_TRUE(record_pins(where(), {{"A", a_again}}).empty()) << "the same archive fetched again";

  PinnedIodd b_rebuilt = pin("2", kDigestB);  // same ioddId, other bytes
  // One call covers three cases: A gets another id and file, B keeps its id but has other bytes,
  // and C is new.
  const Pins changed = record_pins(where(), {{"A", pin("11")}, {"B", b_rebuilt}, {"C", pin("3")}});
  // The previous entry of A is a_again and not the first pin, which shows that the unreported
  // recording replaced it. C had no previous entry and is not listed.
  EXPECT_EQ(changed, (Pins{{"A", a_again}, {"B", pin("2")}}));
  EXPECT_EQ(read_lock_file(where()).products, (Pins{{"A", pin("11")}, {"B", b_rebuilt}, {"C", pin("3")}}));
}

// Two runs that each chose a free name for A/B and A:B: the second pin of
// one file is refused, so the lock never names one archive for two products.
TEST_F(LockFileTest, OneFileIsPinnedForOneProductOnly) {
  record_pins(where(), {{"A/B", pin("1")}});
  // Another id and other bytes, but the file name of the first pin. The name alone is what
  // collides.
  PinnedIodd same_file = pin("2", kDigestB);
  same_file.file = pin("1").file;
  EXPECT_EQ(refusal([&] {
              record_pins(where(), {{"A:B", same_file}});
            }),
            named("cannot record the entry for \"A:B\": its file \"iodd_file_1.zip\" is pinned for \"A/B\""));
  EXPECT_EQ(read_lock_file(where()).products, (Pins{{"A/B", pin("1")}}));
  EXPECT_NO_THROW(record_pins(where(), {{"A/B", same_file}})) << "a product may change its own pin";
}

// The 8 threads record 96 different products in one file. Each recording must hold the directory
// lock from its read to its rename: two writers that read the same text would otherwise each
// rename in only their own addition, and the later one would drop the earlier one's.
TEST_F(LockFileTest, ParallelWritersLoseNoEntry) {
  constexpr int kThreads = 8;
  constexpr int kEach = 12;
  std::vector<std::thread> writers;
  // One slot per thread, sized before the threads start. Each thread writes only its own slot and
  // the slots are read after the joins, so no mutex is needed.
  std::vector<std::string> failures(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([&, t] {
      // An exception that left the thread function would end the whole process through
      // std::terminate, so its text is carried out to the main thread.
      try {
        for (int i = 0; i < kEach; ++i) {
          const std::string id = std::to_string(t) + "-" + std::to_string(i);
          record_pins(where(), {{"P" + id, pin(id)}});
        }
      } catch (const std::exception& error) {
        failures[t] = error.what();
      }
    });
  }
  for (auto& writer : writers) writer.join();
  for (const auto& failure : failures) EXPECT_EQ(failure, "");
  const Pins read = read_lock_file(where()).products;
  EXPECT_EQ(read.size(), static_cast<std::size_t>(kThreads * kEach));
  // A sample, the eighth pin of the sixth thread, to check the content as well as the count.
  EXPECT_EQ(read.at("P5-7"), pin("5-7"));
  EXPECT_EQ(entries(), std::set<std::string>{"tavrin.lock"});
}

// Repeats the check across processes, where a mutex inside one process would not help. Only a lock
// kept by the kernel can order these writers.
TEST_F(LockFileTest, ParallelProcessesLoseNoEntry) {
  constexpr int kProcesses = 4;
  constexpr int kEach = 10;
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The child reports failure through its exit status, because googletest results recorded in
      // it never reach the parent. It must leave through _exit: returning would run the fixture's
      // destructor and the remaining tests a second time.
      int status = 0;
      try {
        for (int i = 0; i < kEach; ++i) {
          const std::string id = std::to_string(p) + "-" + std::to_string(i);
          record_pins(where(), {{"P" + id, pin(id)}});
        }
      } catch (...) {
        status = 1;
      }
      ::_exit(status);
    }
    children.push_back(child);
  }
  for (const pid_t child : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // WEXITSTATUS has a meaning only after a normal exit, so WIFEXITED is asked first. A child
    // killed by a signal fails here too.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a writer process failed";
  }
  EXPECT_EQ(read_lock_file(where()).products.size(), static_cast<std::size_t>(kProcesses * kEach));
}

// Holds the directory's lock as another writer does.
class OtherWriter {
 public:
  // The lock is taken on the directory and not on tavrin.lock. Writers replace that file by
  // renaming, so a lock on it would stay with the old file and no longer stop anyone who opens the
  // new one.
  explicit OtherWriter(const fs::path& directory) : fd_(::open(directory.c_str(), O_RDONLY | O_DIRECTORY)) {
    EXPECT_EQ(::flock(fd_, LOCK_EX), 0);
  }
  ~OtherWriter() { release(); }
  // Closing the descriptor drops the flock, as no other descriptor shares this open. Setting it to
  // -1 lets the destructor run after an explicit release without closing a number that may belong
  // to another file by then.
  void release() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

TEST_F(LockFileTest, AWaitingWriterSeesTheEntryRenamedInBeforeIt) {
  write_file(lock(), lock_text({{"Z", good_entry()}}));
  OtherWriter other(dir.path());
  // std::launch::async is needed: a deferred task would not start until get(), and wait_for would
  // return deferred instead of timeout.
  auto waiting = std::async(std::launch::async, [&] { return record_pins(where(), {{"B", pin("2")}}); });
  EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout)
      << "the writer went ahead while the directory was locked";

  // The other writer replaces the file, as every writer does: a new file
  // renamed over the old one.
  write_file(dir / "other.tmp", lock_text({{"Z", good_entry()}, {"A", with("file", "iodd_file_A.zip")}}));
  // The rename happens while the recording waits for the lock. Both names are in the same
  // directory, so the file is replaced in one step.
  fs::rename(dir / "other.tmp", lock());
  other.release();

  // Empty, because B is a new product. The recording can finish only now, after the release above.
  EXPECT_TRUE(waiting.get().empty());
  // A is present only if the waiting writer read the file after it got the lock. Had it read
  // before waiting, it would have written back just Z and B.
  EXPECT_THAT(read_lock_file(where()).product_names(), ElementsAre("A", "B", "Z"));
}

TEST_F(LockFileTest, ALockHeldTooLongIsReported) {
  write_file(lock(), lock_text({{"Z", good_entry()}}));
  const std::string before = read_file(lock());
  OtherWriter other(dir.path());
  EXPECT_EQ(refusal([&] {
              // The third argument limits the wait for the directory lock, and the message repeats
              // it. The lock is held until the test ends, so the wait must run out.
              record_pins(where(), {{"B", pin("2")}}, std::chrono::milliseconds(50));
            }),
            named("its directory is still locked by another program after 50 ms"));
  EXPECT_EQ(read_file(lock()), before);
}

TEST_F(LockFileTest, AStoppedJobGivesUpWaitingForTheLock) {
  write_file(lock(), lock_text({{"Z", good_entry()}}));
  const std::string before = read_file(lock());
  OtherWriter other(dir.path());
  std::stop_source stop;
  auto waiting = std::async(std::launch::async, [&] {
    // The scope is opened inside the task, on the thread that records. record_pins gets no token
    // as an argument and finds the stop request through this scope.
    const tavrin::StopScope scope(stop.get_token());
    record_pins(where(), {{"B", pin("2")}}, std::chrono::minutes(1));
  });
  ASSERT_EQ(waiting.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  stop.request_stop();
  // A minute if the stop were not heeded.
  EXPECT_THROW(waiting.get(), tavrin::Cancelled);
  EXPECT_EQ(read_file(lock()), before);
  // Giving up while waiting leaves no temporary file in the directory.
  EXPECT_EQ(entries(), std::set<std::string>{"tavrin.lock"});
}

TEST_F(LockFileTest, RemovesATemporaryFileLeftByAKilledWriter) {
  // The first name has the shape of a writer's temporary file: the lock's name, 16 hex digits and
  // .tmp. The second shares only the beginning and must survive, so the cleanup cannot go by the
  // prefix alone.
  write_file(dir / ".tavrin.lock-00c0ffee00c0ffee.tmp", "half a lock");
  write_file(dir / ".tavrin.lock-notes", "not ours");
  record_pins(where(), {{"A", pin("1")}});
  EXPECT_EQ(entries(), (std::set<std::string>{".tavrin.lock-notes", "tavrin.lock"}));
}

TEST_F(LockFileTest, AFullDiskKeepsTheOldFileAndLeavesNothingBehind) {
  record_pins(where(), {{"A", pin("1")}});
  const std::string before = read_file(lock());
  Pins many;
  // Twenty entries need well over the 1024 bytes allowed below: their digests alone take 20 times
  // 64, or 1280. The write therefore fails however short the other members are.
  for (int i = 0; i < 20; ++i) many.emplace("P" + std::to_string(i), pin(std::to_string(100 + i)));
  std::string message;
  {
    // The limit stands in for a full disk, and the error is the one for a file that grows too
    // large. The block ends before the checks, so that the limit applies to the recording alone.
    const testing_support::ScopedFileSizeLimit limit(1024);
    message = refusal([&] { record_pins(where(), many); });
  }
  EXPECT_EQ(message, named("cannot be written: File too large"));
  EXPECT_EQ(read_file(lock()), before);
  EXPECT_EQ(entries(), std::set<std::string>{"tavrin.lock"});
}

TEST(LockFileOnReadOnlyMedia, ReadsAndRefusesToRecordWithoutLeavingAnything) {
  testing_support::SmallDisk disk(1 << 20);
  if (!disk.ready()) GTEST_SKIP() << "mounting a file system needs root or a user namespace";
  const fs::path lock = disk.path() / "tavrin.lock";
  // This must come before the remount: a file is needed that can still be read once the disk
  // refuses writes.
  record_pins(disk.path().string(), {{"A", pin("1")}});
  const std::string before = read_file(lock);
  // MS_REMOUNT changes the flags of the file system that is already mounted there, so the source
  // and type can be null and the recorded file stays in place.
  ASSERT_EQ(::mount(nullptr, disk.path().c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);

  EXPECT_EQ(read_lock_file(disk.path().string()).products, (Pins{{"A", pin("1")}}));
  EXPECT_EQ(refusal([&] {
              record_pins(disk.path().string(), {{"B", pin("2")}});
            }),
            lock.string() + ": cannot be written: Read-only file system");
  EXPECT_EQ(read_file(lock), before);
  // Counts the directory entries: the lock file is the only one, so the refused recording left no
  // temporary file.
  EXPECT_EQ(std::distance(fs::directory_iterator(disk.path()), fs::directory_iterator()), 1);
}

// {"products": {}, "x": [0, ...]}: the file, "products", "x" and the zeros.
std::string lock_of_values(std::size_t values) {
  std::string zeros;
  // Starts at 3 because the outer object and its two members are already three values:
  // lock_of_values(5) gives "x": [0,0]. A count below 3 still gives a document of three.
  for (std::size_t i = 3; i < values; ++i) zeros += i == 3 ? "0" : ",0";
  return R"({"products": {}, "x": [)" + zeros + "]}";
}

TEST(LockFileValueCap, IsReadUpToTheCapAndRefusedPastIt) {
  constexpr std::size_t kCap = tavrin::limits::kLockMaxValues;
  // Tests both sides of the limit: exactly kCap values are read, and one more is refused.
  EXPECT_TRUE(repository::parse_lock_file(lock_of_values(kCap), "tavrin.lock").found);
  EXPECT_EQ(refusal([] { repository::parse_lock_file(lock_of_values(kCap + 1), "tavrin.lock"); }),
            "tavrin.lock: the JSON document holds more than " + std::to_string(kCap) + " values");
}

TEST_F(LockFileTest, RefusesAFileLargerThanTheCapUnread) {
  write_file(lock(), "");
  // Grows the empty file to one byte past the cap without writing the content. The added bytes
  // read as NUL, which is not JSON, so the message about the size shows that the size is checked
  // before the text is parsed.
  fs::resize_file(lock(), tavrin::limits::kMaxLockFileBytes + 1);
  EXPECT_EQ(refusal([&] { read_lock_file(where()); }), named("is larger than 16 MiB, too large for a lock file"));
  EXPECT_EQ(refusal([&] {
              record_pins(where(), {{"A", pin("1")}});
            }),
            named("is larger than 16 MiB, too large for a lock file"));
  // The refused recording has not put a small new file in place of the large one.
  EXPECT_EQ(fs::file_size(lock()), tavrin::limits::kMaxLockFileBytes + 1);
}

// --- Something other than a file named tavrin.lock

struct NotAFile {
  const char* name;
  // Puts something other than a regular file at the path it is given. It returns void, which
  // googletest requires of a function that uses ASSERT macros.
  std::function<void(const fs::path&)> make;
  const char* problem;
  // googletest finds this function through the argument's type and prints the name of the case
  // instead of the raw bytes of the struct.
  friend void PrintTo(const NotAFile& c, std::ostream* os) { *os << c.name; }
};

class LockFileNotAFile : public LockFileTest, public ::testing::WithParamInterface<NotAFile> {};

TEST_P(LockFileNotAFile, IsRefusedWithoutWaiting) {
  GetParam().make(lock());
  for (const bool recording : {false, true}) {
    // Runs on another thread because opening a named pipe for reading blocks until a writer
    // appears. A wrong implementation would otherwise hang the test run instead of failing.
    auto attempt = std::async(std::launch::async, [&] {
      return refusal([&] {
        // Both branches are cast to void, since the two calls return different types and a
        // conditional expression needs a common one.
        recording ? (void)record_pins(where(), {{"A", pin("1")}}) : (void)read_lock_file(where());
      });
    });
    // The write end is opened with O_NONBLOCK so that this thread cannot block in turn: without a
    // reader the open fails at once.
    if (attempt.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      // Let a reader stuck on a pipe go, so the test ends.
      ::close(::open(lock().c_str(), O_WRONLY | O_NONBLOCK));
      ADD_FAILURE() << "waited on " << GetParam().name;
    }
    EXPECT_EQ(attempt.get(), named(GetParam().problem)) << (recording ? "recording" : "reading");
  }
  // Recording renames a new file over the old name, so a regular file here would mean that it had
  // replaced the pipe, link or directory. The check follows links and so sees the device behind
  // the link.
  EXPECT_FALSE(fs::is_regular_file(lock()));
}

// The device is reached through a symbolic link, so the refusal is about what the link leads to.
// The directory's text is the system's own error message, without the words about a regular file.
INSTANTIATE_TEST_SUITE_P(
    LockFile, LockFileNotAFile,
    ::testing::Values(NotAFile{"NamedPipe", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
                               "cannot be read: not a regular file (a named pipe)"},
                      NotAFile{"Device", [](const fs::path& p) { fs::create_symlink("/dev/null", p); },
                               "cannot be read: not a regular file (a device)"},
                      NotAFile{"Directory", [](const fs::path& p) { fs::create_directory(p); },
                               "cannot be read: Is a directory"}),
    [](const auto& info) { return info.param.name; });

// --- Malformed files: refused on reading and never overwritten

std::string nested(int depth) {
  // nested(2) gives [[]]. The table uses 100 levels, well past the 64 that the parser accepts.
  return std::string(depth, '[') + std::string(depth, ']');
}

struct Malformed {
  const char* name;
  std::string content;
  std::string problem;
  // False unless a row sets it, so the whole message must match.
  bool problem_is_a_prefix = false;  // for nlohmann's own syntax error texts
  friend void PrintTo(const Malformed& c, std::ostream* os) { *os << c.name; }
};

// Puts the entry next to a good one. Unless the row changes "file", both entries name
// iodd_file_PX-310.zip, so the expected message also shows that an entry's own problems are
// reported before a file shared by two products.
Malformed bad_entry(const char* name, const json& entry, const std::string& problem) {
  return {name, lock_text({{"PX-310", good_entry()}, {"PX-311", entry}}), "the entry for \"PX-311\" " + problem};
}

class LockFileMalformed : public LockFileTest, public ::testing::WithParamInterface<Malformed> {};

TEST_P(LockFileMalformed, IsRefusedAndNeverOverwritten) {
  write_file(lock(), GetParam().content);
  const std::string expected = named(GetParam().problem);
  const std::string on_reading = refusal([&] { read_lock_file(where()); });
  // The new pin is valid and its product is not in the file, so the refusal can come only from the
  // content already there.
  const std::string on_recording = refusal([&] { record_pins(where(), {{"PX-999", pin("9")}}); });
  if (GetParam().problem_is_a_prefix) {
    EXPECT_THAT(on_reading, StartsWith(expected));
  } else {
    EXPECT_EQ(on_reading, expected);
  }
  // Recording must refuse with the same words as reading, since it has to parse the old file
  // before it can merge anything into it.
  EXPECT_EQ(on_recording, on_reading);
  EXPECT_EQ(read_file(lock()), GetParam().content);
  EXPECT_EQ(entries(), std::set<std::string>{"tavrin.lock"});
}

// One digit short. With a "g" in front it has 64 characters again, so that row fails for the wrong
// letter and not for the length.
const std::string k63Digits = kDigestA.substr(1);

INSTANTIATE_TEST_SUITE_P(
    LockFile, LockFileMalformed,
    ::testing::Values(
        Malformed{"NotJson", R"({"products": {"PX-310": )", "not valid JSON: parse error at line 1", true},
        Malformed{"Empty", "", "not valid JSON: parse error at line 1", true},
        Malformed{"MergeConflict", "{\n<<<<<<< HEAD\n", "not valid JSON: parse error at line 2", true},
        // A number too large for a double: nlohmann reports it as out of
        // range, not as a parse error (found by fuzzing).
        Malformed{"NumberOverflow", R"({"format": 1e400, "products": {}})", "not valid JSON: number overflow", true},
        Malformed{"IllFormedUtf8", "{\"products\": {\"PX-\xC3\x28\": {}}}", "not valid JSON: parse error", true},
        Malformed{"NestedTooDeep", R"({"products": {}, "x": )" + nested(100) + "}",
                  "the JSON document is nested more than 64 levels deep"},
        Malformed{"TopLevelArray", "[]", "the top level is an array, not an object"},
        Malformed{"LaterFormat", R"({"format": 3, "products": {}})",
                  "is written in format 3, which this version of Tavrin cannot read (it reads format 2)"},
        Malformed{"FormatAsText", R"({"format": "1", "products": {}})",
                  "has a \"format\" that is not a format number: \"1\""},
        Malformed{"NoProducts", R"({"format": 1})", "has no \"products\" member"},
        Malformed{"ProductsArray", R"({"products": []})", "its \"products\" is an array, not an object"},
        Malformed{"EmptyProductName", lock_text({{"", good_entry()}}), "an entry has an empty product name"},
        bad_entry("EntryText", "iodd_file_PX-311.zip", "is a text, not an object"),
        bad_entry("EntryNull", nullptr, "is null, not an object"),
        bad_entry("NoFile", without("file"), "has no \"file\""),
        bad_entry("NoSha256", without("sha256"), "has no \"sha256\""),
        bad_entry("NoSize", without("size"), "has no \"size\""),
        bad_entry("NoVendorId", without("vendorId"), "has no \"vendorId\""),
        bad_entry("NoIoddId", without("ioddId"), "has no \"ioddId\""),
        bad_entry("NoFetched", without("fetched"), "has no \"fetched\""),
        bad_entry("FileUp", with("file", "../x.zip"), "has a \"file\" that is not a bare file name: \"../x.zip\""),
        bad_entry("FileInFolder", with("file", "sub/x.zip"),
                  "has a \"file\" that is not a bare file name: \"sub/x.zip\""),
        bad_entry("FileAbsolute", with("file", "/etc/x.zip"),
                  "has a \"file\" that is not a bare file name: \"/etc/x.zip\""),
        bad_entry("FileEmpty", with("file", ""), "has a \"file\" that is not a bare file name: \"\""),
        bad_entry("FileDot", with("file", "."), "has a \"file\" that is not a bare file name: \".\""),
        bad_entry("FileDotDot", with("file", ".."), "has a \"file\" that is not a bare file name: \"..\""),
        bad_entry("FileWithNul", with("file", std::string("x\0.zip", 6)),
                  R"(has a "file" that is not a bare file name: "x\u0000.zip")"),
        bad_entry("FileNumber", with("file", 42), "has a \"file\" that is not a bare file name: 42"),
        bad_entry("FileBackslash", with("file", "a\\b.zip"),
                  R"(has a "file" that is not a bare file name: "a\\b.zip")"),
        bad_entry("FileIsTheLock", with("file", "tavrin.lock"),
                  "has a \"file\" that is the lock file itself: \"tavrin.lock\""),
        bad_entry("FileHidden", with("file", ".tavrin-cli-Ab12Cd"),
                  "has a \"file\" that is a hidden name: \".tavrin-cli-Ab12Cd\""),
        bad_entry("FileLineBreak", with("file", "a\nb.zip"),
                  R"(has a "file" that holds a control character: "a\nb.zip")"),
        bad_entry("FileEscape", with("file", "a\x1b[2Jb.zip"),
                  R"(has a "file" that holds a control character: "a\u001b[2Jb.zip")"),
        bad_entry("FileDelete", with("file", "a\x7f.zip"), "has a \"file\" that holds a control character: \"a\x7f.zip\""),
        bad_entry("FileC1Control", with("file", "a\xc2\x9b.zip"),
                  "has a \"file\" that holds a control character: \"a\xc2\x9b.zip\""),
        Malformed{"TwoProductsOneFile",
                  lock_text({{"PX-310", good_entry()}, {"PX-311", good_entry()}, {"PX-312", with("file", "c.zip")}}),
                  "the entries for \"PX-310\" and \"PX-311\" name the same file \"iodd_file_PX-310.zip\""},
        Malformed{"ProductGivenTwice",
                  R"({"format": 2, "products": {"PX-310": )" + good_entry().dump() + R"(, "PX-311": )" +
                      with("file", "b.zip").dump() + R"(, "PX-310": )" + with("file", "c.zip").dump() + "}}",
                  "the product \"PX-310\" is given twice"},
        Malformed{"ProductGivenTwiceInOtherEscapes",
                  R"({"products": {"PX-\u0033": )" + good_entry().dump() + R"(, "PX-3": )" +
                      with("file", "b.zip").dump() + "}}",
                  "the product \"PX-3\" is given twice"},
        Malformed{"MemberTwiceInAnEntry",
                  R"({"products": {"PX-310": {"file": "a.zip", "file": "b.zip", "sha256": ")" + kDigestA +
                      R"(", "size": 1, "vendorId": "1", "ioddId": "2", "fetched": ""}}})",
                  "the entry for \"PX-310\" has a \"file\" twice"},
        Malformed{"ProductsTwice", R"({"products": {}, "products": {}})",
                  "the member \"products\" is given twice in one object"},
        bad_entry("SourceUnknown", with("source", "usb stick"),
                  "has a \"source\" that is neither \"finder\" nor \"imported\": \"usb stick\""),
        bad_entry("FinderPinWithoutIds", [] { json e = without("ioddId"); e["source"] = "finder"; return e; }(),
                  "has no \"ioddId\""),
        bad_entry("ImportedPinWithAnUnplainId", [] { json e = with("source", "imported"); e["vendorId"] = "../1"; return e; }(),
                  "has a \"vendorId\" that is not a plain id (letters, digits, '-' and '_'): \"../1\""),
        bad_entry("IoddNotObject", with("iodd", "V1.03"), "has an \"iodd\" that is a text, not an object"),
        bad_entry("IoddWithoutStamp", with("iodd", {{"vendorId", "310"}}), "has an \"iodd\" without a \"stamp\""),
        bad_entry("IoddStampUnknown", with("iodd", {{"stamp", "checked"}}),
                  "has an \"iodd\" whose \"stamp\" is not \"verified\", \"not matching\" or \"absent\": "
                  "\"checked\""),
        bad_entry("IoddVendorNumber", with("iodd", {{"stamp", "absent"}, {"vendorId", 310}}),
                  "has an \"iodd\" with a \"vendorId\" that is not text: 310"),
        bad_entry("IoddVariantNotObject", with("iodd", {{"stamp", "absent"}, {"variants", {"PX"}}}),
                  "has an \"iodd\" with a variant that is a text, not an object"),
        bad_entry("Sha256Short", with("sha256", k63Digits),
                  "has a \"sha256\" that is not 64 hex digits: \"" + k63Digits + "\""),
        bad_entry("Sha256NotHex", with("sha256", "g" + k63Digits),
                  "has a \"sha256\" that is not 64 hex digits: \"g" + k63Digits + "\""),
        bad_entry("Sha256Number", with("sha256", 0), "has a \"sha256\" that is not 64 hex digits: 0"),
        bad_entry("SizeNegative", with("size", -1), "has a \"size\" that is not a whole number of bytes: -1"),
        bad_entry("SizeFraction", with("size", 1.5), "has a \"size\" that is not a whole number of bytes: 1.5"),
        bad_entry("SizeText", with("size", "12"), "has a \"size\" that is not a whole number of bytes: \"12\""),
        Malformed{
            "SizePastUint64",
            R"({"products": {"PX-311": {"file": "a.zip", "sha256": ")" + kDigestA +
                R"(", "size": 18446744073709551616, "vendorId": "1", "ioddId": "2", "fetched": ""}}})",
            "the entry for \"PX-311\" has a \"size\" that is not a whole number of bytes: 1.8446744073709552e+19"},
        bad_entry("VendorIdNumber", with("vendorId", 310), "has a \"vendorId\" that is not text: 310"),
        bad_entry("IoddIdPath", with("ioddId", "12/../13"),
                  "has an \"ioddId\" that is not a plain id (letters, digits, '-' and '_'): \"12/../13\""),
        bad_entry("IoddIdQuery", with("ioddId", "1?x=2"),
                  "has an \"ioddId\" that is not a plain id (letters, digits, '-' and '_'): \"1?x=2\""),
        bad_entry("IoddIdEmpty", with("ioddId", ""),
                  "has an \"ioddId\" that is not a plain id (letters, digits, '-' and '_'): \"\""),
        bad_entry("FetchedNumber", with("fetched", 20261216), "has a \"fetched\" that is not text: 20261216"),
        bad_entry("ProductNameNumber", with("productName", 5), "has a \"productName\" that is not text: 5"),
        bad_entry("VersionNumber", with("version", 1.1), "has a \"version\" that is not text: 1.1"),
        bad_entry("LongValueCutShort", with("file", "a/" + std::string(500, 'x')),
                  "has a \"file\" that is not a bare file name: \"a/" + std::string(114, 'x') + "...")),
    [](const auto& info) { return info.param.name; });

// --- Pins that would make the file unreadable are never written

struct BadPin {
  const char* name;
  std::string product;
  // Changes an otherwise valid pin in place. Rows whose problem lies in the product name leave the
  // pin as it is.
  std::function<void(PinnedIodd&)> spoil;
  std::string problem;
  friend void PrintTo(const BadPin& c, std::ostream* os) { *os << c.name; }
};

class LockFileBadPin : public LockFileTest, public ::testing::WithParamInterface<BadPin> {};

TEST_P(LockFileBadPin, IsRefusedBeforeAnythingIsWritten) {
  // The same pin as PX-1 below, file name included. A row that spoils something else must be
  // refused for that, so a pin's own problems come before the shared file.
  PinnedIodd spoilt = pin("1");
  GetParam().spoil(spoilt);
  EXPECT_EQ(refusal([&] {
              record_pins(where(), {{"PX-1", pin("1")}, {GetParam().product, spoilt}});
            }),
            named(GetParam().problem));
  // The valid PX-1 of the same call is not written either: the pins of one call are recorded
  // together or not at all.
  EXPECT_TRUE(entries().empty());
}

// The product name with the byte FF appears in its message as EF BF BD, the UTF-8 form of the
// replacement character U+FFFD, so the message itself stays valid UTF-8. FileOfAnotherPin assigns
// the name that the pin already has, which spells out the collision with PX-1.
INSTANTIATE_TEST_SUITE_P(
    LockFile, LockFileBadPin,
    ::testing::Values(
        BadPin{"FileInFolder", "PX-2", [](PinnedIodd& p) { p.file = "a/b.zip"; },
               "cannot record the entry for \"PX-2\": it has a \"file\" that is not a bare file name: \"a/b.zip\""},
        BadPin{"DigestTooShort", "PX-2", [](PinnedIodd& p) { p.sha256 = "abc"; },
               "cannot record the entry for \"PX-2\": it has a \"sha256\" that is not 64 hex digits: \"abc\""},
        BadPin{"NoIoddId", "PX-2", [](PinnedIodd& p) { p.iodd_id.clear(); },
               "cannot record the entry for \"PX-2\": it has an \"ioddId\" that is not a plain id (letters, digits, "
               "'-' and '_'): \"\""},
        BadPin{"UnknownVersionMember", "PX-2",
               [](PinnedIodd& p) {
                 // Version members share the entry with the pin's own members, so a key named
                 // "file" would collide with the archive's file name. Unknown keys are refused for
                 // that reason.
                 p.version = {{"file", "x"}};
               },
               "cannot record the entry for \"PX-2\": \"file\" is not a version member of the lock file"},
        BadPin{"ProductNameNotUtf8", "PX-\xFF", [](PinnedIodd&) {},
               "cannot record the entry for \"PX-\xEF\xBF\xBD\": the product name is not valid UTF-8"},
        BadPin{"HitNameNotUtf8", "PX-2", [](PinnedIodd& p) { p.product_name = "PX-\xC3"; },
               "cannot record the entry for \"PX-2\": it has a \"productName\" that is not valid UTF-8"},
        BadPin{"EmptyProductName", "", [](PinnedIodd&) {}, "cannot record an entry with an empty product name"},
        BadPin{"FileIsTheLock", "PX-2", [](PinnedIodd& p) { p.file = "tavrin.lock"; },
               "cannot record the entry for \"PX-2\": it has a \"file\" that is the lock file itself: \"tavrin.lock\""},
        BadPin{"FileHidden", "PX-2", [](PinnedIodd& p) { p.file = ".tavrin.lock-0123.tmp"; },
               "cannot record the entry for \"PX-2\": it has a \"file\" that is a hidden name: "
               "\".tavrin.lock-0123.tmp\""},
        BadPin{"FileOfAnotherPin", "PX-2", [](PinnedIodd& p) { p.file = pin("1").file; },
               "cannot record the entry for \"PX-2\": its file \"iodd_file_1.zip\" is pinned for \"PX-1\""},
        BadPin{"FinderPinWithoutVendor", "PX-2", [](PinnedIodd& p) { p.vendor_id.clear(); },
               "cannot record the entry for \"PX-2\": it has a \"vendorId\" that is not a plain id (letters, "
               "digits, '-' and '_'): \"\""},
        BadPin{"IdentityNotUtf8", "PX-2",
               [](PinnedIodd& p) {
                 // Starts from a complete, valid identity, so that the single byte FF in the
                 // vendor name is the only problem.
                 p.iodd = identity();
                 p.iodd->vendor_name = "Acme \xFF";
               },
               "cannot record the entry for \"PX-2\": it has an \"iodd\" with a \"vendorName\" that is not valid "
               "UTF-8"}),
    [](const auto& info) { return info.param.name; });

// --- The names a pin's file may have

struct FileNameCase {
  const char* name;
  // A std::string and not a char pointer, because one row holds a NUL in the middle.
  std::string file;
  std::string refusal;  // "" when allowed
};

class LockFileName : public ::testing::TestWithParam<FileNameCase> {};

TEST_P(LockFileName, IsAllowedOrSaysWhyNot) {
  const tavrin::Check allowed = repository::lock_file_name_allowed(GetParam().file);
  // A name passes exactly when the row expects no reason, and the reason must then be empty as
  // well.
  EXPECT_EQ(allowed.passed(), GetParam().refusal.empty());
  EXPECT_EQ(allowed.reason(), GetParam().refusal);
}

// Dots inside a name are allowed, and only the exact name tavrin.lock is reserved. C2 A0 is
// U+00A0, just past the control characters U+0080 to U+009F, while C2 85 lies among them. That
// literal is split in two because a hex escape takes every hex digit that follows, so the "b"
// would become part of it. The row ".." expects the refusal as a bare name, not the one for hidden
// names.
INSTANTIATE_TEST_SUITE_P(LockFile, LockFileName,
                         ::testing::Values(FileNameCase{"Archive", "iodd_file_PX-310.zip", ""},
                                           FileNameCase{"Blanks_and_UTF8", "iodd_file_Füllstand 2.zip", ""},
                                           FileNameCase{"InnerDots", "a..b.zip", ""},
                                           FileNameCase{"LockWithSuffix", "tavrin.lock.zip", ""},
                                           FileNameCase{"NoBreakSpace",
                                                        "a\xc2\xa0"
                                                        "b.zip",
                                                        ""},
                                           FileNameCase{"Empty", "", "is not a bare file name"},
                                           FileNameCase{"DotDot", "..", "is not a bare file name"},
                                           FileNameCase{"Slash", "a/b.zip", "is not a bare file name"},
                                           FileNameCase{"Backslash", "a\\b.zip", "is not a bare file name"},
                                           FileNameCase{"Nul", std::string("a\0b", 3), "is not a bare file name"},
                                           FileNameCase{"TheLock", "tavrin.lock", "is the lock file itself"},
                                           FileNameCase{"Hidden", ".x.zip", "is a hidden name"},
                                           FileNameCase{"CarriageReturn", "a\r.zip", "holds a control character"},
                                           FileNameCase{"Tab", "a\t.zip", "holds a control character"},
                                           FileNameCase{"C1", "a\xc2\x85.zip", "holds a control character"},
                                           FileNameCase{"NotUtf8", "a\xff.zip", "is not valid UTF-8"}),
                         [](const auto& info) { return info.param.name; });

// --- Timestamps

TEST(UtcTimestamp, IsIso8601InUtcToTheSecond) {
  using std::chrono::seconds;
  using std::chrono::system_clock;
  // The fraction is cut off, not rounded: 999 ms later is still second 03. The last row is the
  // final second of a leap day, and the first is the clock's epoch.
  const struct {
    system_clock::time_point when;
    const char* text;
  } cases[] = {
      {system_clock::time_point{}, "1970-01-01T00:00:00Z"},
      {system_clock::time_point{seconds(1797418923)}, "2026-12-16T11:02:03Z"},
      {system_clock::time_point{seconds(1797418923) + std::chrono::milliseconds(999)}, "2026-12-16T11:02:03Z"},
      {system_clock::time_point{seconds(1709251199)}, "2024-02-29T23:59:59Z"},
  };
  for (const auto& c : cases) EXPECT_EQ(repository::utc_timestamp(c.when), c.text);

  // The current time cannot be compared with a fixed text, so it is bracketed by two readings of
  // the clock. Comparing strings works because the fields have a fixed width and run from year to
  // second, which makes alphabetical order the order in time.
  const std::string before = repository::utc_timestamp(system_clock::now());
  const std::string now = repository::utc_timestamp_now();
  const std::string after = repository::utc_timestamp(system_clock::now());
  EXPECT_THAT(now, ::testing::MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z"));
  EXPECT_LE(before, now);
  EXPECT_LE(now, after);
}

}  // namespace
