// Input the program must refuse before anything is sent: command lines,
// inventories, password files and archives. Exit status 2, a message that
// names the problem, and not one request at a master or the finder.

#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>

#include "cli/cli_world.h"
#include "cli/command_line.h"
#include "cli/input_error.h"
#include "cli/inventory.h"
#include "jobs/discovery.h"
#include "support/temp_dir.h"

namespace cli_testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// One rejected command line. The name becomes part of the test's name, so it may hold only letters
// and digits, and the message need only be a part of the real one. PrintTo makes a failure show
// the name instead of the raw bytes of the struct.
struct Refusal {
  const char* name;
  std::vector<std::string> args;
  const char* message;
  friend void PrintTo(const Refusal& r, std::ostream* os) { *os << r.name; }
};

// Derives from the plain parameter fixture, not from CliWorld: only the parser is called, so no
// simulated master or program is needed.
class CommandLineRefusal : public ::testing::TestWithParam<Refusal> {};

TEST_P(CommandLineRefusal, NamesTheProblem) {
  try {
    cli::parse_command_line(GetParam().args);
    // Reached only when the parser did not throw. It records a failure and returns, so the handler
    // below cannot take it for a refusal. An exception of another type passes the handler and
    // fails the test as well.
    FAIL() << "accepted";
  } catch (const cli::InputError& e) {
    EXPECT_THAT(e.what(), HasSubstr(GetParam().message));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cli, CommandLineRefusal,
    ::testing::Values(
        Refusal{"NoVerb", {}, "no verb given"}, Refusal{"UnknownVerb", {"upload"}, "unknown verb \"upload\""},
        Refusal{"NoMaster", {"devices"}, "devices needs --family and --address, or --inventory"},
        Refusal{"FamilyWithoutAddress", {"devices", "--family", "orvel45"}, "--family needs --address"},
        Refusal{
            "BothWays", {"provision", "--inventory", "-", "--family", "orvel45", "--address", "1.2.3.4"}, "not both"},
        Refusal{
            "OptionOfAnotherVerb", {"devices", "--device", "X", "--inventory", "-"}, "devices does not take --device"},
        Refusal{"UnknownOption", {"devices", "--inventory", "-", "--colour"}, "unknown option --colour"},
        Refusal{"MissingValue", {"devices", "--inventory"}, "--inventory needs a value"},
        Refusal{
            "ZeroJobs", {"provision", "--inventory", "-", "--jobs", "0"}, "--jobs: \"0\" is not a number from 1 to 64"},
        Refusal{"TooManyJobs", {"provision", "--inventory", "-", "--jobs=65"}, "from 1 to 64"},
        Refusal{"WordForJobs", {"provision", "--inventory", "-", "--jobs", "four"}, "\"four\""},
        Refusal{"TwiceGiven", {"devices", "--inventory", "a", "--inventory", "b"}, "--inventory is given twice"},
        Refusal{"StrayOperand", {"provision", "--inventory", "-", "PX-310"}, "name devices with --device NAME"},
        Refusal{"InstallWithoutArchive", {"install", "--inventory", "-"}, "install needs at least one ARCHIVE"},
        Refusal{"FetchWithoutName", {"fetch", "--dir", "d"}, "fetch needs at least one NAME"},
        Refusal{"JsonWithValue", {"fetch", "--json=yes", "X"}, "--json takes no value"}),
    [](const auto& info) { return info.param.name; });

TEST(CommandLine, ReadsEveryOptionInBothSpellings) {
  const auto parsed = cli::parse_command_line({"provision", "--inventory=-", "--jobs", "16", "--device", "A",
                                               "--device=B C", "--dir", "d", "--json", "--password-file=p"});
  ASSERT_EQ(parsed.request, cli::Request::Run);
  const cli::CommandLine& c = parsed.command;
  EXPECT_EQ(c.verb, cli::Verb::Provision);
  EXPECT_EQ(c.inventory, "-");
  EXPECT_EQ(c.jobs, 16);
  EXPECT_EQ(c.devices, (std::vector<std::string>{"A", "B C"}));
  EXPECT_EQ(c.dir, "d");
  EXPECT_TRUE(c.json);
  EXPECT_EQ(c.password_file, "p");

  const auto fetch = cli::parse_command_line({"fetch", "--", "--odd name", "X"});
  EXPECT_EQ(fetch.command.operands, (std::vector<std::string>{"--odd name", "X"}));
  EXPECT_EQ(cli::parse_command_line({"devices", "--help"}).request, cli::Request::Help);
  EXPECT_EQ(cli::parse_command_line({"--version"}).request, cli::Request::Version);
}

// Which verb takes which option: the option table's promise, written out
// once more here so that an entry of the table cannot drift unnoticed.
TEST(CommandLine, EachVerbTakesItsOwnOptionsAndRefusesTheOthers) {
  const std::vector<std::string> all = {"--family", "--address", "--inventory", "--device",
                                        "--jobs",   "--dir",     "--json",      "--password-file",
                                        "--locked", "--offline", "--pick",      "--product"};
  const std::map<std::string, std::set<std::string>> taken = {
      {"devices", {"--family", "--address", "--inventory", "--jobs", "--json", "--password-file"}},
      {"provision",
       {"--family", "--address", "--inventory", "--device", "--jobs", "--dir", "--json", "--password-file", "--locked",
        "--offline", "--pick"}},
      {"plan",
       {"--family", "--address", "--inventory", "--device", "--jobs", "--dir", "--json", "--password-file", "--locked",
        "--offline", "--pick"}},
      {"install", {"--family", "--address", "--inventory", "--jobs", "--json"}},
      {"fetch", {"--dir", "--json", "--locked", "--pick"}},
      {"inspect", {"--json"}},
      {"import", {"--dir", "--json", "--product"}},
  };
  for (const auto& [verb, options] : taken) {
    for (const std::string& option : all) {
      // Only the refusal of the option itself counts: the rest of this
      // command line may well be refused for other reasons.
      std::string refusal;
      try {
        cli::parse_command_line({verb, option + "=x=1"});
      } catch (const cli::InputError& e) {
        refusal = e.what();
      }
      const bool refused = refusal.find(verb + " does not take " + option) != std::string::npos;
      EXPECT_EQ(refused, options.count(option) == 0) << verb << " " << option << ": " << refusal;
    }
  }
}

// One inventory text with the message expected for it. The text is a string_view because two of
// the cases contain NUL bytes, where a plain C string would end too early.
struct InventoryCase {
  const char* name;
  std::string_view text;
  const char* problem;  // nullptr: accepted
  friend void PrintTo(const InventoryCase& c, std::ostream* os) { *os << c.name; }
};

class InventoryLines : public ::testing::TestWithParam<InventoryCase> {};

TEST_P(InventoryLines, AreCheckedWithTheirLineNumber) {
  // An accepted text has no message to compare, so it only has to be read without an exception.
  if (GetParam().problem == nullptr) {
    EXPECT_NO_THROW(cli::parse_inventory(GetParam().text, "plant.txt"));
    return;
  }
  try {
    cli::parse_inventory(GetParam().text, "plant.txt");
    FAIL() << "accepted";
  } catch (const cli::InputError& e) {
    EXPECT_THAT(e.what(), HasSubstr(GetParam().problem));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cli, InventoryLines,
    ::testing::Values(
        InventoryCase{"CommentsBlankLinesAndCrLf", "# plant\r\n\r\n  orvel45 10.0.0.1 press # A\r\n", nullptr},
        InventoryCase{"UnknownFamily", "orvel45 10.0.0.1\norvel99 10.0.0.2\n",
                      "plant.txt line 2: unknown family \"orvel99\""},
        InventoryCase{"LeadingZero", "# x\n\norvel20 192.168.01.10 press\n",
                      "plant.txt line 3: \"192.168.01.10\" is not an IPv4 address"},
        InventoryCase{"HostName", "orvel20 master-7.plant\n", "line 1: \"master-7.plant\" is not an IPv4 address"},
        InventoryCase{"PortSuffix", "orvel20 10.0.0.1:80\n", "line 1: \"10.0.0.1:80\""},
        InventoryCase{"MissingAddress", "orvel45 10.0.0.1\norvel20   # later\n",
                      "line 2: the master's address is missing"},
        InventoryCase{"SameMasterTwice", "orvel45 10.0.0.1 a\norvel20 10.0.0.2\norvel45 10.0.0.1 b\n",
                      "line 3: 10.0.0.1 is already listed on line 1"},
        InventoryCase{"NulByte", std::string_view("orvel45 10.0.0.1 a\0b\n", 21), "line 1: holds a NUL character"},
        InventoryCase{"NoMasters", "# only\n\n# comments\n", "plant.txt: lists no masters"},
        InventoryCase{"LineNumbersWithCrOnlyLineEnds", "# plant\rorvel45 10.0.0.1\r\rorvel99 10.0.0.2\r",
                      "plant.txt line 4: unknown family \"orvel99\""},
        InventoryCase{"LineNumbersWithMixedLineEnds", "orvel45 10.0.0.1\r\n\rorvel20 10.0.0.2\norvel20 x\r",
                      "plant.txt line 4: \"x\" is not an IPv4 address"},
        InventoryCase{"ByteOrderMarkOnlyAtTheStart", "\xEF\xBB\xBForvel45 10.0.0.1\n\xEF\xBB\xBForvel20 10.0.0.2\n",
                      "plant.txt line 2: unknown family \"\xEF\xBB\xBForvel20\""},
        InventoryCase{"Utf16", std::string_view("\xFF\xFEo\0r\0v\0", 8), "plant.txt is UTF-16 text; save it as UTF-8"}),
    [](const auto& info) { return info.param.name; });

// Every way an editor ends lines, with or without a byte-order mark, reads
// as the same two masters.
struct LineEnds {
  const char* name;
  std::string_view text;
  friend void PrintTo(const LineEnds& c, std::ostream* os) { *os << c.name; }
};

class InventoryLineEnds : public ::testing::TestWithParam<LineEnds> {};

TEST_P(InventoryLineEnds, ReadAsTheSameMasters) {
  const auto masters = cli::parse_inventory(GetParam().text, "plant.txt");
  ASSERT_EQ(masters.size(), 2u);
  EXPECT_EQ(masters[0].family, jobs::Family::Orvel45);
  EXPECT_EQ(masters[0].address, "10.0.0.1");
  EXPECT_EQ(masters[0].label, "press line");
  EXPECT_EQ(masters[0].line, 2);
  EXPECT_EQ(masters[1].family, jobs::Family::Orvel20);
  EXPECT_EQ(masters[1].label, "paint");
  EXPECT_EQ(masters[1].line, 3);
}

INSTANTIATE_TEST_SUITE_P(
    Cli, InventoryLineEnds,
    ::testing::Values(LineEnds{"Lf", "# plant\norvel45 10.0.0.1 press line\norvel20 10.0.0.2 paint\n"},
                      LineEnds{"CrLf", "# plant\r\norvel45 10.0.0.1 press line\r\norvel20 10.0.0.2 paint\r\n"},
                      LineEnds{"CrOnly", "# plant\rorvel45 10.0.0.1 press line\rorvel20 10.0.0.2 paint\r"},
                      LineEnds{"CrOnlyWithoutALastOne", "# plant\rorvel45 10.0.0.1 press line\rorvel20 10.0.0.2 paint"},
                      LineEnds{"ByteOrderMark",
                               "\xEF\xBB\xBF# plant\norvel45 10.0.0.1 press line\norvel20 10.0.0.2 paint\n"},
                      LineEnds{"ByteOrderMarkAndCrLf",
                               "\xEF\xBB\xBF# plant\r\norvel45 10.0.0.1 press line\r\norvel20 10.0.0.2 paint\r\n"}),
    [](const auto& info) { return info.param.name; });

TEST(Inventory, KeepsFamiliesLabelsAndLineNumbers) {
  const auto masters = cli::parse_inventory("\n# site B\norvel20\t10.0.0.2\t Paint  shop 2 \nORVEL45 10.0.0.1\n", "x");
  ASSERT_EQ(masters.size(), 2u);
  EXPECT_EQ(masters[0].family, jobs::Family::Orvel20);
  EXPECT_EQ(masters[0].address, "10.0.0.2");
  EXPECT_EQ(masters[0].label, "Paint  shop 2");
  EXPECT_EQ(masters[0].line, 3);
  EXPECT_EQ(masters[1].family, jobs::Family::Orvel45);
  EXPECT_EQ(masters[1].label, "10.0.0.1") << "no label: the address names it";
}

// An inventory is read whole, so it is capped: one byte past the cap is
// refused, and a file just at it is read.
TEST(Inventory, IsReadUpToItsSizeCap) {
  const testing_support::TempDir dir;
  const std::string master = "orvel45 10.0.0.1\n";
  std::string text = master + std::string(cli::kMaxInventoryBytes - master.size() - 1, '#') + "\n";
  testing_support::write_file(dir / "at-the-cap.txt", text);
  EXPECT_EQ(cli::read_inventory((dir / "at-the-cap.txt").string()).size(), 1u);
  testing_support::write_file(dir / "past-the-cap.txt", text + "#");
  try {
    cli::read_inventory((dir / "past-the-cap.txt").string());
    FAIL() << "accepted";
  } catch (const cli::InputError& e) {
    EXPECT_THAT(e.what(), HasSubstr("past-the-cap.txt is larger than 4 MiB"));
  }
}

// The same refusals from the real program: status 2 and nothing sent.
class Refused : public CliWorld {
 protected:
  // Checks the whole refusal at once: status 2, the message on standard error, nothing on standard
  // output and no request at all. Since the expected count is zero, it can be called several times
  // in one test.
  void expect_refused(const CliResult& r, const std::string& message) {
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_THAT(r.err, HasSubstr(message));
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(requests_received(), 0u) << "nothing may be sent";
  }
};

// The fault is on the last line, after two masters that could be reached. Zero requests therefore
// show that the whole inventory is checked before the first master is contacted.
TEST_F(Refused, AMalformedInventoryLineStopsTheWholeRun) {
  CliOptions options = cli({"provision", "--inventory", "-"});
  // The first line is a real master: it must not be touched either.
  options.stdin_text = "orvel45 " + orvel45_address() + "\norvel20 " + orvel20_address() + "\norvel20 10.0.0.256\n";
  expect_refused(run_cli(options), "standard input line 3: \"10.0.0.256\" is not an IPv4 address");
}

// A missing file and a directory are both unreadable but for different reasons, and the message
// has to pass on the system's own cause for each.
TEST_F(Refused, UnreadableInventory) {
  expect_refused(run_cli(cli({"devices", "--inventory", "no such file"})),
                 "cannot read inventory no such file: No such file or directory");
  expect_refused(run_cli(cli({"devices", "--inventory", "."})), "cannot read inventory .: Is a directory");
}

// The second address is a working one with a dot added, so only the strictness of the address
// check can cause the refusal.
TEST_F(Refused, UnknownFamilyAndMalformedAddressOnTheCommandLine) {
  expect_refused(run_cli(cli({"devices", "--family", "orvel40", "--address", orvel45_address()})),
                 "--family: unknown family \"orvel40\" (use orvel45 or orvel20)");
  expect_refused(run_cli(cli({"provision", "--family", "orvel45", "--address", orvel45_address() + "."})),
                 "is not an IPv4 address");
}

// A --dir that cannot be a directory: the message names it and the cause.
struct DirCase {
  // `make` prepares the obstacle and `dir` is the argument exactly as typed. That argument may lie
  // below the obstacle, as "bundle/2024" does, and the message must then name the part that is at
  // fault.
  const char* name;
  std::function<void(const std::filesystem::path& work)> make;  // makes "bundle" in the work directory
  const char* dir;
  const char* message;
  friend void PrintTo(const DirCase& c, std::ostream* os) { *os << c.name; }
};

// Refused already brings in the test base class, so only the parameter interface is added;
// TestWithParam would bring that base in a second time.
class RefusedDir : public Refused, public ::testing::WithParamInterface<DirCase> {};

TEST_P(RefusedDir, NamesTheDirectoryAndTheCause) {
  GetParam().make(work());
  for (const char* verb : {"fetch", "provision"}) {
    std::vector<std::string> args = {verb, "--dir", GetParam().dir};
    if (std::string(verb) == "fetch") args.push_back(kOrvel45Devices[0]);
    if (std::string(verb) == "provision")
      args.insert(args.end(), {"--family", "orvel45", "--address", orvel45_address()});
    SCOPED_TRACE(verb);
    expect_refused(run_cli(cli(args)), GetParam().message);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cli, RefusedDir,
    ::testing::Values(
        DirCase{"DanglingLink",
                [](const auto& w) { std::filesystem::create_directory_symlink(w / "gone", w / "bundle"); }, "bundle",
                "--dir bundle: a symbolic link that leads nowhere"},
        DirCase{"DanglingLinkOnTheWay",
                [](const auto& w) { std::filesystem::create_directory_symlink(w / "gone", w / "bundle"); },
                "bundle/2024", "--dir bundle/2024: bundle is a symbolic link that leads nowhere"},
        DirCase{"LinkToItself",
                [](const auto& w) { std::filesystem::create_directory_symlink("bundle", w / "bundle"); }, "bundle",
                "--dir bundle: too many levels of symbolic links"},
        DirCase{"LinksInALoop",
                [](const auto& w) {
                  std::filesystem::create_directory_symlink("other", w / "bundle");
                  std::filesystem::create_directory_symlink("bundle", w / "other");
                },
                "bundle/2024", "--dir bundle/2024: too many levels of symbolic links"},
        DirCase{"AFile", [](const auto& w) { testing_support::write_file(w / "bundle", "x"); }, "bundle",
                "--dir bundle: not a directory"}),
    [](const auto& info) { return info.param.name; });

TEST_F(Refused, AMissingArchive) {
  testing_support::write_file(work() / "good.zip", "PK");
  expect_refused(
      run_cli(cli({"install", "--family", "orvel45", "--address", orvel45_address(), "good.zip", "gone.zip"})),
      "cannot read archive gone.zip: No such file or directory");
}

// Something that is there but no file is told apart from a file that cannot
// be read; a pipe without a writer must not hold the program.
TEST_F(Refused, AnArchiveThatIsNoRegularFile) {
  std::filesystem::create_directory(work() / "folder.zip");
  // ASSERT, since without the pipe the test would only meet a missing file. Opening a pipe to read
  // normally blocks until a writer appears, and none ever does here, so a program that simply
  // opened it would hang.
  ASSERT_EQ(::mkfifo((work() / "pipe.zip").c_str(), 0600), 0);
  for (const std::string archive : {"folder.zip", "pipe.zip"}) {
    expect_refused(run_cli(cli({"install", "--family", "orvel45", "--address", orvel45_address(), archive})),
                   "archive " + archive + " is not a regular file");
  }
}

// The ORVEL4/5 admin password: from a private file or the environment, never
// from one that others can read, and never shown.
class AdminPassword : public CliWorld {
 protected:
  // The base sets up first, then a world starts whose ORVEL4/5 master demands a password. Each
  // test in this group decides how, or whether, to supply it.
  void SetUp() override {
    CliWorld::SetUp();
    start_world([](nlohmann::json& config) { config["orvel45"]["password"] = "s3cret pass"; });
  }
  // The mode is set by chmod after writing, so it is exact whatever the process's umask is. The
  // name is the same each time, so a later call replaces the earlier file.
  std::string password_file(mode_t mode, const std::string& content) {
    const auto path = work() / "admin-password";
    testing_support::write_file(path, content);
    ::chmod(path.c_str(), mode);
    return path.string();
  }
  // Deliberately without a password, so the tests can add a file, a variable or neither to the
  // same command.
  CliOptions devices() const { return cli({"devices", "--family", "orvel45", "--address", orvel45_address()}); }
};

TEST_F(AdminPassword, AFileOthersCanReadIsRefused) {
  // The modes open the file to group and others, to the group alone and to others alone. Any one
  // of these is enough for a refusal.
  for (const mode_t mode : {0644, 0640, 0604}) {
    CliOptions options = devices();
    options.args.push_back("--password-file=" + password_file(mode, "s3cret pass\n"));
    const CliResult r = run_cli(options);
    EXPECT_EQ(r.exit_code, 2) << std::oct << mode;
    EXPECT_THAT(r.err, HasSubstr("can be read by other users"));
    EXPECT_THAT(r.err, HasSubstr("chmod 600"));
    // The file could be read by the program as well, so this makes sure that its content does not
    // slip into the complaint about it.
    EXPECT_THAT(r.err, Not(HasSubstr("s3cret")));
  }
  EXPECT_EQ(requests_received(), 0u);
}

TEST_F(AdminPassword, APrivateFileOrTheEnvironmentOpensTheListing) {
  CliOptions from_file = devices();
  // Only the first line is the password, and its CR LF is not part of it. Were the CR or the
  // second line kept, the master would refuse the login.
  from_file.args.push_back("--password-file=" + password_file(0600, "s3cret pass\r\nsecond line\n"));
  const CliResult file_run = run_cli(from_file);
  EXPECT_EQ(file_run.exit_code, 0) << file_run.err;
  EXPECT_EQ(lines_of(file_run.out), kOrvel45Devices);
  // The remark goes to standard error, while standard output holds the device names and nothing
  // else, so it can be piped onward.
  EXPECT_THAT(file_run.err, HasSubstr("Devices retrieved successfully with admin credentials."));

  CliOptions from_env = devices();
  from_env.env["TAVRIN_ADMIN_PASSWORD"] = "s3cret pass";
  from_env.args.push_back("--json");
  const CliResult env_run = run_cli(from_env);
  EXPECT_EQ(env_run.exit_code, 0) << env_run.err;
  // Both streams are searched together, as the JSON events and the messages for people are two
  // places where the password could show up.
  EXPECT_THAT(env_run.out + env_run.err, Not(HasSubstr("s3cret")));
}

// Status 3 rather than 2, because the command itself is in order and it is the master that
// refuses. The two messages differ so that a user can tell a missing password from a wrong one.
TEST_F(AdminPassword, NoPasswordOrAWrongOneIsARefusalExit3) {
  const CliResult none = run_cli(devices());
  EXPECT_EQ(none.exit_code, 3);
  EXPECT_THAT(none.err, HasSubstr("Unauthorized access. Please indicate if an admin password is applied"));

  CliOptions wrong = devices();
  wrong.env["TAVRIN_ADMIN_PASSWORD"] = "guess";
  const CliResult refused = run_cli(wrong);
  EXPECT_EQ(refused.exit_code, 3);
  EXPECT_THAT(refused.err, HasSubstr("Unauthorized access. Incorrect password for ORVEL4/5."));
}

}  // namespace
}  // namespace cli_testing
