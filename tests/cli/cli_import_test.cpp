// tavrin-cli import, end to end: archives built here are imported into a
// bundle, and the runs after it take them as their products' archives,
// against the simulated plant. Each case checks the lines, the files in the
// bundle, its tavrin.lock, and what the finder and the masters received.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "cli/cli_world.h"
#include "core/sha256.h"
#include "sim/finder.h"
#include "sim/iodd_archive.h"
#include "sim/iodd_document.h"
#include "sim/iodd_faults.h"
#include "support/zip_builder.h"

namespace cli_testing {
namespace {

using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using testing_support::read_file;
using testing_support::write_file;
using testing_support::write_zip;

// Builds archives in the work directory, imports them into a bundle beside them, and follows the
// imported bytes through later plan and provision runs up to the simulated masters. The Import
// fixture supplies the steps: download puts a file outside the bundle, import runs the command and
// checks that it stays off the network, orvel45 and orvel20 complete a command line for their
// master, and the remaining helpers read back the lock, the bundle and the uploads. An import has
// to come before the runs that use it, since the bundle directory is the sole link between them.
// Refusals are judged by what is left on disk as well as by the message.
const std::string kSensor = "PX-310 Pressure Sensor";
const std::string kLight = "TL-40 Tower Light";
const std::string kSwitch = "NX-12 Proximity Switch";
// Also expected in the pin, which records the member the IODD was read from.
const char* const kMember = "Acme-PX310-20190726-IODD1.1.xml";

// The sensor's IODD as its maker's site offers it: another vendor than the
// simulated finder's archive names, so the bytes a master receives tell
// the two apart. Two variants and a V_ProductName default of its own.
sim::IoddFacts sensor_facts() {
  sim::IoddFacts facts;
  facts.vendor_id = "1222";
  facts.device_id = "18";
  facts.vendor_name = "Acme Sensors";
  facts.version = "V1.03";
  facts.release_date = "2019-07-26";
  // Two variant names and the default below make three product names, so a plain import stores
  // three copies and three pins. The ids 4711 and 4712 are listed in a warning but are not
  // imported as products.
  facts.variants = {{"4711", kSensor}, {"4712", "PX-311 Pressure Sensor"}};
  facts.product_name_default = "PX-310 PS";
  facts.checker = "IODD-Checker V1.1.4";
  return facts;
}

// A one-variant IODD of a device on the masters.
sim::IoddFacts facts_of(const std::string& product, const std::string& device_id) {
  // Leaves version, release date and default name as IoddFacts has them. With one variant and no
  // name set beside it, an import is expected to make a single pin.
  sim::IoddFacts facts;
  facts.vendor_id = "1222";
  facts.device_id = device_id;
  facts.vendor_name = "Acme Sensors";
  facts.variants = {{"1", product}};
  return facts;
}

std::string archive_of(const sim::IoddFacts& facts) {
  // The language file comes first and an image last, so a reader must look for the main document
  // and cannot simply take the first XML member.
  return sim::make_zip({{"Acme-IODD1.1-de.xml", sim::make_language_file(facts, "de")},
                        {kMember, sim::make_iodd_document(facts)},
                        {"Acme-icon.png", "\x89PNG\r\n\x1a\n icon"}});
}

// A loopback port nothing listens on: the address of a finder that is not there.
int unused_loopback_port() {
  // The port in the zeroed address is 0, which asks the kernel for a free one; getsockname then
  // reads back which it chose. The socket never listens and is closed before returning, so a
  // connection to the port is refused.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Goes in as the size of the buffer and comes back as the size of the address, so it has to be
  // set before the call.
  socklen_t length = sizeof address;
  const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                     ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0;
  ::close(fd);
  EXPECT_TRUE(bound);
  return ntohs(address.sin_port);
}

// Base of the tests below, including the parameterised ones. It keeps paths relative to work(),
// because the CLI repeats them as given and the expected lines are written that way.
class Import : public CliWorld {
 protected:
  std::filesystem::path bundle() const { return work() / "bundle"; }
  json lock_file() const { return json::parse(read_file(bundle() / "tavrin.lock")); }

