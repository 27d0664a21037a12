// tavrin.lock and the runs that honour it: what fetch and provision pin,
// --locked, --offline, --pick and plan, against the simulated plant. Each
// case asserts what the masters received, the files on disk and the lock.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <filesystem>
#include <map>
#include <set>

#include "cli/cli_world.h"
#include "sim/finder.h"
#include "sim/iodd_archive.h"
#include "support/hex_digest.h"

namespace cli_testing {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::Not;
using testing_support::read_file;
using testing_support::write_file;

// These two are the devices on the ORVEL45 master, and installs are expected in this order. The
// ORVEL20 master has the sensor too, with the NX-12 switch as its second device.
const std::string kSensor = "PX-310 Pressure Sensor";
const std::string kLight = "TL-40 Tower Light";

// Takes the bytes themselves, not a path, so a test can work out the digest of an archive that
// should be there without reading the disk.
std::string sha256_of(const std::string& bytes) {
  return testing_support::hex_digest(EVP_sha256(), bytes);
}

// The finder's catalogue for these cases: every product on the masters,
// a second IODD of the tower light, and two names that sanitise alike.
void catalogue(json& config) {
  // The order counts: a search for the tower light has two hits, and 1001 stands before 7001, so
  // 1001 is what a run takes without --pick. The names "a/b" and "a:b" both turn into
  // iodd_file_a_b.zip.
  config["finder"]["products"] = json::array({
      {{"product_name", "PX-310 Pressure Sensor"}, {"iodd_id", 1000}},
      {{"product_name", "TL-40 Tower Light"}, {"iodd_id", 1001}},
      {{"product_name", "TL-40 Tower Light"}, {"iodd_id", 7001}},
      {{"product_name", "NX-12 Proximity Switch"}, {"iodd_id", 1002}},
      {{"product_name", "a/b"}, {"iodd_id", 5001}},
      {{"product_name", "a:b"}, {"iodd_id", 5002}},
  });
}

// Every run here works on the folder "bundle" in the work directory. A test usually fills it with
// fetch_bundle(), alters a file or the lock, runs one verb, and then compares the uploads, the
// finder's counters and the files with what they were before.
class Lock : public CliWorld {
 protected:
  // The catalogue is in place before a test body runs, so tests can count on its ids.
  void SetUp() override {
    CliWorld::SetUp();
    start_world(catalogue);
  }

  std::filesystem::path bundle() const { return work() / "bundle"; }
  // Reads the lock anew on each call, so a value kept from an earlier call still shows the state
  // before a later run. Text that is not JSON throws and fails the test.
  json lock_file() const { return json::parse(read_file(bundle() / "tavrin.lock")); }

  // The first element must be the verb, as the options go in right behind it: {"plan", "--json"}
  // becomes plan --family orvel45 --address ... --dir bundle --json. An empty list is not allowed.
  std::vector<std::string> orvel45(std::vector<std::string> args) const {
    args.insert(args.begin() + 1, {"--family", "orvel45", "--address", orvel45_address(), "--dir", "bundle"});
    return args;
  }
  std::vector<std::string> orvel20(std::vector<std::string> args) const {
    args.insert(args.begin() + 1, {"--family", "orvel20", "--address", orvel20_address(), "--dir", "bundle"});
    return args;
  }
  // Counts from the start of the world, the requests of fetch_bundle() included. Tests that fetch
  // first therefore compare with a value taken before the run, or add the fetch's own requests.
  std::size_t finder_requests() const { return world_->finder()->server().request_count(); }
  std::vector<std::string> orvel45_installed() const {
    std::vector<std::string> files;
    for (const auto& upload : world_->orvel45_uploads()->uploads()) {
      // An upload without parts is kept as an empty string: it still counts in the comparison, and
      // back() is not called on an empty vector.
      files.push_back(upload.parts.empty() ? "" : upload.parts.back().data);
    }
    return files;
  }
  // This master is sent the bare IODD XML and not the ZIP, so its results are compared with
  // make_iodd_xml.
  std::vector<std::string> orvel20_installed() const {
    std::vector<std::string> files;
    for (const auto& upload : world_->orvel20_uploads()->uploads()) files.push_back(upload.received);
    return files;
  }
  // Asks the finder twice per product, one search and one download, and writes the archives and
  // the lock. It returns void because ASSERT_EQ needs that.
  void fetch_bundle(const std::vector<std::string>& products) {
    std::vector<std::string> args{"fetch", "--dir", "bundle"};
    args.insert(args.end(), products.begin(), products.end());
    const CliResult r = run_cli(cli(args));
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  }
  // Every file below the bundle with its bytes: what a run may not change.
  std::map<std::string, std::string> bundle_contents() const {
    std::map<std::string, std::string> contents;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(bundle())) {
      // Folders are listed too, with a fixed text in place of bytes, so a folder that a run adds
      // or removes also makes two snapshots differ.
      contents[entry.path().lexically_relative(bundle()).string()] =
          entry.is_regular_file() ? read_file(entry.path()) : "(not a file)";
    }
    return contents;
  }
};

