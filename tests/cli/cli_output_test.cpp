// Where tavrin-cli's output goes when something goes wrong: with --json,
// standard output holds JSON objects and nothing else; standard output that
// cannot be written fails the run and says so on standard error.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cli/cli_world.h"
#include "sim/iodd_archive.h"

namespace cli_testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

using Output = CliWorld;

TEST_F(Output, JsonOutputHoldsOnlyObjectsWhenAnArchiveIsBroken) {
  write_archive_with_broken_xml(work() / "broken.zip");
  testing_support::write_file(work() / "good.zip", sim::make_iodd_zip(kOrvel20Devices[1]));
  const CliResult r = run_cli(
      cli({"install", "--family", "orvel20", "--address", orvel20_address(), "--json", "broken.zip", "good.zip"}));
  EXPECT_EQ(r.exit_code, 1) << r.err;

  bool refusal_reported = false;
  for (const auto& line : lines_of(r.out)) {
    const auto event = nlohmann::json::parse(line, nullptr, /*allow_exceptions=*/false);
    EXPECT_TRUE(event.is_object()) << "not a JSON object: " << line;
    if (event.is_object() && event["step"] == "log" && event["kind"] == "error" &&
        event["message"].get<std::string>().starts_with("broken.zip holds no IODD: ")) {
      refusal_reported = true;
    }
  }
  EXPECT_TRUE(refusal_reported) << r.out;
  // Refused when read, before the upload: its extraction never runs.
  EXPECT_THAT(r.err, Not(HasSubstr("Error extracting XML: ")));
  EXPECT_EQ(world_->orvel20_uploads()->uploads().size(), 1u) << "the good archive still goes";
}

// Standard output nobody can read: the run says so and does not pass for a
// success; a failure that is worse keeps its own status.
struct LostOutput {
  const char* name;
  StdoutTo stdout_to;
  std::vector<std::string> args;  // "{orvel20}" stands for the healthy ORVEL20 master's address
  int exit_code;
  const char* cause;
  friend void PrintTo(const LostOutput& c, std::ostream* os) { *os << c.name; }
};

class LostStandardOutput : public CliWorld, public ::testing::WithParamInterface<LostOutput> {};

TEST_P(LostStandardOutput, FailsTheRunWithAMessage) {
  CliOptions options = cli({});
  for (const auto& arg : GetParam().args) options.args.push_back(arg == "{orvel20}" ? orvel20_address() : arg);
  options.stdout_to = GetParam().stdout_to;
  const CliResult r = run_cli(options);
  EXPECT_EQ(r.exit_code, GetParam().exit_code) << r.err;
  EXPECT_THAT(r.err, HasSubstr(std::string("tavrin-cli: cannot write to standard output: ") + GetParam().cause));
}

INSTANTIATE_TEST_SUITE_P(
    Cli, LostStandardOutput,
    ::testing::Values(LostOutput{"DevicesToAFullDisk",
                                 StdoutTo::FullDisk,
                                 {"devices", "--family", "orvel20", "--address", "{orvel20}"},
                                 1,
                                 "No space left on device"},
                      LostOutput{"JsonToAGoneReader",
                                 StdoutTo::ReaderGone,
                                 {"provision", "--family", "orvel20", "--address", "{orvel20}", "--json"},
                                 1,
                                 "Broken pipe"},
                      LostOutput{"StatusLinesToAGoneReader",
                                 StdoutTo::ReaderGone,
                                 {"provision", "--family", "orvel20", "--address", "{orvel20}"},
                                 1,
                                 "Broken pipe"},
                      LostOutput{"AnUnreachableMasterKeepsItsStatus",
                                 StdoutTo::FullDisk,
                                 {"provision", "--family", "orvel45", "--address", "127.63.250.252"},
                                 3,
                                 "No space left on device"},
                      LostOutput{"HelpToAFullDisk", StdoutTo::FullDisk, {"--help"}, 1, "No space left on device"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace cli_testing
