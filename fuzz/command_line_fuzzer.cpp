// The command line, its arguments separated by NUL bytes in the input.
// Promises checked: a refusal is an InputError with a message; an accepted
// command line has --jobs in 1..64, holds only what its verb takes (the
// verbs' option sets written out here once more, as the usage gives them),
// names its masters one way only (import: has --dir, and --product only for
// a single file), and reads back to the same command when
// written out again in one canonical spelling.

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "cli/input_error.h"
#include "fuzz/fuzz_support.h"

namespace {

// Splits at each NUL and keeps empty pieces: "a", NUL, "b" gives two arguments, and a trailing NUL
// adds an empty one after it. The parser therefore also meets blank arguments.
std::vector<std::string> arguments_of(const std::string& text) {
  std::vector<std::string> args;
  // The loop below pushes at least one piece, so without this test empty input would become one
  // empty argument instead of none.
  if (text.empty()) return args;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find('\0', start);
    // For the last piece end is npos, so the count is huge and substr cuts it at the end of the
    // text. A start equal to the length is still valid and gives "".
    args.push_back(text.substr(start, end - start));
    if (end == std::string::npos) return args;
    start = end + 1;
  }
}

// What the usage says each verb takes.
const std::map<cli::Verb, std::set<std::string>>& usage() {
  // Built on the first call and kept for the whole process, so the returned reference stays good
  // from one input to the next.
  static const std::map<cli::Verb, std::set<std::string>> sets = {
      {cli::Verb::Devices, {"--family", "--address", "--inventory", "--jobs", "--json", "--password-file"}},
      {cli::Verb::Provision,
       {"--family", "--address", "--inventory", "--device", "--jobs", "--dir", "--json", "--password-file", "--locked",
        "--offline", "--pick"}},
      {cli::Verb::Plan,
       {"--family", "--address", "--inventory", "--device", "--jobs", "--dir", "--json", "--password-file", "--locked",
        "--offline", "--pick"}},
      {cli::Verb::Install, {"--family", "--address", "--inventory", "--jobs", "--json"}},
      {cli::Verb::Fetch, {"--dir", "--json", "--locked", "--pick"}},
      {cli::Verb::Inspect, {"--json"}},
      {cli::Verb::Import, {"--dir", "--json", "--product"}},
  };
  return sets;
}

// The options a command holds, by what is set in it.
std::set<std::string> options_held(const cli::CommandLine& c) {
  std::set<std::string> held;
  if (!c.family.empty()) held.insert("--family");
  if (!c.address.empty()) held.insert("--address");
  if (!c.inventory.empty()) held.insert("--inventory");
  if (!c.devices.empty()) held.insert("--device");
  // A --jobs given with the default value can't be told from one left out, so it counts as not
  // held; canonical() leaves it out by the same test.
  if (c.jobs != cli::kDefaultJobs) held.insert("--jobs");
  if (!c.dir.empty()) held.insert("--dir");
  if (c.json) held.insert("--json");
  if (!c.password_file.empty()) held.insert("--password-file");
  if (c.locked) held.insert("--locked");
  if (c.offline) held.insert("--offline");
  if (!c.picks.empty()) held.insert("--pick");
  if (!c.products.empty()) held.insert("--product");
  return held;
}

const char* verb_name(cli::Verb verb) {
  for (const cli::VerbRow& row : cli::verb_table()) {
    if (row.verb == verb) return row.name;
  }
  fuzz::broken("a verb without a name");
}

// The command written out again: every value as --name=value, the operands
// after "--".
std::vector<std::string> canonical(const cli::CommandLine& c) {
  std::vector<std::string> args = {verb_name(c.verb)};
  const auto text = [&](const char* name, const std::string& value) {
    if (!value.empty()) args.push_back(std::string(name) + "=" + value);
  };
  text("--family", c.family);
  text("--address", c.address);
  text("--inventory", c.inventory);
  for (const auto& device : c.devices) args.push_back("--device=" + device);
  if (c.jobs != cli::kDefaultJobs) args.push_back("--jobs=" + std::to_string(c.jobs));
  text("--dir", c.dir);
  if (c.json) args.push_back("--json");
  text("--password-file", c.password_file);
  if (c.locked) args.push_back("--locked");
  if (c.offline) args.push_back("--offline");
  // A pick of PX with id 1000 is written as "--pick=PX=1000".
  for (const auto& [name, id] : c.picks) args.push_back("--pick=" + name + "=" + id);
  for (const auto& product : c.products) args.push_back("--product=" + product);
  // Written even when there are no operands. An operand that begins with dashes, such as "--json",
  // would otherwise read as an option.
  args.push_back("--");
  args.insert(args.end(), c.operands.begin(), c.operands.end());
  return args;
}