// Each pin is checked against the file on disk and against an archive built afresh, so lock, disk
// and finder must agree on the same bytes.
TEST_F(Lock, FetchPinsEachStoredArchiveWithItsDigestAndIds) {
  fetch_bundle({kSensor, kLight});
  // A copy, because lock_file() returns a temporary and the loop keeps references into this
  // object.
  const json products = lock_file().at("products");
  ASSERT_EQ(products.size(), 2u);
  for (const auto& name : {kSensor, kLight}) {
    const json& pin = products.at(name);
    const std::string archive = sim::make_iodd_zip(name);
    EXPECT_EQ(pin.at("file"), archive_name(name));
    EXPECT_EQ(read_file(bundle() / pin.at("file").get<std::string>()), archive);
    EXPECT_EQ(pin.at("sha256"), sha256_of(archive));
    EXPECT_EQ(pin.at("size"), archive.size());
    // Ids are numbers in the catalogue but strings in the lock. The light has two hits and gets
    // the first, 1001.
    EXPECT_EQ(pin.at("ioddId"), name == kSensor ? "1000" : "1001");
    EXPECT_EQ(pin.at("vendorId"), "310");
    // The dots stand for any character, so this checks only the shape of a UTC time such as
    // 2026-12-16T11:02:03Z. The whole string has to match.
    EXPECT_THAT(pin.at("fetched").get<std::string>(), ::testing::MatchesRegex("....-..-..T..:..:..Z"));
  }
}

// With both archives intact, --locked needs no more than the bundle: the finder's counter must not
// move between the fetch and the end of the run.
TEST_F(Lock, LockedProvisionInstallsMatchingPinsWithoutTheFinder) {
  fetch_bundle({kSensor, kLight});
  const std::size_t before = finder_requests();
  const CliResult r = run_cli(cli(orvel45({"provision", "--locked"})));
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(finder_requests(), before);
  EXPECT_EQ(orvel45_installed(), (std::vector<std::string>{sim::make_iodd_zip(kSensor), sim::make_iodd_zip(kLight)}));
  EXPECT_THAT(r.out, HasSubstr("it matches its pin in tavrin.lock"));
}

