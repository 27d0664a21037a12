// Archives taken from a bundle on disk (--offline, --locked): each is read
// and its stamp checked as a finder download is, a pin's recorded identity
// must be its file's, and an unpinned archive must name its product. Each
// case checks the lines, the exit status, the lock and what the master
// received.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cli/cli_world.h"
#include "core/sha256.h"
#include "sim/iodd_archive.h"
#include "sim/iodd_document.h"
#include "sim/iodd_faults.h"
#include "support/temp_dir.h"

namespace cli_testing {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::Not;
using testing_support::read_file;
using testing_support::write_file;

// Puts a bundle directory together by hand, runs the CLI on it against the simulated ORVEL4/5
// master, and compares the bytes the master received with the bytes stored. BundleCheck holds the
// writing half (store returns the pin that write_lock then needs, so archives come first and the
// lock second) and the reading half (installed, lock_text). The parameterised cases vary the
// sensor's file, its flags and the lock format while the light stays sound, which tells a device's
// failure (exit 1, the light still goes in) from a refused lock (exit 2, nothing does). The last
// test writes no lock, so the archives are found by file name alone.
const std::string kSensor = "PX-310 Pressure Sensor";
const std::string kLight = "TL-40 Tower Light";
// archive_of and sensor_with store the document under this name and recorded_sensor_identity
// records it, so the pin and the file agree on the member.
const char* const kMember = "Acme-IODD1.1.xml";

sim::IoddFacts facts_of(const std::string& product, const std::string& device_id) {
  sim::IoddFacts facts;
  facts.vendor_id = "1222";
  facts.device_id = device_id;
  facts.vendor_name = "Acme Sensors";
  facts.version = "V1.03";
  facts.release_date = "2019-07-26";
  facts.variants = {{"1", product}};
  return facts;
}

// Goes through the same builder as sensor_with, so a sound archive and a faulty one of the same
// facts differ by the fault alone.
std::string archive_of(const sim::IoddFacts& facts) {
  return sim::make_faulty_iodd_zip(facts, kMember, sim::IoddFault::None);
}

// What a pin written after this change records of the sensor's IODD: part
// of its identity, as a lock may well hold it.
json recorded_sensor_identity() {
  // The same facts sensor_with uses, so every recorded field fits the file until a case changes
  // the file itself, as RecordedIdentityDiffers does with V1.04 against the V1.03 recorded here.
  const sim::IoddFacts facts = facts_of(kSensor, "18");
  return {{"vendorId", facts.vendor_id},       {"deviceId", facts.device_id}, {"version", facts.version},
          {"releaseDate", facts.release_date}, {"member", kMember},           {"stamp", "verified"}};
}

class BundleCheck : public CliWorld {
 protected:
  std::filesystem::path bundle() const { return work() / "bundle"; }
  std::string lock_text() const { return read_file(bundle() / "tavrin.lock"); }

  // Stores `bytes` as the product's archive and returns its pin; with
  // `identity`, a format-2 pin recording it, else a format-1 pin.
  json store(const std::string& product, const std::string& bytes, const std::optional<json>& identity) const {
    // The file and its pin come from the same bytes, so sha256 and size fit whatever is stored. A
    // refusal in these cases therefore comes from the stamp, the content or the recorded identity,
    // not from the hash.
    write_file(bundle() / archive_name(product), bytes);
    json pin = {{"file", archive_name(product)},
                {"sha256", tavrin::sha256_of_text(bytes)},
                {"size", bytes.size()},
                {"vendorId", "1222"},
                {"ioddId", "77"},
                {"fetched", "2026-12-16T11:02:03Z"}};
    // These two members are what sets a format-2 pin apart here. The caller has to pass the
    // matching format to write_lock, since the pin does not carry it.
    if (identity) {
      pin["source"] = "finder";
      pin["iodd"] = *identity;
    }
    return pin;
  }
  void write_lock(int format, const json& products) const {
    write_file(bundle() / "tavrin.lock", json{{"format", format}, {"products", products}}.dump(2));
  }