  // Writes the archive into the work directory (outside the bundle).
  std::string download(const std::string& name, const std::string& bytes) const {
    write_file(work() / name, bytes);
    // Returns the name and not the full path, so it can be passed straight on as an argument and
    // is what the messages show.
    return name;
  }
  CliResult import(std::vector<std::string> args) const {
    // Placed in front, so a caller's list may begin with options or with files.
    args.insert(args.begin(), {"import", "--dir", "bundle"});
    // Taken around the run, so every import made through this helper is also checked for requests,
    // even in tests about something else.
    const std::size_t before = requests_received();
    CliResult r = run_cli(cli(args));
    EXPECT_EQ(requests_received(), before) << "import asks neither the finder nor a master";
    return r;
  }
  std::vector<std::string> orvel45(std::vector<std::string> args) const {
    // Inserted after the command word, so args must not be empty: {"provision", "--offline"}
    // becomes provision, the family, address and directory, then --offline.
    args.insert(args.begin() + 1, {"--family", "orvel45", "--address", orvel45_address(), "--dir", "bundle"});
    return args;
  }
  std::vector<std::string> orvel20(std::vector<std::string> args) const {
    args.insert(args.begin() + 1, {"--family", "orvel20", "--address", orvel20_address(), "--dir", "bundle"});
    return args;
  }
  std::vector<std::string> orvel45_installed() const {
    std::vector<std::string> files;
    for (const auto& upload : world_->orvel45_uploads()->uploads()) {
      // The last part of the upload carries the archive. One without parts is entered as an empty
      // string, which keeps the number of uploads right and fails the comparison.
      files.push_back(upload.parts.empty() ? "" : upload.parts.back().data);
    }
    return files;
  }
  std::vector<std::string> orvel20_installed() const {
    std::vector<std::string> files;
    // Compared below with the IODD document and not with the ZIP, since an ORVEL20 is sent the
    // document taken out of the archive.
    for (const auto& upload : world_->orvel20_uploads()->uploads()) files.push_back(upload.received);
    return files;
  }
  // Every file in the bundle with its bytes.
  std::map<std::string, std::string> bundle_contents() const {
    std::map<std::string, std::string> contents;
    // The directory iterator throws on a missing directory; an empty map lets a test say that no
    // bundle was made.
    if (!std::filesystem::exists(bundle())) return contents;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(bundle())) {
      // Directories are entered too, with a marker in place of bytes, so a stray subdirectory
      // breaks an equality check just as a stray file does.
      contents[entry.path().lexically_relative(bundle()).string()] =
          entry.is_regular_file() ? read_file(entry.path()) : "(not a file)";
    }
    return contents;
  }
};

TEST_F(Import, StoresAndPinsTheArchiveForEveryNameItsIoddGives) {
  const std::string bytes = archive_of(sensor_facts());
  const std::string file = download("Acme-PX310.zip", bytes);
  const CliResult r = import({file});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "");
  // The whole output is compared, so the order is fixed as well: the variants in the order of the
  // IODD, then the default name.
  EXPECT_EQ(r.out,
            "Importing Acme-PX310.zip into bundle.\n"
            "Acme-PX310.zip: IODD V1.03 of 2019-07-26 by Acme Sensors, device id 18, IO-Link V1.1, stamp verified.\n"
            "IODD file imported successfully for PX-310 Pressure Sensor: bundle/iodd_file_PX-310 Pressure Sensor.zip.\n"
            "IODD file imported successfully for PX-311 Pressure Sensor: bundle/iodd_file_PX-311 Pressure Sensor.zip.\n"
            "IODD file imported successfully for PX-310 PS: bundle/iodd_file_PX-310 PS.zip.\n");

