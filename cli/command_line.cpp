#include "cli/command_line.h"

#include <algorithm>
#include <map>
#include <set>

#include "cli/input_error.h"

namespace cli {
namespace {

struct VerbRules {
  Verb verb;
  std::set<std::string> options;  // the options this verb takes
  const char* operands;           // what its operands are; nullptr: it takes none
};

// Every option, and whether it takes a value. The verbs' rules below say
// which verb takes which.
const std::map<std::string, bool>& options() {
  static const std::map<std::string, bool> table = {
      {"--family", true},  {"--address", true},  {"--inventory", true}, {"--device", true},
      {"--jobs", true},    {"--dir", true},      {"--json", false},     {"--password-file", true},
      {"--locked", false}, {"--offline", false}, {"--pick", true},
  };
  return table;
}

const std::map<std::string, VerbRules>& verbs() {
  static const std::map<std::string, VerbRules> table = {
      {"devices",
       {Verb::Devices, {"--family", "--address", "--inventory", "--jobs", "--json", "--password-file"}, nullptr}},
      {"provision",
       {Verb::Provision,
        {"--family", "--address", "--inventory", "--device", "--jobs", "--dir", "--json", "--password-file", "--locked",
         "--offline", "--pick"},
        nullptr}},
      {"plan",
       {Verb::Plan,
        {"--family", "--address", "--inventory", "--device", "--jobs", "--dir", "--json", "--password-file", "--locked",
         "--offline", "--pick"},
        nullptr}},
      {"install", {Verb::Install, {"--family", "--address", "--inventory", "--jobs", "--json"}, "ARCHIVE"}},
      {"fetch", {Verb::Fetch, {"--dir", "--json", "--locked", "--pick"}, "NAME"}},
  };
  return table;
}

// "NAME=IODDID": the product name may hold '=' itself, the id may not.
void add_pick(std::map<std::string, std::string>& picks, const std::string& value) {
  const std::size_t equals = value.rfind('=');
  if (equals == std::string::npos || equals == 0 || equals + 1 == value.size()) {
    throw InputError("--pick: \"" + value + "\" is not NAME=IODDID");
  }
  const std::string name = value.substr(0, equals);
  if (!picks.emplace(name, value.substr(equals + 1)).second) {
    throw InputError("--pick: \"" + name + "\" is picked twice");
  }
}

int parse_jobs(const std::string& text) {
  const bool digits = !text.empty() && text.size() <= 3 &&
                      std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
  const int value = digits ? std::stoi(text) : 0;
  if (value < 1 || value > kMaxJobs) {
    throw InputError("--jobs: \"" + text + "\" is not a number from 1 to " + std::to_string(kMaxJobs));
  }
  return value;
}

void set_once(std::string& field, const std::string& option, const std::string& value) {
  if (!field.empty()) throw InputError(option + " is given twice");
  if (value.empty()) throw InputError(option + " needs a value");
  field = value;
}

}  // namespace

ParsedCommandLine parse_command_line(const std::vector<std::string>& args) {
  ParsedCommandLine parsed;
  for (const auto& arg : args) {
    if (arg == "--") break;
    if (arg == "--help" || arg == "-h") return {Request::Help, {}};
    if (arg == "--version") return {Request::Version, {}};
  }
  if (args.empty()) throw InputError("no verb given (devices, provision, plan, install or fetch; see --help)");
  const auto verb = verbs().find(args[0]);
  if (verb == verbs().end()) {
    throw InputError("unknown verb \"" + args[0] + "\" (devices, provision, plan, install or fetch; see --help)");
  }
  const VerbRules& rules = verb->second;
  CommandLine& c = parsed.command;
  c.verb = rules.verb;

  bool options_ended = false;
  bool jobs_given = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (options_ended || arg.empty() || arg[0] != '-' || arg == "-") {
      if (rules.operands == nullptr) {
        const std::string hint = rules.verb == Verb::Provision ? " (name devices with --device NAME)" : "";
        throw InputError(args[0] + " takes no argument \"" + arg + "\"" + hint);
      }
      if (arg.empty()) throw InputError(std::string("an empty ") + rules.operands + " is given");
      c.operands.push_back(arg);
      continue;
    }
    if (arg == "--") {
      options_ended = true;
      continue;
    }
    const std::size_t equals = arg.find('=');
    const std::string option = arg.substr(0, equals);
    if (rules.options.count(option) == 0) {
      const bool known = options().count(option) != 0;
      throw InputError(known ? args[0] + " does not take " + option : "unknown option " + option);
    }
    std::string value;
    if (options().at(option)) {
      if (equals != std::string::npos) {
        value = arg.substr(equals + 1);
      } else if (i + 1 < args.size()) {
        value = args[++i];
      } else {
        throw InputError(option + " needs a value");
      }
    } else if (equals != std::string::npos) {
      throw InputError(option + " takes no value");
    }

    if (option == "--family") {
      set_once(c.family, option, value);
    } else if (option == "--address") {
      set_once(c.address, option, value);
    } else if (option == "--inventory") {
      set_once(c.inventory, option, value);
    } else if (option == "--device") {
      if (value.empty()) throw InputError("--device needs a product name");
      c.devices.push_back(value);
    } else if (option == "--jobs") {
      if (jobs_given) throw InputError("--jobs is given twice");
      jobs_given = true;
      c.jobs = parse_jobs(value);
    } else if (option == "--dir") {
      set_once(c.dir, option, value);
    } else if (option == "--json") {
      c.json = true;
    } else if (option == "--password-file") {
      set_once(c.password_file, option, value);
    } else if (option == "--locked") {
      c.locked = true;
    } else if (option == "--offline") {
      c.offline = true;
    } else if (option == "--pick") {
      add_pick(c.picks, value);
    }
  }
  // A pick chooses among the finder's hits; a locked run takes none of them.
  if (c.locked && !c.picks.empty()) throw InputError("--pick cannot be used with --locked");

