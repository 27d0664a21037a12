// tavrin-cli inspect, end to end: the real program on archives built here,
// with the simulated plant running to show that it asks nobody anything.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "cli/cli_world.h"
#include "core/sha256.h"
#include "sim/iodd_document.h"
#include "support/zip_builder.h"

namespace cli_testing {
namespace {

using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing_support::write_file;
using testing_support::write_zip;
using testing_support::ZipMember;

// The IODD the tests inspect, with what the tests look for in its output.
sim::IoddFacts px310() {
  sim::IoddFacts facts;
  facts.vendor_id = "1222";
  facts.device_id = "18";
  facts.vendor_name = "Acme Sensors";
  facts.version = "V1.03";
  facts.release_date = "2019-07-26";
  // The order is kept in the output: "names" lists the variants' names first, then their product
  // ids, so these two give PX-310 Pressure Sensor, PX-311 Pressure Sensor, PX-310, PX-311.
  facts.variants = {{"PX-310", "PX-310 Pressure Sensor"}, {"PX-311", "PX-311 Pressure Sensor"}};
  // A name that no variant has. It ends the "names" list, after the variants' names and ids.
  facts.product_name_default = "PX-310 PS";
  facts.checker = "IODD-Checker V1.1.4";
  return facts;
}

// The expected text and JSON below spell this name out again, so a change here has to be made
// there too.
const char* const kMember = "Acme-PX310-20190726-IODD1.1.xml";
const char* const kLanguageMember = "Acme-PX310-20190726-IODD1.1-de.xml";

// As real archives are sorted: the language file before the IODD.
std::vector<ZipMember> archive_members(const sim::IoddFacts& facts) {
  // The IODD is neither the first member nor the only XML one. A program that took the first XML
  // file it met would report the language file as the member.
  return {{kLanguageMember, sim::make_language_file(facts, "de")},
          {kMember, sim::make_iodd_document(facts)},
          {"Acme-PX310-icon.png", "\x89PNG\r\n\x1a\n icon"}};
}

// Hashes the file as it lies on disk, so the expected digest follows whatever bytes the ZIP
// builder wrote and needs no constant here.
std::string sha256_of(const std::filesystem::path& path) {
  return tavrin::sha256_of_text(testing_support::read_file(path));
}

// Tests put archives into the work directory with archive() and pass the bare names it returns to
// inspect(). The program prints a file by the name it was given, so the expected output holds
// "px310.zip" and no directory.
class Inspect : public CliWorld {
 protected:
  // Writes the archive into the work directory; returns its name there.
  std::string archive(const std::string& name, const std::vector<ZipMember>& members) const {
    write_zip(work() / name, members);
    return name;
  }
  // The parameter json hides the type alias of the same name inside this method.
  CliResult inspect(std::vector<std::string> files, bool json = false) const {
    std::vector<std::string> args = {"inspect"};
    if (json) args.push_back("--json");
    args.insert(args.end(), files.begin(), files.end());
    CliResult r = run_cli(cli(args));
    // Checked here so that each run made through this helper is covered. It is an EXPECT because
    // ASSERT macros need a function that returns void, and this one returns the result.
    EXPECT_EQ(requests_received(), 0u) << "inspect reads the files only";
    return r;
  }
};

TEST_F(Inspect, SaysWhichIoddAnArchiveHoldsAndExitsZeroForAVerifiedOne) {
  const std::string file = archive("px310.zip", archive_members(px310()));
  const CliResult r = inspect({file});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // The whole output is compared, so an added line or another order of lines fails as well. Only
  // the digest is computed; the rest is the text that px310() must lead to.
  EXPECT_EQ(r.out,
            "px310.zip\n"
            "  px310.zip: IODD V1.03 of 2019-07-26 by Acme Sensors, device id 18, IO-Link V1.1, stamp "
            "verified.\n"
            "  member: Acme-PX310-20190726-IODD1.1.xml\n"
            "  vendor id: 1222\n"
            "  variant: PX-310 PX-310 Pressure Sensor\n"
            "  variant: PX-311 PX-311 Pressure Sensor\n"
            "  names: PX-310 Pressure Sensor, PX-311 Pressure Sensor, PX-310, PX-311, PX-310 PS\n"
            "  checker: IODD-Checker V1.1.4\n"
            "  sha256: " +
                sha256_of(work() / file) + "\n");
  EXPECT_EQ(r.err, "");
}

TEST_F(Inspect, GivesOneJsonObjectPerFile) {
  sim::IoddFacts sparse = px310();
  // Vendor name and release date are emptied, while the default product name is an optional and is
  // reset. The first two must come out as null; the last simply adds nothing to "names".
  sparse.vendor_name.clear();
  sparse.release_date.clear();
  // A single variant whose id looks like a number: it must stay a string, and with no default name
  // left "names" is exactly the variant's name and then its id, "Valve" and "7".
  sparse.variants = {{"7", "Valve"}};
  sparse.product_name_default.reset();
  const std::string good = archive("px310.zip", archive_members(px310()));
  const std::string lacking = archive("valve.zip", {{kMember, sim::make_iodd_document(sparse)}});
  const CliResult r = inspect({good, lacking}, true);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  const std::vector<json> objects = json_lines(r.out);
  ASSERT_EQ(objects.size(), 2u) << r.out;
  // The raw string is split to let the digest in. Parsed values are compared, so key order and
  // white space do not matter, but the order inside "variants" and "names" does.
  EXPECT_EQ(objects[0], json::parse(R"({"file": "px310.zip", "sha256": ")" + sha256_of(work() / good) + R"(",
      "iodd": {"vendorId": "1222", "deviceId": "18", "vendorName": "Acme Sensors", "version": "V1.03",
               "releaseDate": "2019-07-26", "ioLinkRevision": "V1.1", "stamp": "verified",
               "member": "Acme-PX310-20190726-IODD1.1.xml"},
      "variants": [{"productId": "PX-310", "name": "PX-310 Pressure Sensor"},
                   {"productId": "PX-311", "name": "PX-311 Pressure Sensor"}],
      "names": ["PX-310 Pressure Sensor", "PX-311 Pressure Sensor", "PX-310", "PX-311", "PX-310 PS"],
      "problems": []})"));
  // What the IODD lacks is null in the JSON and "unknown" in the line.
  EXPECT_EQ(objects[1]["iodd"]["vendorName"], nullptr);
  EXPECT_EQ(objects[1]["iodd"]["releaseDate"], nullptr);
  EXPECT_EQ(objects[1]["names"], json::parse(R"(["Valve", "7"])"));
  const CliResult text = inspect({lacking});
  EXPECT_THAT(
      text.out,
      HasSubstr("  valve.zip: IODD V1.03 of unknown by unknown, device id 18, IO-Link V1.1, stamp verified.\n"));
}

// Each file a user may mistake for an IODD archive: exit status 1, and the
// file's problem said in words.
struct ProblemCase {
  const char* name;
  std::function<void(const std::filesystem::path& file)> make;  // nothing: the file does not exist
  // Part of the message. In the JSON it may stand anywhere in the problem; in the text output it
  // must follow "  problem: " directly.
  const char* problem;
  // True where "iodd" must be an object even though there is a problem: a wrong or absent stamp
  // does not keep the IODD from being read.
  bool iodd_read;  // the identity is still given
  friend void PrintTo(const ProblemCase& c, std::ostream* os) { *os << c.name; }
};

// Takes archive() and inspect() from Inspect, so the check that no request was sent holds for the
// problem cases too.
class InspectProblem : public Inspect, public ::testing::WithParamInterface<ProblemCase> {};

// The suspect file goes first and a good one second. This shows both that one problem is enough
// for exit status 1 and that it does not end the run.
TEST_P(InspectProblem, IsToldAndExitsOne) {
  // The name ends in .zip in each case, also for the bare XML file, so the verdict has to come
  // from the content.
  const std::filesystem::path file = work() / "suspect.zip";
  // The "Missing" case has an empty function here, and calling an empty std::function throws.
  if (GetParam().make) GetParam().make(file);
  const std::string good = archive("px310.zip", archive_members(px310()));
  const CliResult r = inspect({"suspect.zip", good}, true);
  EXPECT_EQ(r.exit_code, 1) << r.err;
  const std::vector<json> objects = json_lines(r.out);
  ASSERT_EQ(objects.size(), 2u) << r.out;
  EXPECT_EQ(objects[0]["file"], "suspect.zip");
  // Exactly one problem per case. This has to be an ASSERT, since the next check reads element 0.
  ASSERT_EQ(objects[0]["problems"].size(), 1u) << objects[0];
  EXPECT_THAT(objects[0]["problems"][0].get<std::string>(), HasSubstr(GetParam().problem));
  EXPECT_EQ(objects[0]["iodd"].is_object(), GetParam().iodd_read) << objects[0];
  EXPECT_EQ(objects[1]["problems"], json::array()) << "the next file is still inspected";

  const CliResult text = inspect({"suspect.zip"});
  EXPECT_EQ(text.exit_code, 1);
  EXPECT_THAT(text.out, HasSubstr(std::string("  problem: ") + GetParam().problem));
}

// Differs from px310() in nothing but the stamp, so a problem reported for it can only come from
// the stamp.
sim::IoddFacts px310_with(sim::IoddFacts::Stamp stamp) {
  sim::IoddFacts facts = px310();
  facts.stamp = stamp;
  return facts;
}

// The bare XML file starts with a UTF-8 byte order mark, which must not hide that it is XML.
// "NoArchiveAtAll" starts with the signature of a ZIP member, PK 03 04, so looking at the first
// four bytes alone would take it for an archive. The names become test names and must be unique
// and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Cli, InspectProblem,
    ::testing::Values(
        ProblemCase{
            "ChangedAfterItWasStamped",
            [](const auto& file) { write_zip(file, archive_members(px310_with(sim::IoddFacts::Stamp::Changed))); },
            "its stamp does not match: it was changed after it was checked", true},
        ProblemCase{
            "NeverStamped",
            [](const auto& file) { write_zip(file, archive_members(px310_with(sim::IoddFacts::Stamp::Absent))); },
            "it has no stamp: it was never checked", true},
        ProblemCase{"ABareIoddFile",
                    [](const auto& file) { write_file(file, "\xEF\xBB\xBF" + sim::make_iodd_document(px310())); },
                    "it is not a ZIP archive but a bare XML file", false},
        ProblemCase{"NoArchiveAtAll", [](const auto& file) { write_file(file, "PK\x03\x04 but no more"); },
                    "it is not a ZIP archive", false},
        ProblemCase{"OnlyALanguageFile",
                    [](const auto& file) {
                      // The archive is sound and holds an XML file, but a language file does not
                      // count as an IODD.
                      write_zip(file, {{kLanguageMember, sim::make_language_file(px310(), "de")}});
                    },
                    "it holds no IODD", false},
        ProblemCase{"Missing", nullptr, "cannot read it: No such file or directory", false}),
    [](const auto& info) { return info.param.name; });

// Usage errors end with status 2, apart from the 1 of a file with a problem. No a.zip is created
// for the second run: reading it would give 1, so the 2 shows that the option was refused first.
TEST_F(Inspect, NeedsAFileAndTakesOnlyJson) {
  const CliResult none = run_cli(cli({"inspect"}));
  EXPECT_EQ(none.exit_code, 2);
  EXPECT_THAT(none.err, HasSubstr("inspect needs at least one FILE"));
  const CliResult other = run_cli(cli({"inspect", "--dir", "d", "a.zip"}));
  EXPECT_EQ(other.exit_code, 2);
  EXPECT_THAT(other.err, HasSubstr("inspect does not take --dir"));
}

}  // namespace
}  // namespace cli_testing