  // The variants' names and the default; never the product ids.
  const json products = lock_file().at("products");
  std::vector<std::string> pinned;
  for (const auto& [name, pin] : products.items()) pinned.push_back(name);
  // A json object iterates in the byte order of its keys and not in the order of import. "PX-310
  // PS" comes first because the capital S sorts before the small r of "Pressure".
  EXPECT_THAT(pinned, ElementsAre("PX-310 PS", kSensor, "PX-311 Pressure Sensor"));
  for (const auto& [name, pin] : products.items()) {
    SCOPED_TRACE(name);
    // Every name has a full copy of its own, so each product's pin can be replaced later without
    // touching the other two.
    EXPECT_EQ(read_file(bundle() / pin.at("file").get<std::string>()), bytes);
    EXPECT_EQ(pin.at("file"), archive_name(name));
    EXPECT_EQ(pin.at("source"), "imported");
    EXPECT_EQ(pin.at("sha256"), tavrin::sha256_of_text(bytes));
    EXPECT_EQ(pin.at("size"), bytes.size());
    // At the top level of a pin these two ids are the finder's. An import has asked no finder, so
    // the vendor id may appear just inside "iodd", as the IODD's own statement.
    EXPECT_FALSE(pin.contains("ioddId"));
    EXPECT_FALSE(pin.contains("vendorId"));
    EXPECT_EQ(pin.at("iodd").at("vendorId"), "1222");
    EXPECT_EQ(pin.at("iodd").at("deviceId"), "18");
    EXPECT_EQ(pin.at("iodd").at("stamp"), "verified");
    EXPECT_EQ(pin.at("iodd").at("member"), kMember);
  }
  // Exactly the three archives and the lock: no partial file left.
  EXPECT_EQ(bundle_contents().size(), 4u);
}

TEST_F(Import, ProductNamesTheProductsAndWarnsOfOneTheIoddDoesNotGive) {
  const std::string file = download("Acme-PX310.zip", archive_of(sensor_facts()));
  // "px-310  pressure sensor" is the variant's name, case and blanks aside.
  const CliResult r = import({"--product", "PX-310", "--product", "px-310  pressure sensor", file});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  // One warning for two names. "PX-310" is merely the beginning of a name and does not count as
  // one, while the other matches once case and repeated blanks are ignored. The list in brackets
  // includes the product ids, so naming one of those would be no surprise either.
  EXPECT_EQ(r.err,
            "tavrin-cli: warning: PX-310 is not among the names the IODD in Acme-PX310.zip gives (PX-310 Pressure "
            "Sensor, PX-311 Pressure Sensor, 4711, 4712, PX-310 PS); it is imported as PX-310 all the same.\n");
  const json products = lock_file().at("products");
  // Naming products replaces the IODD's own list and does not add to it: two pins, not five.
  ASSERT_EQ(products.size(), 2u) << products;
  EXPECT_EQ(products.at("PX-310").at("source"), "imported");
  // The pin keeps the spelling from the command line, doubled blank and small letters included,
  // although it was matched without regard to them.
  EXPECT_EQ(products.at("px-310  pressure sensor").at("source"), "imported");
  EXPECT_THAT(r.out, HasSubstr("IODD file imported successfully for PX-310: bundle/iodd_file_PX-310.zip.\n"));

  // The second file does not exist, yet the expected error is about the number of files: the
  // command line is judged before any archive is opened.
  const CliResult two = import({"--product", "PX-310", file, file + "-copy"});
  EXPECT_EQ(two.exit_code, 2);
  EXPECT_THAT(two.err, HasSubstr("--product needs a single FILE"));
}

// Each archive that must not join a bundle: refused with its reason, exit
// status 1, nothing written for it, and the next file still imported.
struct RefusedCase {
  const char* name;
  std::function<std::string()> bytes;  // nullptr: the file does not exist
  const char* reason;
  friend void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }
};

// Runs on the Import fixture, so each case also gets the check that an import sends no requests.
class ImportRefused : public Import, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(ImportRefused, WritesNothingForTheFileAndExitsOne) {
  // A std::function made from nullptr is empty and tests false; the Missing case then leaves
  // suspect.zip unwritten.
  if (GetParam().bytes) download("suspect.zip", GetParam().bytes());
  const std::string light = archive_of(facts_of(kLight, "40"));
  const std::string good = download("light.zip", light);

