#pragma once

// What the user asked for, as typed. Checking the values against the world
// (addresses, files, the password file) is the run's business.
//
// Every verb and every option is described once, in verb_table() and
// option_table(): the parser reads them, --help is laid out from them, and
// a test holds the man page to them.

#include <map>
#include <string>
#include <variant>
#include <vector>

namespace cli {

enum class Verb { Devices, Provision, Install, Fetch, Plan, Inspect, Import };

inline constexpr int kDefaultJobs = 4;
inline constexpr int kMaxJobs = 64;

struct CommandLine {
  Verb verb = Verb::Devices;
  std::string family;                        // --family
  std::string address;                       // --address
  std::string inventory;                     // --inventory (a path, or "-")
  std::vector<std::string> devices;          // provision --device, in the order given
  std::vector<std::string> operands;         // install, inspect, import: archives; fetch: product names
  int jobs = kDefaultJobs;                   // --jobs
  std::string dir;                           // --dir; empty: the working directory
  bool json = false;                         // --json
  std::string password_file;                 // --password-file
  bool locked = false;                       // --locked: only archives pinned in tavrin.lock
  bool offline = false;                      // --offline: never contact the finder
  std::map<std::string, std::string> picks;  // --pick NAME=IODDID, by product name
  std::vector<std::string> products;         // import --product, in the order given, without repeats
};

enum class Request { Run, Help, Version };

struct VerbRow {
  const char* name;
  Verb verb;
  const char* synopsis;  // what follows the verb on its usage line
  const char* operands;  // what its operands are called; nullptr: it takes none
  bool needs_master;     // --family and --address, or --inventory
  const char* help;      // one paragraph; --help wraps it
};

// Where an option's value goes: a text given once (empty refused), a flag,
// or a function that checks and stores the value (InputError when it is
// not one). Nothing for --help and --version, which ask for a text instead.
using OptionStore = std::variant<std::monostate, std::string CommandLine::*, bool CommandLine::*,
                                 void (*)(CommandLine&, const std::string&)>;

struct OptionRow {
  const char* name;         // "--family"
  const char* short_name;   // "-h"; nullptr: none
  const char* value;        // what the help calls its value; nullptr: it takes none
  bool repeatable;          // a value option given twice is refused unless this is set
  std::vector<Verb> verbs;  // the verbs that take it; none for --help and --version
  Request request;          // Help or Version: asks for that text, whatever else is given
  const char* help;         // one paragraph; --help wraps it
  OptionStore store;
};

// In the order --help and the man page give them.
const std::vector<VerbRow>& verb_table();
const std::vector<OptionRow>& option_table();

// The option's name and value as the help and the man page head its entry:
// "--family F", "--json", "-h, --help".
std::string option_heading(const OptionRow& option);

struct ParsedCommandLine {
  Request request = Request::Run;
  CommandLine command;
};

// Parses the arguments after the program name. Throws InputError with a
// message that names the offending argument.
ParsedCommandLine parse_command_line(const std::vector<std::string>& args);

// The --help text; the man page tavrin-cli(1) says the same.
std::string usage_text();

}  // namespace cli
