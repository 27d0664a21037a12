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
  EXPECT_EQ(in_help.size(), cli::option_table().size()) << "every option of the parser, --help and --version";
}

// The man page's option list, each entry's heading as it reads when set:
// ".BI --pick " NAME" = IODDID" is "--pick NAME=IODDID" (the alternating-font
// macros join their arguments without a blank).
std::vector<std::string> man_option_headings() {
  const std::string man = man_page();
  const std::size_t start = man.find(".SH OPTIONS\n");
  const std::string section = man.substr(start, man.find("\n.SH ", start + 1) - start);
  std::vector<std::string> headings;
  const std::regex entry(R"(\n\.TP\n\.(?:B|BI|BR) ([^\n]*))");
  for (auto it = std::sregex_iterator(section.begin(), section.end(), entry); it != std::sregex_iterator(); ++it) {
    std::string heading;
    const std::string arguments = (*it)[1].str();
    const std::regex argument(R"re("([^"]*)"|(\S+))re");
    for (auto a = std::sregex_iterator(arguments.begin(), arguments.end(), argument); a != std::sregex_iterator();
         ++a) {
      heading += (*a)[1].matched ? (*a)[1].str() : (*a)[2].str();
    }
    headings.push_back(heading);
  }
  return headings;
}

TEST(Manual, ListsTheOptionsOfTheOptionTableInItsOrder) {
  std::vector<std::string> in_table;
  for (const cli::OptionRow& option : cli::option_table()) in_table.push_back(cli::option_heading(option));
  EXPECT_EQ(man_option_headings(), in_table);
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