TEST_F(Lock, LockedProvisionDownloadsAChangedArchiveAgainByItsPinnedIds) {
  fetch_bundle({kSensor, kLight});
  const std::string lock_before = read_file(bundle() / "tavrin.lock");
  // A valid archive of another product under the pinned name. It opens without trouble, so it
  // takes a comparison with the pin to notice it.
  write_file(bundle() / archive_name(kSensor), sim::make_iodd_zip("Someone Else"));
  const std::size_t searches = world_->finder()->searches().size();

  const CliResult r = run_cli(cli(orvel45({"provision", "--locked"})));
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(world_->finder()->searches().size(), searches) << "a pinned IODD is downloaded without a search";
  // One download by fetch_bundle() and one to replace the altered file. The light's archive was
  // intact.
  EXPECT_EQ(world_->finder()->downloads(kSensor).size(), 2u);
  EXPECT_EQ(read_file(bundle() / archive_name(kSensor)), sim::make_iodd_zip(kSensor)) << "restored";
  EXPECT_EQ(orvel45_installed(), (std::vector<std::string>{sim::make_iodd_zip(kSensor), sim::make_iodd_zip(kLight)}));
  // Compared as text: restoring a file must not even renew the "fetched" time of its pin.
  EXPECT_EQ(read_file(bundle() / "tavrin.lock"), lock_before);
}

// Neither source gives the pinned bytes: the file on disk is altered and the finder is scripted to
// serve the same altered archive. The product then fails, and the lock must not be adjusted to the
// new bytes.
TEST_F(Lock, LockedProvisionRefusesADownloadThatDoesNotMatchItsPin) {
  fetch_bundle({kSensor, kLight});
  const std::string lock_before = read_file(bundle() / "tavrin.lock");
  const std::string changed = sim::make_iodd_zip("PX-310 Pressure Sensor, revised");
  write_file(bundle() / archive_name(kSensor), changed);
  world_->finder()->script_download(kSensor, {sim::ScriptedReply{200, changed, "application/zip"}});

  const CliResult r = run_cli(cli(orvel45({"provision", "--locked"})));
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("not the pinned " + sha256_of(sim::make_iodd_zip(kSensor)) + "; it is not used."));
  // The failure stays with the sensor. The light, whose archive still matches, is installed in the
  // same run, which ends with status 1 all the same.
  EXPECT_EQ(orvel45_installed(), std::vector<std::string>{sim::make_iodd_zip(kLight)}) << "never uploaded";
  EXPECT_EQ(read_file(bundle() / archive_name(kSensor)), changed) << "the file on disk stays as it was";
  EXPECT_EQ(read_file(bundle() / "tavrin.lock"), lock_before);
}

// The master has two devices but the lock only one pin. The unpinned light fails without being
// fetched or added, and the sensor before it is still installed.
TEST_F(Lock, LockedRunsFailAProductThatIsNotPinned) {
  fetch_bundle({kSensor});
  const CliResult r = run_cli(cli(orvel45({"provision", "--locked"})));
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr(kLight + " is not pinned in bundle/tavrin.lock."));
  EXPECT_EQ(orvel45_installed(), std::vector<std::string>{sim::make_iodd_zip(kSensor)});
}

// Uses the ORVEL20 master, where the XML has to be taken out of the ZIP before it is sent. The
// unchanged snapshot shows that no extracted file stays behind in the bundle.
TEST_F(Lock, OfflineLockedProvisionContactsNoFinderAndWritesNothingIntoTheBundle) {
  fetch_bundle({kSensor, "NX-12 Proximity Switch"});
  const auto before = bundle_contents();
  const std::size_t requests = finder_requests();
  // Connections are counted apart from requests, because a connection that is opened and then
  // carries no request would not show in the other counter.
  const std::size_t connections = world_->finder()->server().connection_count();

  const CliResult r = run_cli(cli(orvel20({"provision", "--offline", "--locked"})));
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(finder_requests(), requests);
  EXPECT_EQ(world_->finder()->server().connection_count(), connections) << "no connection to the finder";
  EXPECT_EQ(orvel20_installed(),
            (std::vector<std::string>{sim::make_iodd_xml(kSensor), sim::make_iodd_xml("NX-12 Proximity Switch")}));
  EXPECT_EQ(bundle_contents(), before);
}

