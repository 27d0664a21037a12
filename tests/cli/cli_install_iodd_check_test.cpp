// tavrin-cli install reads each archive before it sends it: a file without
// a readable IODD fails the run, one whose stamp is not verified is warned
// about and installed.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cli/cli_world.h"
#include "sim/iodd_archive.h"
#include "sim/orvel45_upload.h"
#include "support/identity_line.h"
#include "support/zip_builder.h"

namespace cli_testing {
namespace {

using ::testing::HasSubstr;

using InstallIoddCheck = CliWorld;

// Archive, member name and expected identity line are all derived from this one name, so they
// agree with each other.
const std::string kLight = "TL-40 Tower Light";

// The bad file is given first: if the run stopped at it, light.zip would never reach the master.
// Exit status 1 must still tell of it after the second file went well.
TEST_F(InstallIoddCheck, AFileWithoutAnIoddFailsTheRunAndTheNextFileStillGoes) {
  testing_support::write_zip(work() / "notes.zip", {{"notes.txt", "no IODD here"}});
  testing_support::write_file(work() / "light.zip", sim::make_iodd_zip(kLight));
  const CliResult r =
      run_cli(cli({"install", "--family", "orvel45", "--address", orvel45_address(), "notes.zip", "light.zip"}));
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("notes.zip holds no IODD: it holds no XML file\n"));
  EXPECT_THAT(r.out, HasSubstr(testing_support::sim_identity_line("light.zip", kLight) + "\n"));
  const auto uploads = world_->orvel45_uploads()->uploads();
  // An ASSERT, because the next check reads the first upload. One upload for two files means that
  // notes.zip was turned down before sending.
  ASSERT_EQ(uploads.size(), 1u) << "nothing of notes.zip was sent";
  // The archive travels as the last part of the upload. It is compared with a second call of
  // make_iodd_zip, which works because the same name gives the same bytes each time.
  EXPECT_EQ(uploads[0].parts.back().data, sim::make_iodd_zip(kLight));
}

// A missing stamp is a warning and no failure: exit status 0, and the archive arrives at the
// master byte for byte.
TEST_F(InstallIoddCheck, AnUnstampedIoddIsWarnedAboutAndInstalled) {
  sim::IoddFacts facts = sim::iodd_facts_for(kLight);
  // Only the stamp is changed, so the IODD still belongs to the same product.
  facts.stamp = sim::IoddFacts::Stamp::Absent;
  const std::string archive = sim::make_iodd_zip(facts, sim::iodd_member_name(kLight));
  testing_support::write_file(work() / "light.zip", archive);
  const CliResult r = run_cli(cli({"install", "--family", "orvel45", "--address", orvel45_address(), "light.zip"}));
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("The IODD in light.zip has no stamp: it was never checked.\n"));
  EXPECT_THAT(r.out, HasSubstr(", stamp absent.\n"));
  const auto uploads = world_->orvel45_uploads()->uploads();
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(uploads[0].parts.back().data, archive);

  // As data: the identity line's event and the file's end both carry its IODD.
  const CliResult as_json =
      run_cli(cli({"install", "--family", "orvel45", "--address", orvel45_address(), "--json", "light.zip"}));
  EXPECT_EQ(as_json.exit_code, 0) << as_json.out << as_json.err;
  int carrying = 0;
  for (const nlohmann::json& event : json_lines(as_json.out)) {
    // Most kinds of event need not have an "iodd", and at() would throw on those that lack it.
    if (!event.contains("iodd")) continue;
    ++carrying;
    EXPECT_EQ(event.at("iodd").at("stamp"), "absent") << event.dump();
    EXPECT_EQ(event.at("iodd").at("member"), sim::iodd_member_name(kLight)) << event.dump();
  }
  // Without this count the loop would also pass if no event carried an IODD at all.
  EXPECT_EQ(carrying, 2) << as_json.out;
}

}  // namespace
}  // namespace cli_testing
