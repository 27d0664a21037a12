// Products whose archives share both the archive name (a/b and a:b both
// make iodd_file_a_b.zip) and the XML member name (IODD.xml), installed on
// masters of both families by runs side by side: one run with --jobs 2, and
// two runs at once into one directory. Every master must receive its own
// product's bytes and nothing else.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <utility>

#include "cli/cli_world.h"
#include "core/sha256.h"
#include "repository/lock_file.h"
#include "sim/iodd_archive.h"
#include "support/temp_dir.h"

namespace cli_testing {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;

constexpr const char* kMember = "IODD.xml";

json masters_with(const std::string& product, int orvel45_octet, int orvel20_octet) {
  const json ports = json::array({{{"product_name", product}}});
  return {{"orvel45", {{"octet", orvel45_octet}, {"ports", ports}}},
          {"orvel20", {{"octet", orvel20_octet}, {"ports", ports}}}};
}

class SharedNames : public CliWorld {
 protected:
  void SetUp() override {
    CliWorld::SetUp();
    start_world([](json& config) {
      config.update(masters_with("a/b", 61, 62));
      config["finder"]["products"] = json::array({
          {{"product_name", "a/b"}, {"iodd_id", 5001}, {"xml_member", kMember}},
          {{"product_name", "a:b"}, {"iodd_id", 5002}, {"xml_member", kMember}},
      });
    });
    // The second line: the same kinds of masters, with the other product.
    json second = masters_with("a:b", 63, 64);
    second["cert_dir"] = (dir_ / "certs-2").string();
    second["finder"] = nullptr;
    second_ = std::make_unique<sim::Simulator>(second);
  }

  std::string inventory(const std::string& name, sim::Simulator& line) const {
    std::ofstream(work() / name) << "orvel45 " << line.orvel45()->host() << "\norvel20 " << line.orvel20()->host()
                                 << "\n";
    return name;
  }

  // The ORVEL20 uploads a line's master received since `from`.
  static std::vector<sim::Orvel20Upload> orvel20_since(sim::Simulator& line, std::size_t from) {
    auto uploads = line.orvel20_uploads()->uploads();
    uploads.erase(uploads.begin(), uploads.begin() + static_cast<std::ptrdiff_t>(std::min(from, uploads.size())));
    return uploads;
  }

  // Each of the line's two masters received one upload, its own product's bytes.
  static void expect_own_bytes(sim::Simulator& line, const std::string& product, std::size_t orvel20_from) {
    const auto zips = line.orvel45_uploads()->uploads();
    ASSERT_EQ(zips.size(), 1u) << product;
    EXPECT_EQ(zips[0].parts.back().data, sim::make_iodd_zip(product, kMember)) << product;
    const auto xml = orvel20_since(line, orvel20_from);
    ASSERT_EQ(xml.size(), 1u) << product;
    EXPECT_EQ(xml[0].received, sim::make_iodd_xml(product)) << product;
  }

  // A new round: the ORVEL4/5 masters forget what they hold (else they would
  // answer "already installed"); the ORVEL20 uploads are counted from here.
  std::pair<std::size_t, std::size_t> new_round() {
    world_->orvel45_uploads()->clear();
    second_->orvel45_uploads()->clear();
    return {world_->orvel20_uploads()->uploads().size(), second_->orvel20_uploads()->uploads().size()};
  }

  std::unique_ptr<sim::Simulator> second_;
};

TEST_F(SharedNames, OneRunWithTwoJobsSendsEachMasterItsOwnProduct) {
  std::ofstream(work() / "plant.txt") << "orvel45 " << world_->orvel45()->host() << "\norvel20 "
                                      << world_->orvel20()->host() << "\norvel45 " << second_->orvel45()->host()
                                      << "\norvel20 " << second_->orvel20()->host() << "\n";
  for (int round = 0; round < 3; ++round) {
    const auto [from_first, from_second] = new_round();
    const std::string dir = "round-" + std::to_string(round);
    const CliResult r = run_cli(cli({"provision", "--inventory", "plant.txt", "--jobs", "2", "--dir", dir}));
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_THAT(r.out, HasSubstr("share the archive name iodd_file_a_b.zip"));
    expect_own_bytes(*world_, "a/b", from_first);
    expect_own_bytes(*second_, "a:b", from_second);
  }
}

TEST_F(SharedNames, TwoRunsAtOnceIntoOneDirectorySendEachMasterItsOwnProduct) {
  const std::string first = inventory("first.txt", *world_);
  const std::string second = inventory("second.txt", *second_);
  for (int round = 0; round < 3; ++round) {
    const auto [from_first, from_second] = new_round();
    const std::string dir = "round-" + std::to_string(round);
    RunningCli run_a(cli({"provision", "--inventory", first, "--jobs", "2", "--dir", dir}));
    RunningCli run_b(cli({"provision", "--inventory", second, "--jobs", "2", "--dir", dir}));
    const CliResult a = run_a.finish(std::chrono::seconds(60));
    const CliResult b = run_b.finish(std::chrono::seconds(60));
    // Both runs may choose the free name iodd_file_a_b.zip at the same moment;
    // the lock then takes only the first pin and the other run's devices fail
    // visibly, uninstalled. Whatever a master did receive is its own.
    for (const CliResult* result : {&a, &b}) {
      if (result->exit_code != 0) {
        EXPECT_THAT(result->out, HasSubstr("is pinned for")) << result->out << result->err;
      }
    }
    // Neither run renamed its archive over one the other had pinned: every
    // pin still describes the bytes of its file.
    const repository::LockFile lock = repository::read_lock_file((work() / dir).string());
    for (const auto& [product, pin] : lock.products) {
      EXPECT_EQ(tavrin::sha256_of_text(testing_support::read_file(work() / dir / pin.file)), pin.sha256)
          << product << " in " << pin.file;
    }
    if (a.exit_code == 0) expect_own_bytes(*world_, "a/b", from_first);
    if (b.exit_code == 0) expect_own_bytes(*second_, "a:b", from_second);
    for (const auto& [line, product] : {std::pair{world_.get(), "a/b"}, std::pair{second_.get(), "a:b"}}) {
      for (const auto& upload : line->orvel20_uploads()->uploads()) {
        EXPECT_EQ(upload.received, sim::make_iodd_xml(product));
      }
      for (const auto& upload : line->orvel45_uploads()->uploads()) {
        EXPECT_EQ(upload.parts.back().data, sim::make_iodd_zip(product, kMember));
      }
    }
  }
}

}  // namespace
}  // namespace cli_testing