  // The bad file goes first, so the good one is imported after a refusal and not merely before it.
  const CliResult r = import({"suspect.zip", good});
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  std::vector<std::string> refusals;
  for (const auto& line : lines_of(r.out)) {
    // Collected by the start of the line, so that the count below holds the tool to a single
    // refusal per file with a single reason.
    if (line.starts_with("suspect.zip is not imported: ")) refusals.push_back(line);
  }
  ASSERT_EQ(refusals.size(), 1u) << r.out;
  EXPECT_THAT(refusals[0], HasSubstr(GetParam().reason));
  EXPECT_THAT(r.out, HasSubstr("IODD file imported successfully for " + kLight));
  // The lock is compared with its own text, so this fixes which files exist and what the archive
  // holds; the number of pins is checked separately below.
  EXPECT_EQ(bundle_contents(),
            (std::map<std::string, std::string>{{archive_name(kLight), light},
                                                {"tavrin.lock", read_file(bundle() / "tavrin.lock")}}))
      << "only the good file's archive and its pin";
  EXPECT_EQ(lock_file().at("products").size(), 1u);

  // Without a good file beside it the status is the same, so 1 does not depend on something else
  // having been imported.
  const CliResult alone = import({"suspect.zip"});
  EXPECT_EQ(alone.exit_code, 1);
}

// Starts from the sensor's complete facts, so the fault named is the one thing wrong with the
// archive.
std::string faulty(sim::IoddFault fault) {
  return sim::make_faulty_iodd_zip(sensor_facts(), kMember, fault);
}

INSTANTIATE_TEST_SUITE_P(
    Cli, ImportRefused,
    ::testing::Values(
        RefusedCase{"DamagedIodd", [] { return faulty(sim::IoddFault::IoddCrcError); }, "is damaged (CRC error)"},
        RefusedCase{"DamagedImage", [] { return faulty(sim::IoddFault::ImageCrcError); }, "is damaged (CRC error)"},
        RefusedCase{"StampChanged", [] { return faulty(sim::IoddFault::StampChanged); },
                    "its stamp does not match: it was changed after it was checked"},
        RefusedCase{"StampAbsent", [] { return faulty(sim::IoddFault::StampAbsent); },
                    "it has no stamp: it was never checked"},
        RefusedCase{"NoIodd",
                    [] {
                      // XML is present, but it is a translation without its main document, which
                      // must not pass for an IODD.
                      return sim::make_zip({{"Acme-IODD1.1-de.xml", sim::make_language_file(sensor_facts(), "de")}});
                    },
                    "it holds no IODD"},
        RefusedCase{"NotAnArchive", [] { return sim::make_iodd_document(sensor_facts()); }, "it is not a ZIP archive"},
        RefusedCase{"Missing", nullptr, "cannot read it: No such file or directory"},
        RefusedCase{"NoProductName",
                    [] {
                      // The variant keeps its id 4711 but has an empty name, and the default is
                      // removed. An id does not stand in for a name, so nothing is left to import
                      // it as.
                      sim::IoddFacts facts = sensor_facts();
                      facts.variants = {{"4711", ""}};
                      facts.product_name_default.reset();
                      return archive_of(facts);
                    },
                    "its IODD gives no product name; name the products with --product"},
        // Each name is a copy and a pin listing every variant: past a
        // hundred, the lock would soon be too large to read again.
        RefusedCase{"TooManyNames",
                    [] {
                      // The 100 variants PX-0 to PX-99 are within the limit; the default name
                      // "PX-310 PS", kept from sensor_facts, is the one that makes it 101.
                      sim::IoddFacts facts = sensor_facts();
                      facts.variants.clear();
                      for (int i = 0; i < 100; ++i) {
                        facts.variants.push_back({std::to_string(i), "PX-" + std::to_string(i)});
                      }
                      return archive_of(facts);
                    },
                    "its IODD gives 101 product names, more than the 100 an import stores it for"}),
    [](const auto& info) { return info.param.name; });

