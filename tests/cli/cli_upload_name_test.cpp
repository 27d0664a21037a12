// The file name an ORVEL4/5 master receives with an archive is the name the
// archive has in the directory, the one the lock pins: never a name of the
// download's way there.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "cli/cli_world.h"
#include "core/sha256.h"
#include "sim/iodd_archive.h"
#include "sim/orvel45_upload.h"

namespace cli_testing {
namespace {

using nlohmann::json;
using testing_support::read_file;

struct UploadNameCase {
  const char* name;
  std::vector<std::string> products;  // on the master, in port order
  std::vector<std::string> dir_args;  // --dir DIR, or none
  std::string dir;                    // where the archives land, below the work directory
  std::set<std::string> sent;         // the file names the master must receive
  friend void PrintTo(const UploadNameCase& c, std::ostream* os) { *os << c.name; }
};

class UploadName : public CliWorld, public ::testing::WithParamInterface<UploadNameCase> {
 protected:
  void SetUp() override {
    CliWorld::SetUp();
    start_world([](json& config) {
      json ports = json::array();
      for (const auto& product : GetParam().products) ports.push_back({{"product_name", product}});
      config["orvel45"]["ports"] = ports;
      json products = json::array();
      int id = 4000;
      for (const auto& product : GetParam().products) {
        products.push_back({{"product_name", product}, {"iodd_id", id++}});
      }
      config["finder"]["products"] = products;
    });
  }
};

TEST_P(UploadName, TheMasterReceivesTheArchivesOwnNameInTheDirectory) {
  const UploadNameCase& c = GetParam();
  std::vector<std::string> args = {"provision", "--family", "orvel45", "--address", orvel45_address()};
  args.insert(args.end(), c.dir_args.begin(), c.dir_args.end());
  const CliResult r = run_cli(cli(args));
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;

  const json pins = json::parse(read_file(work() / c.dir / "tavrin.lock")).at("products");
  std::map<std::string, std::string> sent;  // file name -> the bytes the master received under it
  for (const auto& upload : world_->orvel45_uploads()->uploads()) {
    ASSERT_FALSE(upload.parts.empty());
    const sim::ReceivedFormPart& file = upload.parts.back();
    ASSERT_EQ(file.name, "userfile");
    ASSERT_TRUE(file.file_name.has_value());
    sent[*file.file_name] = file.data;
  }
  std::set<std::string> names_sent;
  for (const auto& [name, bytes] : sent) names_sent.insert(name);
  EXPECT_EQ(names_sent, c.sent) << r.out;
  // Each name is the product's pinned file, holding the bytes sent under it.
  for (const auto& product : c.products) {
    const std::string pinned = pins.at(product).at("file");
    ASSERT_TRUE(sent.count(pinned)) << product << " was not sent as its pinned file " << pinned;
    EXPECT_EQ(sent[pinned], sim::make_iodd_zip(product)) << product;
    EXPECT_EQ(read_file(work() / c.dir / pinned), sim::make_iodd_zip(product)) << product;
  }
}

std::string own_name(const std::string& sanitised, const std::string& product) {
  return "iodd_file_" + sanitised + "-" + tavrin::sha256_of_text(product).substr(0, 8) + ".zip";
}

const std::set<std::string> kPlainNames = {"iodd_file_AB 5_C.zip", "iodd_file_Valve Three.zip"};

INSTANTIATE_TEST_SUITE_P(
    Cli, UploadName,
    ::testing::Values(UploadNameCase{"WorkingDirectory", {"AB 5/C", "Valve Three"}, {}, "", kPlainNames},
                      UploadNameCase{
                          "TargetDirectory", {"AB 5/C", "Valve Three"}, {"--dir", "bundle"}, "bundle", kPlainNames},
                      // The second product of a shared name has a name of its own.
                      UploadNameCase{"SharedName",
                                     {"a/b", "a:b"},
                                     {"--dir", "bundle"},
                                     "bundle",
                                     {"iodd_file_a_b.zip", own_name("a_b", "a:b")}}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace cli_testing
