// An archive from the finder is stored only when its IODD is read whole,
// its stamp is verified and it names the vendor (and the device, when the
// hit carries one) the finder's hit named; otherwise the earlier archive
// stays and the red line says what did not match. Against the simulated
// finder over verified https, through the download both front ends use.

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "core/startup_settings.h"
#include "repository/iodd_finder.h"
#include "sim/finder.h"
#include "sim/iodd_archive.h"
#include "sim/iodd_faults.h"
#include "support/identity_line.h"
#include "support/temp_dir.h"
#include "support/trusted_test_ca.h"

namespace {

namespace fs = std::filesystem;
using tavrin::Outcome;
using testing_support::read_file;

// Starts a simulated https finder with a catalogue of one product, points the startup settings at
// it and fetches archives through repository::fetch_archive, with a temporary directory as the
// working directory. The fixture first writes an earlier archive under the download's own file
// name, so a refusal shows as that content unchanged and a success as new bytes in its place. The
// parameterized suite runs one fault per row through the same checks. The plain tests after it pin
// the exact mismatch wording and the unusual archives that must still be stored.
constexpr const char* kProduct = "DF-7";
constexpr const char* kName = "iodd_file_DF-7.zip";
const std::string kEarlier = "the archive stored earlier";

sim::Server::Options https_options(const sim::TestCertificates& certificates) {
  sim::Server::Options options;
  options.cert_file = certificates.server_cert_file;
  options.key_file = certificates.server_key_file;
  return options;
}

std::vector<sim::FinderProduct> catalogue() {
  sim::FinderProduct product;
  product.product_name = kProduct;
  product.iodd_id = 2001;
  return {product};
}

class FinderIoddCheck : public ::testing::Test {
 protected:
  // Work is declared before cwd because cwd is built from its path, and ca before finder because
  // finder takes its certificates. Members are built in declaration order whatever this list says,
  // so keep the declarations in that order.
  FinderIoddCheck() : finder(catalogue(), https_options(ca.certificates())), cwd(work.path()) {
    finder.start();
    tavrin::override_startup_settings({"marbles", finder.base_url()});
    // Every refusal check leans on this file: without it, "nothing was stored" could not be told
    // from "the old archive was lost".
    testing_support::write_file(work / kName, kEarlier);
  }
  ~FinderIoddCheck() override { finder.stop(); }

  // Serves `archive` as the product's download and fetches it.
  Outcome fetch_served(const std::string& archive) {
    // One reply is scripted per call, so a test can fetch several different archives in turn.
    finder.script_download(kProduct, {sim::ScriptedReply{200, archive, "application/zip", {}}});
    // A new connection for each fetch, so nothing held in it carries over from one archive to the
    // next.
    repository::FinderConnection connection;
    return repository::fetch_archive(
               connection, kProduct,
               [this](const std::string& message, const std::string& kind) { lines.push_back(kind + ": " + message); })
        .outcome;
  }
  // Names only, without descending into subdirectories. A set makes the comparison independent of
  // the order in which the directory is read.
  std::set<std::string> files() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(work.path())) names.insert(entry.path().filename().string());
    return names;
  }

  testing_support::TrustedTestCa ca;
  sim::Finder finder;
  testing_support::TempDir work;
  testing_support::ScopedWorkingDirectory cwd;
  // Each entry is "kind: message", so one string comparison checks severity and wording together.
  // Entries pile up over several fetches; a test that must tell them apart clears the list in
  // between.
  std::vector<std::string> lines;
};

struct RefusedCase {
  const char* name;
  sim::IoddFault fault;
  std::string why;  // the red line's end, after "...usable archive for DF-7: "; "" for the reader's own words
  // GoogleTest finds this by argument-dependent lookup and prints the row's name instead of a dump
  // of its bytes.
  friend void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }
};

class RefusedIodd : public FinderIoddCheck, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedIodd, IsNotStoredAndTheEarlierArchiveStays) {
  const RefusedCase& c = GetParam();
  const sim::IoddFacts facts = sim::iodd_facts_for(kProduct);
  // The facts are the right ones for the product, so the row's fault is the only reason to refuse
  // the archive.
  EXPECT_EQ(fetch_served(sim::make_faulty_iodd_zip(facts, sim::iodd_member_name(kProduct), c.fault)),
            Outcome::ArchiveUnusable);
  // Must be an ASSERT: calling back() on an empty vector is undefined.
  ASSERT_FALSE(lines.empty());
  const std::string start = std::string("error: The IODD finder sent no usable archive for ") + kProduct + ": ";
  // With a start position of 0, rfind can match only at index 0, so this is a "starts with" test;
  // any other line gives npos.
  EXPECT_EQ(lines.back().rfind(start, 0), 0u) << lines.back();
  // Rows without a fixed reason are held to the start of the line only.
  if (!c.why.empty()) {
    EXPECT_EQ(lines.back(), start + c.why);
  }
  // Comparing the whole set fails both for a leftover extra file and for a missing archive.
  EXPECT_EQ(files(), std::set<std::string>{kName}) << "no partial file is left";
  EXPECT_EQ(read_file(work / kName), kEarlier);
}