// One archive is gone and the other replaced by that of a different product. Offline neither can
// be fetched again, so both must be named in the output and nothing may be installed.
TEST_F(Lock, OfflineRunsFailAMissingOrChangedArchiveVisibly) {
  fetch_bundle({kSensor, kLight});
  std::filesystem::remove(bundle() / archive_name(kLight));
  write_file(bundle() / archive_name(kSensor), sim::make_iodd_zip("Someone Else"));

  const CliResult r = run_cli(cli(orvel45({"provision", "--offline", "--locked"})));
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("does not match the pin of " + kSensor + " in tavrin.lock"));
  EXPECT_THAT(r.out, HasSubstr("The pinned archive " + archive_name(kLight) + " of " + kLight + " is not in bundle."));
  EXPECT_TRUE(orvel45_installed().empty());
}

// Without a lock there is no digest to compare with, so the archive is judged by whether it can be
// read: the HTML page under the light's default name is refused, and the sensor's archive is
// installed.
TEST_F(Lock, OfflineWithoutALockTakesTheArchivesByTheirDefaultNames) {
  std::filesystem::create_directories(bundle());
  write_file(bundle() / archive_name(kSensor), sim::make_iodd_zip(kSensor));
  write_file(bundle() / archive_name(kLight), "<html>not an archive</html>");

  const CliResult r = run_cli(cli(orvel45({"provision", "--offline"})));
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("The archive bundle/" + archive_name(kLight) + " of " + kLight + " cannot be used: "));
  EXPECT_EQ(orvel45_installed(), std::vector<std::string>{sim::make_iodd_zip(kSensor)});
  EXPECT_EQ(finder_requests(), 0u);
  EXPECT_FALSE(std::filesystem::exists(bundle() / "tavrin.lock")) << "offline runs pin nothing";
}

// The sensor is pinned and its archive lies in the bundle, yet its source must be "finder", since
// a plan without --locked searches just as a provision would.
TEST_F(Lock, PlanSaysWhereEachIoddWouldComeFromAndSendsNothing) {
  fetch_bundle({kSensor});
  const std::size_t finder_before = finder_requests();
  const CliResult r = run_cli(cli(orvel45({"plan", "--json"})));
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;

  std::map<std::string, json> plans;
  for (const json& event : json_lines(r.out)) {
    if (event.at("step") == "plan") plans[event.at("device").get<std::string>()] = event;
  }
  // Checked before the lookups below, as [] on a map would add an empty entry for a device that
  // has no plan.
  ASSERT_EQ(plans.size(), 2u) << r.out;
  EXPECT_EQ(plans[kSensor].at("source"), "finder") << "without --locked the finder decides";
  EXPECT_EQ(plans[kLight].at("source"), "finder");
  EXPECT_EQ(plans[kLight].at("hits"), 2);
  EXPECT_EQ(plans[kLight].at("ioddId"), "1001") << "the first hit";
  EXPECT_EQ(plans[kLight].at("file"), archive_name(kLight));
  EXPECT_TRUE(orvel45_installed().empty());
  EXPECT_EQ(world_->finder()->downloads(kLight).size(), 0u);
  // Two devices make two searches. A download for either would raise the count further.
  EXPECT_EQ(finder_requests(), finder_before + 2) << "one search per device, nothing else";
  EXPECT_FALSE(std::filesystem::exists(bundle() / archive_name(kLight)));
}

// The plan already fails when the bundle lacks something, so a gap shows before anyone provisions.
// The sensor's line is printed all the same.
TEST_F(Lock, OfflineLockedPlanOfAnIncompleteBundleExitsOne) {
  fetch_bundle({kSensor});
  const CliResult r = run_cli(cli(orvel45({"plan", "--offline", "--locked"})));
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr(kSensor + ": bundle/" + archive_name(kSensor) + ", pinned in tavrin.lock"));
  EXPECT_THAT(r.out, HasSubstr(kLight + ": nothing to install: it is not pinned in tavrin.lock"));
  // The search and the download that fetched the sensor; the plan itself adds none.
  EXPECT_EQ(finder_requests(), 2u) << "the fetch only";
  EXPECT_TRUE(orvel45_installed().empty());
}

