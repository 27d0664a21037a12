#include "sim/finder.h"

#include <gtest/gtest.h>

#include <string>

#include "core/limits.h"
#include "net/session.h"
#include "support/trusted_test_ca.h"

namespace {

using nlohmann::json;

// The simulated finder refuses a search that is not exactly the one the
// client must send, so tests against it cannot pass with a wrong query.
struct QueryCase {
  const char* name;
  std::string query;
  int status;
  std::string first_product;  // of the hits, with status 200
};

sim::Server::Options https_options(const sim::TestCertificates& certificates) {
  sim::Server::Options options;
  options.cert_file = certificates.server_cert_file;
  options.key_file = certificates.server_key_file;
  return options;
}

sim::FinderProduct product(const std::string& name) {
  sim::FinderProduct p;
  p.product_name = name;
  return p;
}

class SimFinderQuery : public ::testing::TestWithParam<QueryCase> {
 protected:
  SimFinderQuery() : finder({product("AB 5/C")}, https_options(ca.certificates())) { finder.start(); }

  testing_support::TrustedTestCa ca;
  sim::Finder finder;
};

TEST_P(SimFinderQuery, IsAnsweredOnlyWhenExact) {
  const QueryCase& c = GetParam();
  net::Session session;
  const net::Response reply = session.get(finder.base_url() + "/api/drivers?" + c.query, tavrin::limits::kFinderSearch);
  ASSERT_EQ(reply.status, c.status) << reply.body;
  const json body = json::parse(reply.body);
  if (c.status == 200) {
    if (c.first_product.empty()) {
      EXPECT_TRUE(body.at("content").empty());
    } else {
      EXPECT_EQ(body.at("content").at(0).at("productName"), c.first_product);
    }
  }
}

const std::string kFixed = "page=0&size=8&status=APPROVED&status=UPLOADED&";

INSTANTIATE_TEST_SUITE_P(
    Queries, SimFinderQuery,
    ::testing::Values(QueryCase{"exact", kFixed + "productName=%22AB%205/C%22", 200, "AB 5/C"},
                      QueryCase{"plus_reads_as_space", kFixed + "productName=%22AB+5/C%22", 200, "AB 5/C"},
                      QueryCase{"other_name", kFixed + "productName=%22AB%205%22", 200, ""},
                      QueryCase{"unquoted", kFixed + "productName=AB%205/C", 400, ""},
                      QueryCase{"statuses_reversed",
                                "page=0&size=8&status=UPLOADED&status=APPROVED&productName=%22AB%205/C%22", 400, ""},
                      QueryCase{"one_status", "page=0&size=8&status=APPROVED&productName=%22AB%205/C%22", 400, ""},
                      QueryCase{"other_size", "page=0&size=20&status=APPROVED&status=UPLOADED&productName=%22X%22", 400,
                                ""},
                      QueryCase{"extra_parameter", kFixed + "productName=%22X%22&sort=name", 400, ""},
                      QueryCase{"broken_escape", kFixed + "productName=%22X%2%22", 400, ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