// A field added to CommandLine has to be added here, in options_held() and in canonical(), or the
// read-back check can't notice its loss.
bool same(const cli::CommandLine& a, const cli::CommandLine& b) {
  return a.verb == b.verb && a.family == b.family && a.address == b.address && a.inventory == b.inventory &&
         a.devices == b.devices && a.operands == b.operands && a.jobs == b.jobs && a.dir == b.dir && a.json == b.json &&
         a.password_file == b.password_file && a.locked == b.locked && a.offline == b.offline && a.picks == b.picks &&
         a.products == b.products;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::string> args = arguments_of(fuzz::text_of(data, size));
  cli::ParsedCommandLine parsed;
  try {
    // Only InputError counts as a refusal. Another exception type leaves this function uncaught,
    // and the fuzzer reports it as a crash.
    parsed = cli::parse_command_line(args);
  } catch (const cli::InputError& refused) {
    fuzz::require(refused.what()[0] != '\0', "a refusal without a message");
    return 0;
  }
  if (parsed.request != cli::Request::Run) return 0;
  // Refers into parsed, which is why the second parse below goes into its own variable: c must
  // still hold the first result when the two are compared.
  const cli::CommandLine& c = parsed.command;

  fuzz::require(c.jobs >= 1 && c.jobs <= cli::kMaxJobs, "accepted --jobs " + std::to_string(c.jobs));
  for (const std::string& option : options_held(c)) {
    // at() throws for a verb that has no row in usage(), so a new verb that holds options needs
    // one there.
    fuzz::require(usage().at(c.verb).count(option) != 0,
                  std::string(verb_name(c.verb)) + " accepted " + option + ", which the usage does not give it");
  }
  // Some verbs take both options, so the check of single options above can't see this pair.
  fuzz::require(!(c.locked && !c.picks.empty()), "accepted --pick with --locked");
  if (c.verb == cli::Verb::Import) {
    fuzz::require(!c.dir.empty(), "import accepted without --dir");
    fuzz::require(c.products.empty() || c.operands.size() == 1, "accepted --product with several files");
  }
  if (c.verb != cli::Verb::Fetch && c.verb != cli::Verb::Inspect && c.verb != cli::Verb::Import) {
    const bool single = !c.family.empty() && !c.address.empty();
    // Comparing two bools with != demands exactly one of them. Family, address and inventory
    // together give true != true and fail; none of them gives false != false and fails too.
    fuzz::require(single != !c.inventory.empty(), "masters named by neither or both of the usage's ways");
    // Catches what the line above lets through: --inventory with only --family leaves single false
    // and passes there.
    fuzz::require(single || (c.family.empty() && c.address.empty()), "half of --family and --address");
  }
  const bool takes_operands = c.verb == cli::Verb::Install || c.verb == cli::Verb::Fetch ||
                              c.verb == cli::Verb::Inspect || c.verb == cli::Verb::Import;
  // The same either-or: devices without operands gives false != true and passes, install without
  // operands gives true != true and fails.
  fuzz::require(takes_operands != c.operands.empty(), "operands where the usage takes none, or none where it needs");
  for (const auto& operand : c.operands) fuzz::require(!operand.empty(), "accepted an empty operand");
  // options_held() only asks whether the list has entries, so a blank entry among them has to be
  // looked for here.
  for (const auto& device : c.devices) fuzz::require(!device.empty(), "accepted an empty --device");

  cli::ParsedCommandLine again;
  try {
    // Unlike in the first parse, a refusal here is a failure, because the same command has already
    // been accepted.
    again = cli::parse_command_line(canonical(c));
  } catch (const cli::InputError& refused) {
    fuzz::broken(std::string("the accepted command, written out again, is refused: ") + refused.what());
  }
  fuzz::require(again.request == cli::Request::Run && same(again.command, c),
                "the accepted command, written out again, reads as another command");
  return 0;
}
