// The man page tavrin-cli(1) and --help describe the same program: the same
// options, environment variables and exit statuses, and the man page names
// every outcome a JSON event can carry.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "cli/command_line.h"
#include "core/outcome.h"
#include "support/temp_dir.h"

namespace cli_testing {
namespace {

std::set<std::string> matches(const std::string& text, const std::string& pattern) {
  std::set<std::string> found;
  const std::regex re(pattern);
  for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator(); ++it) {
    found.insert((*it)[1].str());
  }
  return found;
}

// The man page as text: groff's escaped hyphens made plain.
std::string man_page() {
  std::string text = testing_support::read_file(TAVRIN_CLI_MAN_PAGE);
  for (std::size_t at = 0; (at = text.find("\\-", at)) != std::string::npos;) text.erase(at, 1);
  return text;
}

TEST(Manual, NamesTheSameOptionsAsTheHelp) {
  const std::string pattern = "(--[a-z][a-z-]*)";
  const auto in_help = matches(cli::usage_text(), pattern);
  EXPECT_EQ(matches(man_page(), pattern), in_help);
  EXPECT_EQ(in_help.size(), 13u) << "every option of the parser, --help and --version";
}

TEST(Manual, NamesTheSameEnvironmentVariablesAsTheHelp) {
  const std::string pattern = "\\b([A-Z][A-Z]*_[A-Z_]*[A-Z])\\b";
  EXPECT_EQ(matches(man_page(), pattern), matches(cli::usage_text(), pattern));
}

TEST(Manual, GivesTheSameExitStatusesAsTheHelp) {
  const std::string help = cli::usage_text();
  const auto in_help = matches(help.substr(help.find("Exit status:")), "\\n  ([0-9]+) ");
  EXPECT_EQ(in_help, (std::set<std::string>{"0", "1", "2", "3", "130"}));
  const std::string man = man_page();
  EXPECT_EQ(matches(man.substr(man.find(".SH EXIT STATUS")), "\\n\\.B ([0-9]+)\\n"), in_help);
}

TEST(Manual, NamesEveryOutcomeOfADevice) {
  const std::string man = man_page();
  for (int i = 0; i <= static_cast<int>(tavrin::Outcome::Failed); ++i) {
    const std::string name = tavrin::outcome_name(static_cast<tavrin::Outcome>(i));
    EXPECT_TRUE(std::regex_search(man, std::regex("\\b" + name + "\\b"))) << name;
  }
}

}  // namespace
}  // namespace cli_testing