// Goes through the same pick twice, first as a plan and then as a fetch, and ends with a pick that
// no hit fits.
TEST_F(Lock, PickChoosesAmongSeveralHitsAndThePickIsPinned) {
  const CliResult plan = run_cli(cli(orvel45({"plan", "--device", kLight, "--pick", kLight + "=7001"})));
  EXPECT_EQ(plan.exit_code, 0) << plan.out << plan.err;
  EXPECT_THAT(plan.out, HasSubstr(kLight + ": IODD 7001 of vendor 310 from the IODD finder"));
  EXPECT_THAT(plan.out, HasSubstr("chosen among 2 hits"));

  const CliResult r = run_cli(cli({"fetch", "--dir", "bundle", "--pick", kLight + "=7001", kLight}));
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(lock_file().at("products").at(kLight).at("ioddId"), "7001");
  std::size_t picked_downloads = 0;
  for (const auto& request : world_->finder()->server().requests()) {
    // Counted by path because both IODDs of the light have the same product name; only the id in
    // the path tells 7001 from 1001. A total of one also shows that the plan downloaded nothing.
    if (request.path == "/api/vendors/310/iodds/7001/files/zip/rated") ++picked_downloads;
  }
  EXPECT_EQ(picked_downloads, 1u);

  // The catalogue has no IODD 99999. The run fails with status 1, and the earlier pin to 7001 must
  // outlive it.
  const CliResult none = run_cli(cli({"fetch", "--dir", "bundle", "--pick", kLight + "=99999", kLight}));
  EXPECT_EQ(none.exit_code, 1) << none.out << none.err;
  EXPECT_EQ(lock_file().at("products").at(kLight).at("ioddId"), "7001") << "a failed pick changes no pin";
}

// The lock and the pick would both decide which IODD to take. The pair is refused as a usage
// error, before the finder or a master hears of it.
TEST_F(Lock, PickWithLockedIsAUsageError) {
  const CliResult r = run_cli(cli(orvel45({"provision", "--locked", "--pick", kLight + "=1"})));
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_THAT(r.err, HasSubstr("--pick cannot be used with --locked"));
  EXPECT_EQ(requests_received(), 0u);
}

// The entry's file points out of the bundle and its other fields are absent. Fetch is among the
// verbs because it writes the lock: it must stop as well, and not replace a lock it cannot read.
TEST_F(Lock, AMalformedLockStopsTheRunAndIsNeverOverwritten) {
  std::filesystem::create_directories(bundle());
  const std::string malformed = R"({"format": 1, "products": {"X": {"file": "../x.zip"}}})";
  write_file(bundle() / "tavrin.lock", malformed);
  for (const auto& args :
       {orvel45({"provision"}), orvel45({"plan"}), std::vector<std::string>{"fetch", "--dir", "bundle", kLight}}) {
    const CliResult r = run_cli(cli(args));
    EXPECT_EQ(r.exit_code, 2) << args[0] << r.out << r.err;
    EXPECT_THAT(r.err, HasSubstr("bundle/tavrin.lock: "));
  }
  EXPECT_EQ(read_file(bundle() / "tavrin.lock"), malformed);
  EXPECT_EQ(requests_received(), 0u);
}

// Locks edited into holes: each is refused by every verb before a master or
// the finder is asked, and left as it was.
struct RefusedLock {
  const char* name;
  // Kept as text, since a parsed JSON object could not hold the same product twice, as the last
  // case needs.
  std::string products;  // the "products" object's text
  std::string refusal;   // what standard error says after "bundle/tavrin.lock: "
  friend void PrintTo(const RefusedLock& c, std::ostream* os) { *os << c.name; }
};

