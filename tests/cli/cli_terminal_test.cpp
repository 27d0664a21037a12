// tavrin-cli on a terminal: coloured status lines, the master's label before
// each line, and the summary table at the end.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

#include "cli/cli_world.h"

namespace cli_testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The summary test spells this address out again in a regular expression; change both together.
constexpr const char* kNoMaster = "127.63.250.251";

class OnATerminal : public CliWorld {
 protected:
  // A line of three masters: one refuses the password, one is healthy, one
  // is not there.
  CliOptions plant() {
    // The simulated master expects "secret" while the program is given "wrong", which is what
    // makes press line refuse.
    start_world([](nlohmann::json& config) { config["orvel45"]["password"] = "secret"; });
    CliOptions options = cli({"provision", "--inventory", "plant.txt"});
    options.env["TAVRIN_ADMIN_PASSWORD"] = "wrong";
    // Each inventory line is a family, an address and a label; the label is the rest of the line
    // and may hold spaces.
    testing_support::write_file(work() / "plant.txt", "orvel45 " + orvel45_address() +
                                                          " press line\n"
                                                          "orvel20 " +
                                                          orvel20_address() +
                                                          " paint shop\n"
                                                          "orvel45 " +
                                                          std::string(kNoMaster) + " old cell\n");
    return options;
  }
  // With multiline, ^ and $ match at each line of the output, so a pattern can pin a whole table
  // row. Parentheses and dots meant literally must be escaped by the caller.
  static bool has_line(const std::string& shown, const std::string& pattern) {
    return std::regex_search(shown, std::regex(pattern, std::regex::multiline));
  }
  // Turns "1.2" into "1\.2", so that a dot in the address matches nothing but a dot.
  static std::string escaped(const std::string& address) {
    return std::regex_replace(address, std::regex("\\."), "\\.");
  }
};

TEST_F(OnATerminal, LinesAreColouredAndLabelledAndASummaryEndsTheRun) {
  const CliResult r = run_cli_on_terminal(plant());
  // The run as a whole ends with 3 even though paint shop is done.
  EXPECT_EQ(r.exit_code, 3);
  const std::string& shown = r.out;
  // The label stands outside the colour: green (32) or red (31) starts after it and is reset
  // before the line end. A plain progress message such as this one has no colour at all.
  EXPECT_THAT(shown, HasSubstr("[paint shop] Fetching IODD file for device: PX-310 Pressure Sensor\n"));
  EXPECT_THAT(shown,
              HasSubstr("[paint shop] \x1b[32mIODD file downloaded successfully for PX-310 Pressure Sensor.\x1b[0m\n"));
  EXPECT_THAT(shown, HasSubstr("[press line] \x1b[31mUnauthorized access. Incorrect password for ORVEL4/5.\x1b[0m\n"));
  // Stops at the colon, which leaves the wording of the reason open.
  EXPECT_THAT(shown, HasSubstr("[old cell] \x1b[31mConnection error: "));

  // " +" leaves the column widths free, while ^ and $ allow no colour codes in the row.
  EXPECT_TRUE(has_line(shown, "^master +result +installed +failed$")) << shown;
  EXPECT_TRUE(has_line(shown, "^press line \\(" + escaped(orvel45_address()) + "\\) +password-refused +0 +0$"))
      << shown;
  EXPECT_TRUE(has_line(shown, "^paint shop \\(" + escaped(orvel20_address()) + "\\) +done +2 +0$")) << shown;
  EXPECT_TRUE(has_line(shown, "^old cell \\(127\\.63\\.250\\.251\\) +unreachable +0 +0$")) << shown;
  // The progress line was drawn on the way.
  EXPECT_THAT(shown, HasSubstr("/3 masters, "));
}

TEST_F(OnATerminal, NoColorKeepsTheTextPlain) {
  CliOptions options = plant();
  options.env["NO_COLOR"] = "1";
  const CliResult r = run_cli_on_terminal(options);
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_THAT(r.out, HasSubstr("[paint shop] IODD file downloaded successfully for PX-310 Pressure Sensor.\n"));
  // Only the two status colours are ruled out; other control sequences are not checked.
  EXPECT_THAT(r.out, Not(HasSubstr("\x1b[32m")));
  EXPECT_THAT(r.out, Not(HasSubstr("\x1b[31m")));
}

TEST_F(OnATerminal, EscapeSequencesFromAMasterAreShownNotObeyed) {
  start_world([](nlohmann::json& config) {
    // The name holds a window title sequence (ESC ] 0 ; up to BEL), a clear screen (ESC [ 2 J) and
    // U+009B, the one-character form of ESC [, which UTF-8 encodes as c2 9b.
    config["orvel20"]["ports"] = {{{"product_name", "Evil\x1b]0;owned\x07\x1b[2J Sensor\xc2\x9b"}}};
  });
  const CliResult r = run_cli_on_terminal(cli({"devices", "--family", "orvel20", "--address", orvel20_address()}));
  EXPECT_EQ(r.exit_code, 0);
  // Each control character comes out as visible text; U+009B appears as \x9b, its code point, and
  // not as its two bytes.
  EXPECT_THAT(r.out, HasSubstr("Evil\\x1b]0;owned\\x07\\x1b[2J Sensor\\x9b\n"));
  EXPECT_THAT(r.out, Not(HasSubstr("\x1b]0;")));
}

TEST_F(OnATerminal, ABrokenArchiveIsOneRedLineNotGluedToTheProgressLine) {
  // An ORVEL20 master is sent the XML, not the archive, so the program has to open the file before
  // it can upload anything.
  write_archive_with_broken_xml(work() / "broken.zip");
  const CliResult r =
      run_cli_on_terminal(cli({"install", "--family", "orvel20", "--address", orvel20_address(), "broken.zip"}));
  EXPECT_EQ(r.exit_code, 1);
  // The colour code must stand directly before the file name, so the message starts its own red
  // text.
  EXPECT_THAT(r.out, HasSubstr("\x1b[31mbroken.zip holds no IODD: "));
  EXPECT_THAT(r.out, Not(HasSubstr("Error extracting XML"))) << "the same failure twice";
}

}  // namespace
}  // namespace cli_testing
