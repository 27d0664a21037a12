// What a fetch lets replace a stored archive, against the simulated finder
// over verified https: only an archive a master can use, downloaded by a hit
// for the product asked, by ids that cannot lead the request anywhere else.
// Whatever is refused leaves the archive stored earlier byte for byte, no
// temporary file, and a red line that says why.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/limits.h"
#include "core/startup_settings.h"
#include "repository/iodd_finder.h"
#include "sim/finder.h"
#include "sim/iodd_archive.h"
#include "support/hex_digest.h"
#include "support/temp_dir.h"
#include "support/trusted_test_ca.h"
#include "support/zip_builder.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using repository::FetchedArchive;
using repository::FetchRequest;
using sim::ScriptedReply;
using tavrin::Outcome;
using testing_support::read_file;

// One call of the log callback. The defaulted comparison lets a test compare the whole log with
// one EXPECT_EQ, so an extra or misplaced line fails as well as a wrong one.
struct LogLine {
  std::string message;
  std::string kind;
  bool operator==(const LogLine&) const = default;
};

// Lets googletest print the lines of a differing log as readable text instead of bytes.
void PrintTo(const LogLine& line, std::ostream* os) {
  *os << line.kind << ": \"" << line.message << '"';
}

constexpr const char* kProduct = "DF-7";
// The name an archive is stored under when the request names none: the product between
// "iodd_file_" and ".zip". The fixture puts the earlier archive there, so a default fetch has
// something to replace.
constexpr const char* kName = "iodd_file_DF-7.zip";
// The download path made of vendor id 310 and IODD id 2001; kSecondPath differs only in the id
// 2003. The ids match the two DF-7 entries of catalogue(), so a changed id there needs a change
// here.
constexpr const char* kFirstPath = "/api/vendors/310/iodds/2001/files/zip/rated";
constexpr const char* kSecondPath = "/api/vendors/310/iodds/2003/files/zip/rated";

ScriptedReply reply(int status, std::string body, std::string content_type) {
  ScriptedReply r;
  r.status = status;
  r.body = std::move(body);
  r.content_type = std::move(content_type);
  return r;
}

// Scripted in place of the finder's own search answer, to set which hits come back and in which
// order.
ScriptedReply hits_reply(const std::vector<json>& hits) {
  return reply(200, sim::search_reply_body(hits), "application/json");
}

// The bytes of an archive of these members, built with libzip.
std::string zip_of(const std::vector<testing_support::ZipMember>& members) {
  // The directory lives only for this call. read_file has copied the bytes into the result by the
  // time it is removed.
  const testing_support::TempDir dir;
  testing_support::write_zip(dir / "built.zip", members);
  return read_file(dir / "built.zip");
}

// Two IODDs of DF-7 (the second's XML member is called "IODD.xml") and
// one of another product.
std::vector<sim::FinderProduct> catalogue() {
  sim::FinderProduct first;
  first.product_name = kProduct;
  first.iodd_id = 2001;
  // Copied once the name is set, so both entries are found by a search for DF-7. Its own member
  // name gives the second archive different bytes, which lets a test tell which of the two was
  // stored.
  sim::FinderProduct second = first;
  second.iodd_id = 2003;
  second.xml_member_name = "IODD.xml";
  second.version = "1.2";
  second.io_link_rev = "1.1";
  second.release_date = "2024-01-15";
  sim::FinderProduct other;
  other.product_name = "TL-40";
  other.iodd_id = 2002;
  return {first, second, other};
}

sim::Server::Options https_options(const sim::TestCertificates& certificates) {
  sim::Server::Options options;
  options.cert_file = certificates.server_cert_file;
  options.key_file = certificates.server_key_file;
  return options;
}