// A product name that makes a file name the file system cannot take is
// refused before any copy or pin: a pin naming a file never stored would
// refuse every later run.
TEST_F(Import, RefusesAProductWhoseFileNameCannotBeStoredBeforeCopyingOrPinning) {
  // Starts from a bundle that already holds an archive and a pin, so the comparison at the end
  // shows that existing content was left alone as well as nothing added.
  const CliResult first = import({download("light.zip", archive_of(facts_of(kLight, "40")))});
  ASSERT_EQ(first.exit_code, 0) << first.out << first.err;
  const std::map<std::string, std::string> before = bundle_contents();

  // archive_name puts "iodd_file_" in front and ".zip" behind: 10 + 300 + 4 = 314 bytes, over the
  // 255 a file name may have.
  const std::string long_name(300, 'P');
  const CliResult r =
      import({"--product", kSensor, "--product", long_name, download("Acme-PX310.zip", archive_of(sensor_facts()))});
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  const std::string file_name = archive_name(long_name);
  EXPECT_THAT(r.out, HasSubstr("Cannot store the IODD file for " + long_name + ": File name too long (" +
                               std::to_string(file_name.size()) + " bytes, at most 255)\n"));
  // The storable name is given first, so this holds only if every name is checked before the first
  // copy is made.
  EXPECT_THAT(r.out, Not(HasSubstr("imported successfully"))) << "the storable product is not imported alone";
  EXPECT_EQ(bundle_contents(), before) << "neither a copy nor a pin";
}

TEST_F(Import, ReplacesAPinAndSaysSo) {
  // Gives the product a pin from the finder to begin with; its number 1000 turns up in the line
  // about the change.
  const CliResult fetched = run_cli(cli({"fetch", "--dir", "bundle", kSensor}));
  ASSERT_EQ(fetched.exit_code, 0) << fetched.out << fetched.err;
  const std::string first = archive_of(facts_of(kSensor, "18"));
  const CliResult r = import({"--product", kSensor, download("first.zip", first)});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("The pin of " + kSensor +
                               " in tavrin.lock changes from IODD 1000 to the archive imported from first.zip.\n"));
  EXPECT_EQ(read_file(bundle() / archive_name(kSensor)), first);
  const json pin = lock_file().at("products").at(kSensor);
  EXPECT_EQ(pin.at("source"), "imported");
  // Left behind, the old id would tie the imported bytes to an entry of the finder they did not
  // come from.
  EXPECT_FALSE(pin.contains("ioddId")) << "the finder's ids go with the finder's archive";

  sim::IoddFacts revised = facts_of(kSensor, "18");
  // A new version is enough to change the bytes and so the hash, which lets the checks below tell
  // the second import from the first.
  revised.version = "V1.04";
  const std::string second = archive_of(revised);
  const CliResult again = import({"--product", kSensor, download("second.zip", second)});
  EXPECT_EQ(again.exit_code, 0) << again.out << again.err;
  // An imported pin has no finder id to quote, so the line describes the old one as "an earlier
  // import".
  EXPECT_THAT(again.out, HasSubstr("The pin of " + kSensor +
                                   " in tavrin.lock changes from an earlier import to the archive imported from "
                                   "second.zip.\n"));
  EXPECT_EQ(read_file(bundle() / archive_name(kSensor)), second);
  EXPECT_EQ(lock_file().at("products").at(kSensor).at("sha256"), tavrin::sha256_of_text(second));
}

TEST_F(Import, RefusesUsageErrorsAndARefusedLockBeforeWritingAnything) {
  const std::string file = download("Acme-PX310.zip", archive_of(sensor_facts()));
  // These three are run without the import helper, which would add the --dir that the first one
  // has to leave out.
  const CliResult no_dir = run_cli(cli({"import", file}));
  EXPECT_EQ(no_dir.exit_code, 2);
  EXPECT_THAT(no_dir.err, HasSubstr("import needs --dir D"));
  const CliResult no_file = run_cli(cli({"import", "--dir", "bundle"}));
  EXPECT_EQ(no_file.exit_code, 2);
  EXPECT_THAT(no_file.err, HasSubstr("import needs at least one FILE"));
  const CliResult locked = run_cli(cli({"import", "--dir", "bundle", "--locked", file}));
  EXPECT_EQ(locked.exit_code, 2);
  EXPECT_THAT(locked.err, HasSubstr("import does not take --locked"));

  std::filesystem::create_directories(bundle());
  // Valid JSON with a known format, so it is refused for what it says: the pin names the lock
  // itself as its archive and has no hash or size.
  const std::string malformed = R"({"format": 2, "products": {"X": {"file": "tavrin.lock"}}})";
  write_file(bundle() / "tavrin.lock", malformed);
  const CliResult refused = import({file});
  EXPECT_EQ(refused.exit_code, 2);
  EXPECT_THAT(refused.err, HasSubstr("bundle/tavrin.lock"));
  // The refused lock stays byte for byte and no archive is copied beside it, so the user can still
  // mend it by hand.
  EXPECT_EQ(bundle_contents(), (std::map<std::string, std::string>{{"tavrin.lock", malformed}}));
}

