// tavrin-cli hears the same words as the window when the finder asks for a
// login to download an IODD.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cli/cli_world.h"

namespace cli_testing {
namespace {

using ::testing::HasSubstr;

TEST_F(CliWorld, AFinderAskingForALoginPointsToImport) {
  const std::string& product = kOrvel45Devices[1];
  world_->finder()->script_download(product, {sim::ScriptedReply{403, "sign in", "text/html", {}}});
  const CliResult r = run_cli(cli({"fetch", "--dir", "bundle", product}));
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("Failed to download IODD file for " + product +
                               " after retries. Status code: 403\nThe IODD finder asks for a login to download the "
                               "IODD of " +
                               product +
                               ": download it in a browser, then install it from disk (Browse and Load Files, or "
                               "tavrin-cli import).\n"));
}

}  // namespace
}  // namespace cli_testing