// Runs a finder over https and a working directory that already holds an archive for DF-7. A
// typical test scripts the finder, calls fetch() and then compares three things: the outcome, the
// log and the files left.
class FetchIntegrity : public ::testing::Test {
 protected:
  // Members are built in the order they are declared, whatever this list says: the finder needs
  // the certificates of ca, and cwd needs the path of work. Moving the declarations would break
  // that.
  FetchIntegrity() : finder(catalogue(), https_options(ca.certificates())), cwd(work.path()) {
    finder.start();
    // Points the fetches at this finder. It has to happen before the first fetch of the test, and
    // takes the address of the finder once it has been started.
    tavrin::override_startup_settings({"marbles", finder.base_url()});
    testing_support::write_file(work / kName, earlier);
  }
  ~FetchIntegrity() override { finder.stop(); }

  // Fills in DF-7 when the request names no product, so fetch({}) is the plain case. Each call has
  // a connection of its own, while log lines pile up in `logged` until a test clears it.
  FetchedArchive fetch(FetchRequest request) {
    if (request.product_name.empty()) request.product_name = kProduct;
    repository::FinderConnection connection;
    return repository::fetch_archive(connection, request, [this](const std::string& message, const std::string& kind) {
      logged.push_back({message, kind});
    });
  }

  // Lists one level only, but that includes anything left beside the archive, such as a partly
  // written file.
  std::set<std::string> files() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(work.path())) names.insert(entry.path().filename().string());
    return names;
  }

  // Both checks are needed: the set catches a file left over or missing, the comparison catches an
  // archive replaced or changed under its old name.
  void expect_earlier_archive_kept() const {
    EXPECT_EQ(files(), std::set<std::string>{kName}) << "no temporary file may be left behind";
    EXPECT_EQ(read_file(work / kName), earlier);
  }

  // Every request target the finder received, in order.
  std::vector<std::string> targets() {
    // Searches and downloads are both included, so comparing the whole list also proves that
    // nothing else was requested.
    std::vector<std::string> all;
    for (const auto& request : finder.server().requests()) all.push_back(request.target);
    return all;
  }

  // Takes the search target from the record, so tests need not spell out its query. at(0) throws
  // when no search was made, which fails the test.
  std::string search_target() const { return finder.searches().at(0).target; }

  // Leaves the product empty for fetch() to fill in; a pick only narrows the search for that
  // product.
  static FetchRequest picking(std::string iodd_id) {
    FetchRequest request;
    request.pick_iodd_id = std::move(iodd_id);
    return request;
  }
  static FetchRequest pinned_to(std::string vendor_id, std::string iodd_id) {
    FetchRequest request;
    // Only the two ids are given and the rest stays blank: the download path is built from them
    // alone.
    request.pinned = repository::IoddHit{std::move(vendor_id), std::move(iodd_id), "", {}, std::nullopt};
    return request;
  }

  static LogLine fetching() { return {std::string("Fetching IODD file for device: ") + kProduct, "info"}; }
  static LogLine stored() {
    return {std::string("IODD file downloaded successfully for ") + kProduct + ".", "success"};
  }
  // The line after the download's, saying which IODD it is.
  static LogLine identity() {
    // Fits the IODD that the sim helpers write for kProduct, whether zipped by make_iodd_zip or by
    // zip_of. The device id is computed from the product name, so it follows a change of kProduct.
    return {std::string(kProduct) + ": IODD V1.0.0 of 2023-05-11 by ORVEL Automation, device id " +
                std::to_string(sim::iodd_device_id(kProduct)) + ", IO-Link V1.1, stamp verified.",
            "info"};
  }
  static LogLine error(std::string message) { return {std::move(message), "error"}; }

  // Made for a different product name, so that it can be told from the archive the finder serves
  // for DF-7.
  const std::string earlier = sim::make_iodd_zip("DF-7 stored earlier");
  testing_support::TrustedTestCa ca;
  sim::Finder finder;
  testing_support::TempDir work;
  // Declared after work and so destroyed before it: the process leaves the directory before the
  // directory goes away. It also makes the relative paths of the results point into work.
  testing_support::ScopedWorkingDirectory cwd;
  std::vector<LogLine> logged;
};

// --- Downloads that are no usable archive ---------------------------------