// The file goes into the JSON as it is, so the caller writes the escapes: a\\b.zip in a raw string
// means one backslash in the name, and a\nb.zip means a line break. The other fields are well
// formed, with 64 hex digits as digest, so that the refusal is about the file or the product.
std::string entry_text(const std::string& file, const std::string& iodd_id = "1000") {
  return R"({"file": ")" + file + R"(", "sha256": ")" + std::string(64, 'a') + R"(", "size": 1, "vendorId": "310",)" +
         R"( "ioddId": ")" + iodd_id + R"(", "fetched": "2026-12-16T11:02:03Z"})";
}

class LockRefused : public Lock, public ::testing::WithParamInterface<RefusedLock> {};

// Status 2 sets a refused lock apart from a product that fails, which gives 1. Five runs go over
// the same folder one after another, and the snapshot compared at the end covers them all, the
// lock included.
TEST_P(LockRefused, StopsEveryVerbBeforeAnythingIsSent) {
  std::filesystem::create_directories(bundle());
  const std::string lock = R"({"format": 2, "products": )" + GetParam().products + "}";
  write_file(bundle() / "tavrin.lock", lock);
  // A usable archive under the default name: a run that passed over the bad lock would have
  // something to install, and the test would see it.
  write_file(bundle() / archive_name(kSensor), sim::make_iodd_zip(kSensor));
  const auto before = bundle_contents();
  for (const auto& args :
       {orvel45({"provision"}), orvel45({"provision", "--locked"}), orvel20({"provision", "--offline", "--locked"}),
        orvel45({"plan"}), std::vector<std::string>{"fetch", "--dir", "bundle", kLight}}) {
    const CliResult r = run_cli(cli(args));
    EXPECT_EQ(r.exit_code, 2) << args[0] << r.out << r.err;
    EXPECT_THAT(r.err, HasSubstr("bundle/tavrin.lock: " + GetParam().refusal)) << args[0];
  }
  EXPECT_EQ(requests_received(), 0u);
  EXPECT_EQ(bundle_contents(), before);
}

// In "TwoProductsOneFile" the ids differ, 1000 and 1001, so the shared file is what is refused.
// "ProductGivenTwice" is the reverse, with two files and ids under one product. The product names
// appear in the expected messages, so the user can find the entry.
INSTANTIATE_TEST_SUITE_P(
    Lock, LockRefused,
    ::testing::Values(
        RefusedLock{"FileIsTheLock", R"({"PX-310 Pressure Sensor": )" + entry_text("tavrin.lock") + "}",
                    R"(the entry for "PX-310 Pressure Sensor" has a "file" that is the lock file itself)"},
        RefusedLock{"HiddenFile", R"({"PX-310 Pressure Sensor": )" + entry_text(".tavrin-cli-Ab12Cd") + "}",
                    R"(the entry for "PX-310 Pressure Sensor" has a "file" that is a hidden name)"},
        RefusedLock{"FileInAFolder", R"({"PX-310 Pressure Sensor": )" + entry_text("sub/x.zip") + "}",
                    R"(the entry for "PX-310 Pressure Sensor" has a "file" that is not a bare file name)"},
        RefusedLock{"Backslash", R"({"PX-310 Pressure Sensor": )" + entry_text(R"(a\\b.zip)") + "}",
                    R"(the entry for "PX-310 Pressure Sensor" has a "file" that is not a bare file name)"},
        RefusedLock{"LineBreak", R"({"PX-310 Pressure Sensor": )" + entry_text(R"(a\nb.zip)") + "}",
                    R"(the entry for "PX-310 Pressure Sensor" has a "file" that holds a control character)"},
        RefusedLock{"TwoProductsOneFile",
                    R"({"PX-310 Pressure Sensor": )" + entry_text(archive_name(kSensor)) +
                        R"(, "TL-40 Tower Light": )" + entry_text(archive_name(kSensor), "1001") + "}",
                    R"(the entries for "PX-310 Pressure Sensor" and "TL-40 Tower Light" name the same file)"},
        RefusedLock{"ProductGivenTwice",
                    R"({"PX-310 Pressure Sensor": )" + entry_text(archive_name(kSensor)) +
                        R"(, "PX-310 Pressure Sensor": )" + entry_text("other.zip", "1001") + "}",
                    R"(the product "PX-310 Pressure Sensor" is given twice)"}),
    [](const auto& info) { return info.param.name; });

