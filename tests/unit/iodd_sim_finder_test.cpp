// The simulated finder serves stamped IODDs whose identity is what its hits
// say, and, when its configuration asks, each faulty kind of archive.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/iodd.h"
#include "core/opened_file.h"
#include "sim/finder.h"
#include "sim/iodd_faults.h"
#include "sim/simulator.h"
#include "support/temp_dir.h"
#include "support/zip_builder.h"

namespace {

using nlohmann::json;

tavrin::IoddArchive read_archive(const testing_support::TempDir& dir, const std::string& bytes) {
  const auto path = dir / "served.zip";
  testing_support::write_file(path, bytes);
  return tavrin::read_iodd_archive(*tavrin::OpenedFile::open(path.string()));
}

std::string plain(const json& value) {
  return value.is_string() ? value.get<std::string>() : value.dump();
}

TEST(SimFinderIodds, AgreeWithTheirHits) {
  std::vector<sim::FinderProduct> catalogue(3);
  catalogue[0].product_name = "DT-50";
  catalogue[1].product_name = "A/B <x>";
  catalogue[1].vendor_id = 1222;
  catalogue[2].product_name = "x~_.-y";
  catalogue[2].vendor_id = "0888";
  catalogue[2].xml_member_name = "IODD.xml";
  const sim::Finder finder(catalogue, {});
  testing_support::TempDir dir;
  for (const auto& product : catalogue) {
    const json hit = finder.hit(product.product_name);
    const auto archive = read_archive(dir, finder.archive_bytes(product.product_name, 0, 1 << 30));
    ASSERT_TRUE(archive.ok()) << product.product_name << ": " << archive.reason;
    EXPECT_EQ(archive.identity.stamp, tavrin::StampState::Verified) << product.product_name;
    EXPECT_TRUE(tavrin::same_id(archive.identity.vendor_id, plain(hit.at("vendorId")))) << product.product_name;
    EXPECT_TRUE(tavrin::same_id(archive.identity.device_id, plain(hit.at("deviceId")))) << product.product_name;
    EXPECT_TRUE(tavrin::is_named_by(archive.identity, hit.at("productName").get<std::string>()));
  }
  EXPECT_NE(finder.hit("DT-50").at("deviceId"), finder.hit("A/B <x>").at("deviceId"));
}

TEST(SimFinderIodds, ServeTheFaultTheConfigurationNames) {
  testing_support::TempDir dir;
  std::vector<sim::IoddFault> faults;
  for (const sim::IoddFault fault : sim::all_iodd_faults()) {
    if (fault != sim::IoddFault::Encrypted || testing_support::zip_encryption_supported()) faults.push_back(fault);
  }
  json products = json::array();
  for (const sim::IoddFault fault : faults) {
    products.push_back({{"product_name", std::string("P ") + sim::iodd_fault_name(fault)},
                        {"vendor_id", 999},
                        {"fault", sim::iodd_fault_name(fault)}});
  }
  const json config = {{"cert_dir", (dir / "certs").string()},
                       {"orvel45", nullptr},
                       {"orvel20", nullptr},
                       {"finder", {{"address", "127.0.0.1"}, {"port", 0}, {"products", products}}}};
  sim::Simulator world(config);
  for (const sim::IoddFault fault : faults) {
    const std::string name = std::string("P ") + sim::iodd_fault_name(fault);
    const std::string served = world.finder()->archive_bytes(name, 0, 1 << 30);
    if (fault == sim::IoddFault::Encrypted) {
      // Salted at random: the same kind, not the same bytes.
      EXPECT_NE(read_archive(dir, served).reason.find("is encrypted"), std::string::npos);
      continue;
    }
    const sim::IoddFacts honest = sim::iodd_facts_for(name, "999");
    EXPECT_EQ(served, sim::make_faulty_iodd_zip(honest, sim::iodd_member_name(name), fault)) << name;
  }
  const auto honest = read_archive(dir, world.finder()->archive_bytes("P none", 0, 1 << 30));
  ASSERT_TRUE(honest.ok()) << honest.reason;
  EXPECT_EQ(honest.identity.vendor_id, "999");
  const auto changed = read_archive(dir, world.finder()->archive_bytes("P stamp_changed", 0, 1 << 30));
  EXPECT_EQ(changed.identity.stamp, tavrin::StampState::NotMatching);

  json unknown = config;
  unknown["finder"]["products"] = json::array({{{"product_name", "Q"}, {"fault", "stamp_wrong"}}});
  try {
    sim::Simulator refused(unknown);
    ADD_FAILURE() << "an unknown fault was taken";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("unknown IODD fault \"stamp_wrong\" of Q (use none, "), std::string::npos)
        << e.what();
  }
}

}  // namespace