struct UnusableCase {
  // Both the test's name suffix and what PrintTo shows; the bodies are unfit for printing, as some
  // are binary.
  const char* name;
  std::string body;
  std::string content_type;
  std::string why;  // the end of the red line
};

void PrintTo(const UnusableCase& c, std::ostream* os) {
  *os << c.name;
}

// FetchIntegrity is a plain fixture for TEST_F, so the parameter comes in through
// WithParamInterface instead of TestWithParam.
class UnusableDownload : public FetchIntegrity, public ::testing::WithParamInterface<UnusableCase> {};

TEST_P(UnusableDownload, LeavesTheEarlierArchiveAndFailsTheDevice) {
  const UnusableCase& c = GetParam();
  // Straight to the server's script: the finder's own would put the real
  // archive in place of an empty body.
  finder.server().script("GET", kFirstPath, {reply(200, c.body, c.content_type)});

  const FetchedArchive result = fetch({});

  EXPECT_EQ(result.outcome, Outcome::ArchiveUnusable);
  // Just these two lines: neither the success line nor the identity line may appear for a refused
  // archive.
  EXPECT_EQ(logged,
            (std::vector<LogLine>{fetching(), error("The IODD finder sent no usable archive for DF-7: " + c.why)}));
  EXPECT_FALSE(result.file) << "nothing refused is handed on";
  EXPECT_EQ(result.path, "");
  expect_earlier_archive_kept();
}

std::string truncated_archive() {
  const std::string whole = sim::make_iodd_zip(kProduct);
  // The central directory stands at the end of a ZIP file, so cutting the second half off removes
  // it. What remains starts like an archive but is reported as none.
  return whole.substr(0, whole.size() / 2);
}

// The local header's copy of the member name no longer agrees with the
// central directory's: only a reader that checks consistency notices.
std::string archive_with_damaged_local_header() {
  std::string bytes = sim::make_iodd_zip(kProduct);
  // The fixed part of a local header takes 30 bytes, so the first member's name begins at byte 30.
  // Flipping the bit 0x20 changes the case of an ASCII letter, 'A' (0x41) to 'a' (0x61) for
  // instance, and leaves lengths and offsets intact.
  bytes[30] = static_cast<char>(bytes[30] ^ 0x20);  // first letter of the name in the local header
  return bytes;
}