// Turns a fresh lock back into format 1 by setting the number and dropping "source" from each
// entry. A locked run must accept that, and the next fetch must write format 2.
TEST_F(Lock, AFormatOneLockIsHonouredAndRewrittenAsFormatTwo) {
  fetch_bundle({kSensor, kLight});
  json lock = lock_file();
  lock["format"] = 1;
  for (auto& [product, entry] : lock["products"].items()) entry.erase("source");
  write_file(bundle() / "tavrin.lock", lock.dump(2));

  const CliResult locked = run_cli(cli(orvel45({"provision", "--locked"})));
  EXPECT_EQ(locked.exit_code, 0) << locked.out << locked.err;
  EXPECT_EQ(orvel45_installed(), (std::vector<std::string>{sim::make_iodd_zip(kSensor), sim::make_iodd_zip(kLight)}));

  // Fetches the light alone. The sensor's pin must be carried over into the rewritten lock with
  // its digest, although this run did not touch that product.
  fetch_bundle({kLight});
  const json rewritten = lock_file();
  EXPECT_EQ(rewritten.at("format"), 2);
  EXPECT_EQ(rewritten.at("products").at(kSensor).at("sha256"), lock["products"][kSensor]["sha256"]);
  EXPECT_EQ(rewritten.at("products").at(kLight).at("source"), "finder");
}

// Both names want iodd_file_a_b.zip, so at least one of them needs another file name. The first
// run reports this and writes the choice into the lock; the second has to keep to it, or archives
// would move from run to run.
TEST_F(Lock, NamesThatSanitiseAlikeKeepTheirOwnFilesFromRunToRun) {
  std::set<std::string> files_of_first_run;
  for (int run = 0; run < 2; ++run) {
    const CliResult r = run_cli(cli({"fetch", "--dir", "bundle", "a/b", "a:b"}));
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    const json products = lock_file().at("products");
    const std::string file_a = products.at("a/b").at("file");
    const std::string file_b = products.at("a:b").at("file");
    EXPECT_NE(file_a, file_b);
    EXPECT_EQ(read_file(bundle() / file_a), sim::make_iodd_zip("a/b")) << "run " << run;
    EXPECT_EQ(read_file(bundle() / file_b), sim::make_iodd_zip("a:b")) << "run " << run;
    if (run == 0) {
      EXPECT_THAT(r.out, HasSubstr("share the archive name iodd_file_a_b.zip"));
      files_of_first_run = {file_a, file_b};
    } else {
      // Sets compare only which names are in use. That each product still has its own file follows
      // from the two content checks above.
      EXPECT_EQ((std::set<std::string>{file_a, file_b}), files_of_first_run);
    }
  }
}

// The plain fetch pins the first hit, 1001, and the pick then moves the pin to 7001. The change is
// allowed, with status 0, but must be announced with both ids.
TEST_F(Lock, AChangedPinIsReportedWithTheOldAndNewIoddId) {
  fetch_bundle({kLight});
  EXPECT_EQ(lock_file().at("products").at(kLight).at("ioddId"), "1001");
  const CliResult r = run_cli(cli({"fetch", "--dir", "bundle", "--pick", kLight + "=7001", kLight}));
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("The pin of " + kLight + " in tavrin.lock changes from IODD 1001 to IODD 7001."));
}

}  // namespace
}  // namespace cli_testing
