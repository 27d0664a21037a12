#pragma once

// What the user asked for, as typed. Checking the values against the world
// (addresses, files, the password file) is the run's business.

#include <map>
#include <string>
#include <vector>

namespace cli {

enum class Verb { Devices, Provision, Install, Fetch, Plan };

inline constexpr int kDefaultJobs = 4;
inline constexpr int kMaxJobs = 64;

struct CommandLine {
  Verb verb = Verb::Devices;
  std::string family;                        // --family
  std::string address;                       // --address
  std::string inventory;                     // --inventory (a path, or "-")
  std::vector<std::string> devices;          // provision --device, in the order given
  std::vector<std::string> operands;         // install: archives; fetch: product names
  int jobs = kDefaultJobs;                   // --jobs
  std::string dir;                           // --dir; empty: the working directory
  bool json = false;                         // --json
  std::string password_file;                 // --password-file
  bool locked = false;                       // --locked: only archives pinned in tavrin.lock
  bool offline = false;                      // --offline: never contact the finder
  std::map<std::string, std::string> picks;  // --pick NAME=IODDID, by product name
};

enum class Request { Run, Help, Version };

struct ParsedCommandLine {
  Request request = Request::Run;
  CommandLine command;
};

// Parses the arguments after the program name. Throws InputError with a
// message that names the offending argument.
ParsedCommandLine parse_command_line(const std::vector<std::string>& args);

// The --help text; the man page tavrin-cli(1) says the same.
const char* usage_text();

}  // namespace cli