// kMaxXmlSize + 1 is the smallest size refused; a test below covers exactly kMaxXmlSize.
// "IODD.XML" holds a good description and is still refused, because only the ending ".xml" in
// small letters counts as an XML file.
INSTANTIATE_TEST_SUITE_P(
    Bodies, UnusableDownload,
    ::testing::Values(
        UnusableCase{"html_error_page", "<!DOCTYPE html><html><body><h1>502 Bad Gateway</h1></body></html>",
                     "text/html", "it is not a ZIP archive"},
        UnusableCase{"json_error_page", R"({"status":500,"error":"Internal Server Error"})", "application/json",
                     "it is not a ZIP archive"},
        UnusableCase{"empty", "", "application/zip", "it is empty"},
        UnusableCase{"no_xml_member", zip_of({{"readme.txt", "no description here"}, {"device.png", "\x89PNG"}}),
                     "application/zip", "it holds no XML file"},
        UnusableCase{"xml_ending_in_other_letter_case", zip_of({{"IODD.XML", sim::make_iodd_xml(kProduct)}}),
                     "application/zip", "it holds no XML file"},
        UnusableCase{"truncated", truncated_archive(), "application/zip", "it is not a ZIP archive"},
        UnusableCase{"damaged_local_header", archive_with_damaged_local_header(), "application/zip",
                     "the archive is damaged: Zip archive inconsistent"},
        UnusableCase{"xml_member_too_large", sim::make_zip_bomb(tavrin::limits::kMaxXmlSize + 1, "big.xml"),
                     "application/zip", "its XML file big.xml expands to more than 64 MiB"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FetchIntegrity, ArchiveWhoseXmlMemberIsNotFirstIsStored) {
  const std::string archive =
      zip_of({{"readme.txt", "see IODD.xml"}, {"IODD.xml", sim::make_iodd_xml(kProduct)}, {"b.xml", "<x/>"}});
  finder.server().script("GET", kFirstPath, {reply(200, archive, "application/zip")});
  EXPECT_EQ(fetch({}).outcome, Outcome::Fetched);
  // The identity line has to come from IODD.xml, as "<x/>" in b.xml describes no device. The
  // readme before it and the second XML file after it do not disturb the choice.
  EXPECT_EQ(logged, (std::vector<LogLine>{fetching(), stored(), identity()}));
  EXPECT_EQ(read_file(work / kName), archive);
}

// At the cap the member is read, not refused for its size; 64 MiB of zero
// bytes is then no IODD, and that is what is said.
TEST_F(FetchIntegrity, XmlMemberOfExactlyTheLargestSizeIsReadAsAnyOther) {
  const std::string archive = sim::make_zip_bomb(tavrin::limits::kMaxXmlSize, "big.xml");
  finder.server().script("GET", kFirstPath, {reply(200, archive, "application/zip")});
  EXPECT_EQ(fetch({}).outcome, Outcome::ArchiveUnusable);
  ASSERT_FALSE(logged.empty());
  // rfind with position 0 can match only at the start, so the result 0 means that the message
  // begins with this text. The reason after it is left open, except that it may not be the size.
  EXPECT_EQ(
      logged.back().message.rfind(std::string("The IODD finder sent no usable archive for ") + kProduct + ": ", 0), 0u);
  EXPECT_EQ(logged.back().message.find("64 MiB"), std::string::npos) << logged.back().message;
  expect_earlier_archive_kept();
}

// --- Hits for another product -----------------------------------------------

TEST_F(FetchIntegrity, HitForAnotherProductIsPassedOverForALaterMatchingOne) {
  finder.script_search(kProduct, {hits_reply({finder.hit("TL-40"), finder.hit(kProduct)})});

  const FetchedArchive result = fetch({});

  EXPECT_EQ(result.outcome, Outcome::Fetched);
  EXPECT_EQ(logged, (std::vector<LogLine>{fetching(), stored(), identity()}));
  // The TL-40 hit came first, yet only the path of 2001 was requested: the product is compared
  // before anything is downloaded.
  EXPECT_EQ(targets(), (std::vector<std::string>{search_target(), kFirstPath}));
  EXPECT_EQ(read_file(work / kName), sim::make_iodd_zip(kProduct));
  ASSERT_TRUE(result.hit.has_value());
  EXPECT_EQ(result.hit->iodd_id, "2001");
  EXPECT_EQ(result.hit->product_name, kProduct);
  // Counts the hits of the search reply, the one passed over for its product included.
  EXPECT_EQ(result.hits, 2);
}

TEST_F(FetchIntegrity, OnlyHitsForOtherProductsFailTheDeviceNamingBoth) {
  json renamed = finder.hit(kProduct);
  // Begins with the name asked for, but a longer name is another product: the comparison takes the
  // whole name and not a prefix.
  renamed["productName"] = "DF-7 Mk II";
  finder.script_search(kProduct, {hits_reply({finder.hit("TL-40"), renamed})});

  const FetchedArchive result = fetch({});

  EXPECT_EQ(result.outcome, Outcome::NotFound);
  EXPECT_EQ(logged,
            (std::vector<LogLine>{fetching(), error("The IODD finder has no IODD for DF-7: its hits are for TL-40 and "
                                                    "DF-7 Mk II.")}));
  EXPECT_EQ(finder.server().requests().size(), 1u) << "nothing is downloaded";
  EXPECT_EQ(result.hits, 2);
  expect_earlier_archive_kept();
}

TEST_F(FetchIntegrity, NameInOtherLetterCaseAndSpacingIsThisProduct) {
  json hit = finder.hit(kProduct);
  // Blanks at both ends and letter case are ignored: "  df-7 \t" is compared as DF-7.
  hit["productName"] = "  df-7 \t";
  finder.script_search(kProduct, {hits_reply({hit})});
  EXPECT_EQ(fetch({}).outcome, Outcome::Fetched);
  EXPECT_EQ(read_file(work / kName), sim::make_iodd_zip(kProduct));
}

// --- Ids that would lead the request elsewhere --------------------------------

struct IdCase {
  const char* name;
  // Serves as the JSON key to overwrite and again as the name quoted in the expected log line.
  const char* member;  // "vendorId" or "ioddId"
  std::string value;
};

void PrintTo(const IdCase& c, std::ostream* os) {
  *os << c.name;
}

class UnplainId : public FetchIntegrity, public ::testing::WithParamInterface<IdCase> {};

TEST_P(UnplainId, RefusesTheHitWithoutARequestAndTakesTheNextOne) {
  const IdCase& c = GetParam();
  // A copy of a good hit with a single id changed, so the product matches and that id alone can
  // cause the refusal.
  json hostile = finder.hit(kProduct);
  hostile[c.member] = c.value;
  // The refused hit comes first, then one for another product, then the good one. The log has a
  // line for the first only: a hit for another product is passed over silently when a later one
  // fits.
  finder.script_search(kProduct, {hits_reply({hostile, finder.hit("TL-40"), finder.hit(kProduct)})});

  const FetchedArchive result = fetch({});

  EXPECT_EQ(result.outcome, Outcome::Fetched);
  // The value appears as json::dump() writes it, in quotes and escaped, so odd characters in an id
  // cannot break up the log line.
  EXPECT_EQ(logged, (std::vector<LogLine>{fetching(),
                                          error(std::string("Refusing a hit of the IODD finder for DF-7: its ") +
                                                c.member + " " + json(c.value).dump() + " is not a plain ID."),
                                          stored(), identity()}));
  EXPECT_EQ(targets(), (std::vector<std::string>{search_target(), kFirstPath}))
      << "no request but the search and the download";
  EXPECT_EQ(read_file(work / kName), sim::make_iodd_zip(kProduct));
}

// Set into the path of kFirstPath, each value would change its shape: "310/iodds/2002" adds
// segments, '?' turns the rest of the path into a query, and ".." climbs a level, which
// "%2e%2e%2f" would do once decoded.
INSTANTIATE_TEST_SUITE_P(
    Ids, UnplainId,
    ::testing::Values(IdCase{"vendor_climbing_to_another_path", "vendorId", "../../../../admin/delete?all=1&x="},
                      IdCase{"vendor_with_slash", "vendorId", "310/iodds/2002"},
                      IdCase{"iodd_with_query", "ioddId", "2001?delete=all"}, IdCase{"iodd_dot_dot", "ioddId", ".."},
                      IdCase{"iodd_percent_encoded", "ioddId", "%2e%2e%2fadmin"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FetchIntegrity, OnlyUnplainIdsFailTheDeviceWithoutADownload) {
  json hostile = finder.hit(kProduct);
  hostile["vendorId"] = "../../../../admin/delete?all=1&x=";
  finder.script_search(kProduct, {hits_reply({hostile})});

  EXPECT_EQ(fetch({}).outcome, Outcome::NotFound);
  // Compares the last line only, since the refusal of the single hit is logged before it. The
  // wording differs from the case where the hits were for other products.
  EXPECT_EQ(logged.back(), error("The IODD finder has no usable IODD for DF-7: every hit was refused."));
  EXPECT_EQ(finder.server().requests().size(), 1u);
  expect_earlier_archive_kept();
}

// --- Choosing the IODD: a pick, a pin, a plan ----------------------------------

TEST_F(FetchIntegrity, PickTakesTheHitWithThatIoddIdAndItsVersion) {
  const FetchedArchive result = fetch(picking("2003"));

  EXPECT_EQ(result.outcome, Outcome::Fetched);
  EXPECT_EQ(targets(), (std::vector<std::string>{search_target(), kSecondPath}));
  // The member name "IODD.xml" belongs to the second catalogue entry, so these bytes show that
  // 2003 was stored and not merely requested.
  EXPECT_EQ(read_file(work / kName), sim::make_iodd_zip(kProduct, "IODD.xml"));
  ASSERT_TRUE(result.hit.has_value());
  EXPECT_EQ(result.hit->vendor_id, "310");
  EXPECT_EQ(result.hit->iodd_id, "2003");
  // The version members are kept as name and value pairs in this order; the vector comparison
  // fails if they are reordered.
  EXPECT_EQ(result.hit->version, (std::vector<std::pair<std::string, std::string>>{
                                     {"version", "1.2"}, {"ioLinkRev", "1.1"}, {"releaseDate", "2024-01-15"}}));
  EXPECT_EQ(result.hits, 2);
}

TEST_F(FetchIntegrity, PickThatNoHitOfTheProductHasFailsTheDevice) {
  // 2002 is an IODD of TL-40's: a pick never reaches past the product asked.
  const FetchedArchive result = fetch(picking("2002"));

  EXPECT_EQ(result.outcome, Outcome::NotFound);
  EXPECT_EQ(logged, (std::vector<LogLine>{fetching(), error("The IODD finder has no IODD with ID 2002 for DF-7: it "
                                                            "offers IODD IDs 2001 and 2003.")}));
  EXPECT_EQ(finder.server().requests().size(), 1u);
  expect_earlier_archive_kept();
}

TEST_F(FetchIntegrity, PinnedIoddIsDownloadedWithoutASearchAndStillChecked) {
  const FetchedArchive result = fetch(pinned_to("310", "2003"));
  EXPECT_EQ(result.outcome, Outcome::Fetched);
  // The download is the only request, and so hits stays 0 further down: that number comes from a
  // search.
  EXPECT_EQ(targets(), std::vector<std::string>{kSecondPath});
  EXPECT_EQ(read_file(work / kName), sim::make_iodd_zip(kProduct, "IODD.xml"));
  EXPECT_EQ(result.hits, 0);

  finder.server().script("GET", kSecondPath, {reply(200, "<html>moved</html>", "text/html")});
  logged.clear();
  EXPECT_EQ(fetch(pinned_to("310", "2003")).outcome, Outcome::ArchiveUnusable);
  EXPECT_EQ(logged.back(), error("The IODD finder sent no usable archive for DF-7: it is not a ZIP archive"));
  // What must survive now is the archive stored by the first fetch of this test, not `earlier`, so
  // expect_earlier_archive_kept() would not fit.
  EXPECT_EQ(read_file(work / kName), sim::make_iodd_zip(kProduct, "IODD.xml"));
  EXPECT_TRUE(finder.searches().empty());
}

TEST_F(FetchIntegrity, PinnedIdsThatAreNotPlainAreNeverRequested) {
  // Failed, where a refused hit ends in NotFound: with a pin there is no other hit to fall back
  // on. The line names the ioddId but does not repeat its value.
  EXPECT_EQ(fetch(pinned_to("310", "2003/../../admin")).outcome, Outcome::Failed);
  EXPECT_EQ(logged, (std::vector<LogLine>{fetching(),
                                          error("Refusing the pinned IODD for DF-7: its ioddId is not a plain ID.")}));
  EXPECT_TRUE(finder.server().requests().empty());
  expect_earlier_archive_kept();
}

TEST_F(FetchIntegrity, LookUpChoosesWithoutDownloading) {
  repository::FinderConnection connection;
  // Without a pick the first hit for the product is chosen, so 2001 wins over 2003.
  const repository::Lookup first = repository::look_up(connection, kProduct);
  ASSERT_TRUE(first.hit.has_value());
  EXPECT_EQ(first.hit->iodd_id, "2001");
  EXPECT_EQ(first.hits, 2);
  EXPECT_EQ(first.failure, "");

  const repository::Lookup picked = repository::look_up(connection, kProduct, "2003");
  ASSERT_TRUE(picked.hit.has_value());
  EXPECT_EQ(picked.hit->iodd_id, "2003");

  // 2001 exists but belongs to DF-7, so it is not found for TL-40. The reason comes back in
  // `failure`, with "ID" in the singular for a single offer.
  const repository::Lookup none = repository::look_up(connection, "TL-40", "2001");
  EXPECT_FALSE(none.hit.has_value());
  EXPECT_EQ(none.failure, "The IODD finder has no IODD with ID 2001 for TL-40: it offers IODD ID 2002.");

  // One request for each of the three calls; a download would raise the count.
  EXPECT_EQ(finder.server().requests().size(), 3u) << "searches only";
  expect_earlier_archive_kept();
}

// --- What a stored archive hands on ------------------------------------------------

TEST_F(FetchIntegrity, DigestAndSizeAreThoseOfTheStoredBytes) {
  const FetchedArchive result = fetch({});
  ASSERT_EQ(result.outcome, Outcome::Fetched);
  const std::string served = sim::make_iodd_zip(kProduct);
  // Computed from a freshly made archive and not from the stored file, so a fault in storing would
  // show up as a difference.
  EXPECT_EQ(result.sha256, testing_support::hex_digest(EVP_sha256(), served));
  EXPECT_EQ(result.size, served.size());
  EXPECT_EQ(result.path, kName);
}

TEST_F(FetchIntegrity, OpenedFileKeepsReadingTheStoredBytesAfterAnotherArchiveTakesItsName) {
  const FetchedArchive result = fetch({});
  ASSERT_EQ(result.outcome, Outcome::Fetched);
  ASSERT_TRUE(result.file && result.file->is_open());

  // Another worker stores its archive under the same name, as every write
  // here does: a new file renamed over the old name.
  testing_support::write_file(work / "other.part", sim::make_iodd_zip("TL-40"));
  // rename() points the name at the new file and leaves the old one alone, which lives on as long
  // as a descriptor is open. Writing into the existing file instead would change what the open
  // descriptor reads.
  fs::rename(work / "other.part", work / kName);

  const std::string expected = sim::make_iodd_zip(kProduct);
  // Room for 16 bytes more than expected, so a file that is too long differs in the comparison
  // instead of being cut to the right length.
  std::string read(expected.size() + 16, '\0');
  const ssize_t got = ::pread(result.file->fd(), read.data(), read.size(), 0);
  // Has to stop the test before the resize: a failed pread returns -1, which as a size_t would be
  // an enormous length.
  ASSERT_GE(got, 0);
  read.resize(static_cast<std::size_t>(got));
  EXPECT_EQ(read, expected);
  EXPECT_EQ(::fcntl(result.file->fd(), F_GETFL) & O_ACCMODE, O_RDONLY);
}

TEST_F(FetchIntegrity, FileNameAndDirectoryOfTheCallersChoosing) {
  fs::create_directory(work / "staging");
  FetchRequest request;
  request.directory = "staging";
  request.file_name = "chosen.zip";
  const FetchedArchive result = fetch(request);
  ASSERT_EQ(result.outcome, Outcome::Fetched);
  // The path is the given directory joined with the given name, relative to the working directory
  // because the directory was.
  EXPECT_EQ(result.path, (fs::path("staging") / "chosen.zip").string());
  EXPECT_EQ(read_file(work / "staging" / "chosen.zip"), sim::make_iodd_zip(kProduct));
  // The archive under the default name is untouched when the caller chooses another name.
  EXPECT_EQ(read_file(work / kName), earlier);

  logged.clear();
  request.directory.clear();
  // With the directory cleared, this name would lead to the parent of the working directory, which
  // is where the last check looks. The name is refused for its '/', whatever the archive holds.
  request.file_name = "../escaped.zip";
  EXPECT_EQ(fetch(request).outcome, Outcome::ArchiveUnusable);
  EXPECT_EQ(logged.back(), error("Cannot store the IODD file for DF-7: the file name holds a '/'."));
  EXPECT_FALSE(fs::exists(work.path().parent_path() / "escaped.zip"));
}

}  // namespace