  if (rules.verb != Verb::Fetch) {
    const bool single = !c.family.empty() || !c.address.empty();
    if (single && !c.inventory.empty()) {
      throw InputError("give either --inventory or --family and --address, not both");
    }
    if (!single && c.inventory.empty()) {
      throw InputError(args[0] + " needs --family and --address, or --inventory");
    }
    if (single && c.family.empty()) throw InputError("--address needs --family (orvel45 or orvel20)");
    if (single && c.address.empty()) throw InputError("--family needs --address");
  }
  if (rules.operands != nullptr && c.operands.empty()) {
    throw InputError(args[0] + " needs at least one " + rules.operands);
  }
  return parsed;
}

const char* usage_text() {
  return R"(Usage:
  tavrin-cli devices   (--family F --address A | --inventory FILE) [options]
  tavrin-cli provision (--family F --address A | --inventory FILE) [--device NAME]... [options]
  tavrin-cli plan      (--family F --address A | --inventory FILE) [--device NAME]... [options]
  tavrin-cli install   (--family F --address A | --inventory FILE) [options] ARCHIVE...
  tavrin-cli fetch     [--dir D] [--locked] [--pick NAME=IODDID]... [--json] NAME...
  tavrin-cli --help | --version

Installs IODD files on ORVEL IO-Link masters, as the Tavrin window does.

Verbs:
  devices    list the product names of the operational devices, one per line on
             standard output (status lines go to standard error)
  provision  for each device named with --device, or every listed device when
             none is named: look up its IODD, download it and install it
  plan       say what provision would install on each device and where it
             comes from (the lock, the directory or the finder's hit), without
             downloading, installing or writing anything
  install    install IODD archives from disk (the lock is neither read nor
             written)
  fetch      look up and download archives only, for a site without internet

Options:
  --family F           orvel45 (ORVEL4/5) or orvel20 (ORVEL20)
  --address A          the master's IPv4 address
  --inventory FILE     many masters, one per line: FAMILY ADDRESS [LABEL];
                       '#' starts a comment; '-' reads standard input
  --device NAME        provision only this product name (repeatable)
  --jobs N             masters handled at once, 1 to 64 (default 4); each
                       master's devices go one after another
  --dir D              where downloaded archives are stored (default: the
                       working directory; created when missing)
  --json               one JSON object per event on standard output instead
                       of the status lines
  --password-file F    the ORVEL4/5 admin password for device listing, on the
                       first line of F; F must not be readable by others
  --locked             only IODDs pinned in D/tavrin.lock: a pinned archive whose
                       SHA-256 matches is used as it is, one missing or changed
                       is downloaded again by its pinned ids and used only when
                       it matches; an unpinned product fails
  --offline            never contact the finder: archives come from D only,
                       checked against tavrin.lock when there is one (else by
                       their default name); with --locked nothing is written
                       into D
  --pick NAME=IODDID   take the finder's hit with this ioddId for product NAME
                       (repeatable; not with --locked); the default is the
                       first hit for the product
  -h, --help           this text
  --version            the program's version

Every archive is downloaded once per run, however many masters need it.
fetch and provision record every archive they store or install in
D/tavrin.lock (product name, file, SHA-256, size, vendorId, ioddId, time,
version); a lock file that cannot be read or is malformed stops the run with
exit status 2 and is never overwritten.
Output: the status lines, coloured on a terminal (NO_COLOR turns colour off),
prefixed by the master's label when several masters run; a progress line on
standard error and a summary table at the end when on a terminal. With --json
every event is one object: time, master, address, device, step (log, listed,
device, master, plan), outcome, kind, message; plan events also carry
source, ioddId, vendorId, file and hits where known.

Environment:
  TAVRIN_ADMIN_PASSWORD        the ORVEL4/5 admin password for device listing
                               (--password-file takes precedence)
  TAVRIN_DEFAULT_PASSWORD      the masters' default admin password: ORVEL20
                               device listing and uploads (default "marbles")
  TAVRIN_IODD_FINDER_BASE_URL  the IODD finder service
                               (default https://ioddfinder.io-link.com)
  CURL_CA_BUNDLE, SSL_CERT_FILE  a PEM file of CA certificates to trust
  http_proxy, https_proxy, no_proxy  proxies
  NO_COLOR                     any non-empty value turns colour off

Exit status:
  0    every device done (installed, already installed, listed or fetched)
  1    some device failed, or standard output could not be written
  2    usage or input error (unknown family, malformed address, unreadable
       inventory, archive or password file); nothing was sent
  3    a master could not be reached or refused the password (takes
       precedence over 1)
  130  interrupted (Ctrl-C); 143 on SIGTERM
)";
}

}  // namespace cli