// One above the product's own id: still a whole number, but never equal to it.
std::string other_device() {
  return std::to_string(sim::iodd_device_id(kProduct) + 1);
}

// The row's name becomes the end of the test's name, so it must be unique here and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Faults, RefusedIodd,
                         ::testing::Values(RefusedCase{"vendor_mismatch", sim::IoddFault::VendorMismatch, ""},
                                           RefusedCase{"device_mismatch", sim::IoddFault::DeviceMismatch, ""},
                                           RefusedCase{"stamp_changed", sim::IoddFault::StampChanged,
                                                       "its stamp does not match: it was changed after it was checked"},
                                           RefusedCase{"stamp_absent", sim::IoddFault::StampAbsent,
                                                       "its IODD has no stamp: it was never checked"},
                                           RefusedCase{"iodd_crc_error", sim::IoddFault::IoddCrcError, ""},
                                           RefusedCase{"image_crc_error", sim::IoddFault::ImageCrcError, ""},
                                           RefusedCase{"empty", sim::IoddFault::Empty, ""},
                                           RefusedCase{"billion_laughs", sim::IoddFault::BillionLaughs, ""},
                                           RefusedCase{"external_entity", sim::IoddFault::ExternalEntity, ""}),
                         [](const auto& info) { return std::string(info.param.name); });

// The ids in the red line, spelled out: the IODD's first, then the hit's.
TEST_F(FinderIoddCheck, AMismatchNamesBothIds) {
  sim::IoddFacts facts = sim::iodd_facts_for(kProduct);
  // Only the vendor is changed, so the line must name 1222 from the IODD against 310 from the hit.
  facts.vendor_id = "1222";
  EXPECT_EQ(fetch_served(sim::make_iodd_zip(facts, sim::iodd_member_name(kProduct))), Outcome::ArchiveUnusable);
  EXPECT_EQ(lines.back(), std::string("error: The IODD finder sent no usable archive for ") + kProduct +
                              ": its IODD is for vendor 1222, not the vendor 310 the finder named");

  lines.clear();
  // The facts are built afresh so that the vendor matches again; otherwise the vendor would still
  // be wrong and the device would not be the only mismatch.
  facts = sim::iodd_facts_for(kProduct);
  facts.device_id = other_device();
  EXPECT_EQ(fetch_served(sim::make_iodd_zip(facts, sim::iodd_member_name(kProduct))), Outcome::ArchiveUnusable);
  EXPECT_EQ(lines.back(), std::string("error: The IODD finder sent no usable archive for ") + kProduct +
                              ": its IODD is for device id " + other_device() + ", not the device id " +
                              std::to_string(sim::iodd_device_id(kProduct)) + " the finder named");
  EXPECT_EQ(read_file(work / kName), kEarlier);
}

// Ids are whole numbers: a vendor written "0310" is vendor 310.
TEST_F(FinderIoddCheck, IdsCompareAsNumbersAndALanguageFileFirstIsPassedOver) {
  sim::IoddFacts facts = sim::iodd_facts_for(kProduct);
  facts.vendor_id = "0310";
  const std::string padded = sim::make_iodd_zip(facts, sim::iodd_member_name(kProduct));
  EXPECT_EQ(fetch_served(padded), Outcome::Fetched) << lines.back();
  // The stored file must be the served bytes exactly, with the padded id left as it was written.
  EXPECT_EQ(read_file(work / kName), padded);

  const std::string language_first = sim::make_faulty_iodd_zip(
      sim::iodd_facts_for(kProduct), sim::iodd_member_name(kProduct), sim::IoddFault::LanguageFileFirst);
  EXPECT_EQ(fetch_served(language_first), Outcome::Fetched) << lines.back();
  // The padded archive was in place a moment ago, so this also shows that a good archive replaces
  // a stored one.
  EXPECT_EQ(read_file(work / kName), language_first);
  EXPECT_EQ(lines.back(), "info: " + testing_support::sim_identity_line(kProduct));
}

// The hit vouches for the product: an IODD that does not name it is told,
// and stored.
TEST_F(FinderIoddCheck, AProductTheIoddDoesNotNameIsToldAndStored) {
  sim::IoddFacts facts = sim::iodd_facts_for("DF-7 Flow Sensor");
  // The facts were made for a longer product name; setting DF-7's device id keeps the id in
  // agreement with the hit, so that the name is what differs.
  facts.device_id = std::to_string(sim::iodd_device_id(kProduct));
  const std::string archive = sim::make_iodd_zip(facts, sim::iodd_member_name(kProduct));
  EXPECT_EQ(fetch_served(archive), Outcome::Fetched);
  EXPECT_EQ(read_file(work / kName), archive);
  // Searched for anywhere in the list, since the line need not be the last one reported.
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      std::string("info: ") + kProduct + " is not among the names its IODD gives (DF-7 Flow Sensor)."),
            lines.end());
}

}  // namespace