// The hand-download workflow: inspect, import, carry the bundle, provision
// offline and locked where the finder cannot be reached at all.
TEST_F(Import, InspectImportThenProvisionOfflineLockedWithoutAFinder) {
  // Three archives serve both masters: the sensor sits on each, the light on the ORVEL4/5 and the
  // switch on the ORVEL20.
  const std::string sensor = archive_of(sensor_facts());
  const std::string light = archive_of(facts_of(kLight, "40"));
  const std::string proximity = archive_of(facts_of(kSwitch, "12"));
  const std::vector<std::string> files = {download("sensor.zip", sensor), download("light.zip", light),
                                          download("switch.zip", proximity)};
  // inspect is given the files alone, with no --dir, since it comes before there is a bundle.
  std::vector<std::string> inspect = {"inspect"};
  inspect.insert(inspect.end(), files.begin(), files.end());
  const CliResult inspected = run_cli(cli(inspect));
  EXPECT_EQ(inspected.exit_code, 0) << inspected.out << inspected.err;
  const CliResult imported = import(files);
  ASSERT_EQ(imported.exit_code, 0) << imported.out << imported.err;

  // Read before the offline runs, so that whatever reached the simulated finder earlier does not
  // count against them.
  const std::size_t finder_requests = world_->finder()->server().request_count();
  const auto offline = [&](std::vector<std::string> args) {
    CliOptions options = cli(args);
    // Points the CLI at a closed port. A run that tried the finder after all would meet a refused
    // connection and could not quietly be served by the simulator.
    options.env["TAVRIN_IODD_FINDER_BASE_URL"] = "https://127.0.0.1:" + std::to_string(unused_loopback_port());
    return run_cli(options);
  };
  const CliResult plan = offline(orvel45({"plan", "--offline", "--locked", "--json"}));
  EXPECT_EQ(plan.exit_code, 0) << plan.out << plan.err;
  std::vector<std::string> sources;
  // The other events of the stream are passed over; a plan event is expected for each of the two
  // devices, and both must name the import as their source.
  for (const json& event : json_lines(plan.out)) {
    if (event.at("step") == "plan") sources.push_back(event.at("source"));
  }
  EXPECT_THAT(sources, ElementsAre("imported", "imported"));

  const CliResult r45 = offline(orvel45({"provision", "--offline", "--locked"}));
  EXPECT_EQ(r45.exit_code, 0) << r45.out << r45.err;
  // The bytes are those of the downloaded files, unchanged by import, bundle and upload, in the
  // order of the master's devices.
  EXPECT_EQ(orvel45_installed(), (std::vector<std::string>{sensor, light}));
  const CliResult r20 = offline(orvel20({"provision", "--offline", "--locked"}));
  EXPECT_EQ(r20.exit_code, 0) << r20.out << r20.err;
  // The ORVEL20 gets the main document itself, so the expectation is built from the facts and not
  // from the ZIP bytes.
  EXPECT_EQ(orvel20_installed(), (std::vector<std::string>{sim::make_iodd_document(sensor_facts()),
                                                           sim::make_iodd_document(facts_of(kSwitch, "12"))}));
  EXPECT_EQ(world_->finder()->server().request_count(), finder_requests);
}