  CliResult provision(std::vector<std::string> flags) const {
    // The relative --dir has to resolve to bundle(), below work(); it is also why the expected
    // lines say "bundle/..." and not an absolute path.
    std::vector<std::string> args = {"provision",       "--family", "orvel45", "--address",
                                     orvel45_address(), "--dir",    "bundle"};
    args.insert(args.end(), flags.begin(), flags.end());
    return run_cli(cli(args));
  }
  std::vector<std::string> installed() const {
    std::vector<std::string> files;
    for (const auto& upload : world_->orvel45_uploads()->uploads()) {
      // The archive is taken from the last part of the upload. An upload without parts becomes an
      // empty string, because back() on an empty vector is undefined; the empty string then fails
      // the comparison with the expected bytes.
      files.push_back(upload.parts.empty() ? "" : upload.parts.back().data);
    }
    return files;
  }
};

// The sensor's pinned file replaced, its pin following the new bytes (as a
// hand-copied bundle would): the tower light's pin is sound throughout.
struct PinnedCase {
  const char* name;
  // A function, so that the archive is built when its case runs and not while the table is being
  // initialized.
  std::function<std::string()> sensor_file;
  // Chooses the lock for both products: format 2 with identities when true, format 1 without them
  // when false.
  bool records_identity;
  std::vector<std::string> flags;
  int exit_code;
  // Null means no device is expected to fail, and the test then checks that "not installed" does
  // not appear.
  const char* line;  // the failing device's line in stdout; for exit 2, all of stderr
  bool sensor_installed;
  // GoogleTest finds this by argument-dependent lookup and prints the case's name in place of a
  // byte dump of the struct.
  friend void PrintTo(const PinnedCase& c, std::ostream* os) { *os << c.name; }
};

const std::string kSensorPath = "bundle/" + archive_name(kSensor);

std::string sensor_with(sim::IoddFault fault) {
  return sim::make_faulty_iodd_zip(facts_of(kSensor, "18"), kMember, fault);
}

// Exit 1 stands for one refused device with the light still installed; exit 2 for a pin that
// contradicts its file, which ends the run before any device is served.
const PinnedCase kPinnedCases[] = {
    {"StampChanged",
     [] { return sensor_with(sim::IoddFault::StampChanged); },
     true,
     {"--offline", "--locked"},
     1,
     "The IODD in bundle/iodd_file_PX-310 Pressure Sensor.zip does not match its stamp: it was changed after it "
     "was checked; it is not installed.",
     false},
    {"StampAbsent",
     [] { return sensor_with(sim::IoddFault::StampAbsent); },
     true,
     {"--locked"},
     1,
     "The IODD in bundle/iodd_file_PX-310 Pressure Sensor.zip has no stamp: it was never checked; it is not "
     "installed.",
     false},
    {"NoIodd",
     [] {
       // A language file without the main document. The pin does record an identity, but there is
       // none in the file to hold against it, so the device fails with 1 and the lock is not
       // refused with 2.
       return sim::make_zip({{"Acme-IODD1.1-de.xml", sim::make_language_file(facts_of(kSensor, "18"), "de")}});
     },
     true,
     {"--offline"},
     1,
     "bundle/iodd_file_PX-310 Pressure Sensor.zip holds no IODD: it holds no IODD (no IODevice document among its "
     "XML files); it is not installed.",
     false},
    {"RecordedIdentityDiffers",
     [] {
       // One field moves and the archive's own stamp stays sound, so the pin's V1.03 against the
       // file's V1.04 is the sole reason to refuse.
       sim::IoddFacts later = facts_of(kSensor, "18");
       later.version = "V1.04";
       return archive_of(later);
     },
     true,
     {"--offline", "--locked"},
     2,
     "tavrin-cli: bundle/tavrin.lock: the entry for \"PX-310 Pressure Sensor\" does not describe its file "
     "iodd_file_PX-310 Pressure Sensor.zip: it records version V1.03, its file holds V1.04\n",
     false},
    {"FormerPinGoodArchive",
     [] { return archive_of(facts_of(kSensor, "18")); },
     false,
     {"--offline", "--locked"},
     0,
     nullptr,
     true},
    {"FormerPinStampChanged",
     [] { return sensor_with(sim::IoddFault::StampChanged); },
     false,
     {"--offline"},
     1,
     "The IODD in bundle/iodd_file_PX-310 Pressure Sensor.zip does not match its stamp: it was changed after it "
     "was checked; it is not installed.",
     false},
};

class PinnedArchive : public BundleCheck, public ::testing::WithParamInterface<PinnedCase> {};

TEST_P(PinnedArchive, IsReadAndCheckedBeforeItIsInstalled) {
  const PinnedCase& c = GetParam();
  const std::string sensor = c.sensor_file();
  const std::string light = archive_of(facts_of(kLight, "40"));
  // Records three fields and leaves out version, release date and member. The light must still be
  // installed in the exit-1 cases, so a partial identity has to pass as long as the fields it has
  // agree with the file.
  const std::optional<json> light_identity =
      c.records_identity ? std::optional<json>(json{{"vendorId", "1222"}, {"deviceId", "40"}, {"stamp", "verified"}})
                         : std::nullopt;
  // Both store calls run while the arguments are evaluated, so the archives are on disk before the
  // lock that names them is written.
  write_lock(
      c.records_identity ? 2 : 1,
      {{kSensor, store(kSensor, sensor, c.records_identity ? std::optional(recorded_sensor_identity()) : std::nullopt)},
       {kLight, store(kLight, light, light_identity)}});
  const std::string lock_before = lock_text();
  const std::size_t requests_before = requests_received();

  const CliResult r = provision(c.flags);
  EXPECT_EQ(r.exit_code, c.exit_code) << r.out << r.err;
  // A refused lock concerns the whole run: all of stderr is compared, the lock must be unchanged
  // byte for byte, and even the sound light must not be uploaded.
  if (c.exit_code == 2) {
    EXPECT_EQ(r.err, c.line);
    EXPECT_EQ(requests_received(), requests_before) << "a broken lock stops the run before anything is asked";
    EXPECT_EQ(lock_text(), lock_before);
    EXPECT_TRUE(installed().empty());
    return;
  }
  // Contains compares whole lines, so a prefix or trailing text added to the message would fail
  // here where HasSubstr would let it pass.
  if (c.line) {
    EXPECT_THAT(lines_of(r.out), ::testing::Contains(std::string(c.line))) << r.out;
  } else {
    EXPECT_THAT(r.out, Not(HasSubstr("not installed"))) << r.out;
  }
  // The vectors compare order as well as bytes: the sensor's upload, if there is one, has to come
  // before the light's.
  std::vector<std::string> expected;
  if (c.sensor_installed) expected.push_back(sensor);
  expected.push_back(light);
  EXPECT_EQ(installed(), expected);
  EXPECT_EQ(read_file(bundle() / archive_name(kSensor)), sensor) << "a refused archive stays as it was";
}

// The case name becomes part of the test name, so it must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Cases, PinnedArchive, ::testing::ValuesIn(kPinnedCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(BundleCheck, OfflineUnpinnedArchiveMustNameItsProduct) {
  const std::string sensor = archive_of(facts_of(kSensor, "18"));
  // Stored without a lock, so nothing but archive_name links the file to its product.
  write_file(bundle() / archive_name(kSensor), sensor);
  // The tower light's file holds the IODD of a sibling model.
  write_file(bundle() / archive_name(kLight), archive_of(facts_of("TL-41 Tower Light", "41")));

  const CliResult r = provision({"--offline"});
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  // The names in brackets are the variant's product name and its product id, the "1" that facts_of
  // gives each variant.
  EXPECT_THAT(r.out, HasSubstr("The IODD in bundle/iodd_file_TL-40 Tower Light.zip does not name TL-40 Tower Light "
                               "(it names TL-41 Tower Light, 1); it is not installed.\n"));
  EXPECT_EQ(installed(), std::vector<std::string>{sensor});

  // The plan for the same bundle has to foresee the refusal that provision met, with the same exit
  // status.
  const CliResult plan =
      run_cli(cli({"plan", "--family", "orvel45", "--address", orvel45_address(), "--dir", "bundle", "--offline"}));
  EXPECT_EQ(plan.exit_code, 1) << plan.out << plan.err;
  EXPECT_THAT(plan.out, HasSubstr("TL-40 Tower Light: nothing to install: the IODD in bundle/iodd_file_TL-40 Tower "
                                  "Light.zip does not name TL-40 Tower Light"));
}

}  // namespace
}  // namespace cli_testing
