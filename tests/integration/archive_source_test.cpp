// The archive source with a lock, each product once per run (tavrin-cli's
// policy), against the simulated finder: an archive downloaded ahead of its
// turn waits in its partial file, the first holder to take it pins and
// stores it, every other holder gets that very archive, and an archive
// whose turn never comes leaves nothing in the directory.

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "core/startup_settings.h"
#include "repository/archive_source.h"
#include "repository/lock_file.h"
#include "sim/finder.h"
#include "sim/iodd_archive.h"
#include "support/identity_line.h"
#include "support/temp_dir.h"
#include "support/trusted_test_ca.h"

namespace {

namespace fs = std::filesystem;
using tavrin::Outcome;
using testing_support::read_file;

// Each test asks an ArchiveSource for one product through obtain(), which gives a holder, and then
// calls take() on the holder or lets its turn pass. Between the steps it compares the names in the
// directory with an exact set, and where it matters also the log lines and the number of downloads
// the finder saw. The fixture starts the finder and points the startup settings at it before a
// source is made.
constexpr const char* kProduct = "PX-1";
constexpr const char* kFile = "iodd_file_PX-1.zip";

std::vector<sim::FinderProduct> catalogue() {
  sim::FinderProduct product;
  product.product_name = kProduct;
  product.iodd_id = 3001;
  return {product};
}

sim::Server::Options https_options(const sim::TestCertificates& certificates) {
  sim::Server::Options options;
  options.cert_file = certificates.server_cert_file;
  options.key_file = certificates.server_key_file;
  return options;
}

class ArchiveSourceOncePerRun : public ::testing::Test {
 protected:
  // The finder is started before its base_url() is read, so the settings get the address of a
  // running server.
  ArchiveSourceOncePerRun() : finder(catalogue(), https_options(ca.certificates())) {
    finder.start();
    tavrin::override_startup_settings({"marbles", finder.base_url()});
  }
  ~ArchiveSourceOncePerRun() override { finder.stop(); }

  // With `pins` a stored archive is also recorded in tavrin.lock; with `once_per_run` a second
  // holder causes no second download.
  repository::ArchivePolicy policy() const {
    repository::ArchivePolicy policy;
    policy.directory = work.path().string();
    policy.pins = true;
    policy.once_per_run = true;
    return policy;
  }
  // The callback keeps a reference to `lines`, so the vector must outlive it. Kind "info" with
  // message "x" is recorded as "info: x".
  tavrin::LogCallback recorder(std::vector<std::string>& lines) const {
    return [&lines](const std::string& message, const std::string& kind) { lines.push_back(kind + ": " + message); };
  }
  std::set<std::string> files() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(work.path())) {
      const std::string name = entry.path().filename().string();
      // The rest of a partial file's name is not fixed, so a name with this prefix becomes
      // "(partial)". The result is a set: two partial files would read as one entry.
      names.insert(name.rfind(".iodd_download-", 0) == 0 ? "(partial)" : name);
    }
    return names;
  }

  // The order of these members matters: they are initialized as declared, and `finder` takes its
  // certificate files from `ca`.
  testing_support::TrustedTestCa ca;
  sim::Finder finder;
  testing_support::TempDir work;
};

TEST_F(ArchiveSourceOncePerRun, TheFirstTakerStoresItAndEveryOtherHolderGetsThatArchive) {
  repository::ArchiveSource source(policy());
  repository::FinderConnection first_connection;
  repository::FinderConnection second_connection;
  std::vector<std::string> first_lines;
  std::vector<std::string> second_lines;
  repository::ProductArchive first = source.obtain(first_connection, kProduct, recorder(first_lines));
  // A connection of its own, so the single download counted below comes from the shared source and
  // not from a reused connection.
  repository::ProductArchive second = source.obtain(second_connection, kProduct, recorder(second_lines));
  EXPECT_EQ(finder.downloads(kProduct).size(), 1u);
  EXPECT_EQ(second_lines, std::vector<std::string>{std::string("info: Fetching IODD file for device: ") + kProduct});
  EXPECT_EQ(files(), std::set<std::string>{"(partial)"}) << "neither stored nor pinned before its turn";

  // The second holder's turn comes first: it stores and pins.
  second_lines.clear();
  // The order of take() decides who stores, not the order of obtain(): this holder asked last and
  // still does the storing.
  const repository::FetchedArchive stored = second.take(recorder(second_lines));
  ASSERT_EQ(stored.outcome, Outcome::Fetched);
  EXPECT_EQ(second_lines,
            (std::vector<std::string>{std::string("success: IODD file downloaded successfully for ") + kProduct + ".",
                                      "info: " + testing_support::sim_identity_line(kProduct)}));
  // An exact set, so it also shows that the partial file is gone once the archive has its final
  // name.
  EXPECT_EQ(files(), (std::set<std::string>{kFile, "tavrin.lock"}));
  EXPECT_EQ(read_file(work / kFile), sim::make_iodd_zip(kProduct));
  EXPECT_EQ(repository::read_lock_file(work.path().string()).find(kProduct)->file, kFile);
  EXPECT_EQ(fs::path(stored.file->path()).filename(), kFile) << "the name a master is sent";

  first_lines.clear();
  // The later taker gets a success line too, but with other words and no identity line, and the
  // download count below stays at one.
  const repository::FetchedArchive again = first.take(recorder(first_lines));
  ASSERT_EQ(again.outcome, Outcome::Fetched);
  EXPECT_EQ(again.file, stored.file) << "the same opened archive";
  EXPECT_EQ(first_lines, std::vector<std::string>{std::string("success: IODD file for ") + kProduct +
                                                  " already downloaded in this run."});
  EXPECT_EQ(finder.downloads(kProduct).size(), 1u);
}

TEST_F(ArchiveSourceOncePerRun, AnArchiveWhoseTurnNeverComesLeavesNothingBehind) {
  std::vector<std::string> lines;
  {
    // The inner scope ends the lives in reverse order: the holder first, then the connection, then
    // the source.
    repository::ArchiveSource source(policy());
    repository::FinderConnection connection;
    const repository::ProductArchive archive = source.obtain(connection, kProduct, recorder(lines));
    // Proves the download worked, so the empty directory afterwards is the result of cleaning up
    // and not of a failed fetch.
    ASSERT_EQ(archive.outcome(), Outcome::Fetched);
    EXPECT_EQ(files(), std::set<std::string>{"(partial)"});
  }
  EXPECT_EQ(files(), std::set<std::string>{}) << "the source and its holder are gone";

  // A run that leaves while a holder still has it, its turn not come.
  repository::ArchiveSource source(policy());
  repository::FinderConnection connection;
  repository::ProductArchive archive = source.obtain(connection, kProduct, recorder(lines));
  // Called while `archive` is still alive: the partial file goes at once, and the holder's later
  // take() reports Cancelled instead of fetching again or storing.
  source.discard_waiting();
  EXPECT_EQ(files(), std::set<std::string>{});
  EXPECT_EQ(archive.take(recorder(lines)).outcome, Outcome::Cancelled);
  EXPECT_EQ(files(), std::set<std::string>{}) << "nothing stored or pinned afterwards";
}

}  // namespace