TEST_F(Import, AnOnlineRunTakesTheImportedArchiveAndAsksTheFinderNothingForIt) {
  const std::string sensor = archive_of(sensor_facts());
  ASSERT_EQ(import({download("sensor.zip", sensor)}).exit_code, 0);

  const CliResult r = run_cli(cli(orvel45({"provision"})));
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  // One archive from each source: the sensor's is the imported one, the light's the one the finder
  // serves. They name different vendors, so a mix-up would show in the bytes.
  EXPECT_EQ(orvel45_installed(), (std::vector<std::string>{sensor, sim::make_iodd_zip(kLight)}));
  // Looks for "PX-310" and not the full name, because a blank is encoded in a request target while
  // letters, digits and the hyphen stand as they are.
  for (const auto& search : world_->finder()->searches()) EXPECT_THAT(search.target, Not(HasSubstr("PX-310")));
  EXPECT_THAT(world_->finder()->downloads(kSensor), IsEmpty());
  EXPECT_THAT(world_->finder()->downloads(kLight), Not(IsEmpty())) << "the product not imported is fetched";
  EXPECT_EQ(lock_file().at("products").at(kSensor).at("source"), "imported");
}

// An imported archive that is gone or changed cannot be downloaded again:
// its device fails, whatever the run, and the other device goes on.
struct LostCase {
  const char* name;
  std::vector<std::string> options;
  bool remove;  // else changed
  friend void PrintTo(const LostCase& c, std::ostream* os) { *os << c.name; }
};

// The cases differ in the flags and in whether the file is removed or changed; the line expected
// is the same for all of them.
class ImportLost : public Import, public ::testing::WithParamInterface<LostCase> {};

TEST_P(ImportLost, FailsItsDeviceWithTheImportedLine) {
  ASSERT_EQ(import({download("sensor.zip", archive_of(sensor_facts()))}).exit_code, 0);
  // The light is fetched beforehand so that the offline and locked cases have a pinned archive to
  // install for the other device.
  ASSERT_EQ(run_cli(cli({"fetch", "--dir", "bundle", kLight})).exit_code, 0);
  const std::filesystem::path stored = bundle() / archive_name(kSensor);
  if (GetParam().remove) {
    std::filesystem::remove(stored);
  } else {
    // A sound archive for the same product with a valid stamp but device id 19, so the pin is what
    // gives the change away.
    write_file(stored, archive_of(facts_of(kSensor, "19")));
  }
  // Both values are read after the damage and before the run, so any difference later is the run's
  // own doing.
  const json sensor_pin_before = lock_file().at("products").at(kSensor);
  const std::size_t downloads = world_->finder()->downloads(kSensor).size();

  std::vector<std::string> args = {"provision"};
  args.insert(args.end(), GetParam().options.begin(), GetParam().options.end());
  const CliResult r = run_cli(cli(orvel45(args)));
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  // A missing file and a changed one get the same line, since neither fits the pin and neither can
  // be fetched again.
  EXPECT_THAT(r.out, HasSubstr("bundle/" + archive_name(kSensor) + " does not match the pin of " + kSensor +
                               "; it was imported and cannot be downloaded again.\n"));
  EXPECT_EQ(orvel45_installed(), std::vector<std::string>{sim::make_iodd_zip(kLight)});
  // Matters most for the online case, where the finder does offer this product: its archive must
  // not take the place of the imported one.
  EXPECT_EQ(world_->finder()->downloads(kSensor).size(), downloads);
  // The imported pin stays as it was (an online run may pin the other
  // product again, with a later "fetched").
  EXPECT_EQ(lock_file().at("products").at(kSensor), sensor_pin_before);

  // The plan gets the same options, so it has to report the loss and fail under each set of flags,
  // as the run itself does.
  std::vector<std::string> plan_args = {"plan", "--json"};
  plan_args.insert(plan_args.end(), GetParam().options.begin(), GetParam().options.end());
  const CliResult plan = run_cli(cli(orvel45(plan_args)));
  EXPECT_EQ(plan.exit_code, 1);
  EXPECT_THAT(plan.out, HasSubstr("it was imported and cannot be downloaded again"));
}

// ChangedOnline has no flags at all and is the one case where a download would be possible; the
// others rule it out with --locked.
INSTANTIATE_TEST_SUITE_P(Cli, ImportLost,
                         ::testing::Values(LostCase{"ChangedLocked", {"--locked"}, false},
                                           LostCase{"MissingLocked", {"--locked"}, true},
                                           LostCase{"ChangedOfflineLocked", {"--offline", "--locked"}, false},
                                           LostCase{"ChangedOnline", {}, false}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace cli_testing
