/*
 * Turns the argument list into a checked CommandLine and lays out the help, both from the same two
 * tables of verbs and options. Parsing first looks for a request for help or the version, then
 * matches the verb, then walks the remaining arguments, where each option's row decides whether
 * the verb takes it, whether it needs a value and where that value is stored. Rules that span
 * several options are checked only after the walk, so the order of options does not matter. Bad
 * input leaves as an InputError, and no partly filled result is returned.
 */
#include "cli/command_line.h"

#include <algorithm>
#include <set>
#include <sstream>

#include "cli/input_error.h"

namespace cli {
namespace {

// "NAME=IODDID": the product name may hold '=' itself, the id may not.
void add_pick(CommandLine& c, const std::string& value) {
  // Searching from the right splits "a=b=123" into the name "a=b" and the id "123". An '=' at
  // either end would leave the name or the id empty, so it is refused.
  const std::size_t equals = value.rfind('=');
  if (equals == std::string::npos || equals == 0 || equals + 1 == value.size()) {
    throw InputError("--pick: \"" + value + "\" is not NAME=IODDID");
  }
  const std::string name = value.substr(0, equals);
  // emplace leaves an existing entry alone and reports false, so a second pick for a product is
  // refused even when it repeats the same id.
  if (!c.picks.emplace(name, value.substr(equals + 1)).second) {
    throw InputError("--pick: \"" + name + "\" is picked twice");
  }
}

void set_jobs(CommandLine& c, const std::string& text) {
  // The three-character limit keeps std::stoi from ever overflowing, and the digit test keeps it
  // from meeting a sign, a space or a letter.
  const bool digits = !text.empty() && text.size() <= 3 &&
                      std::all_of(text.begin(), text.end(), [](char ch) { return ch >= '0' && ch <= '9'; });
  // Whatever is not a short run of digits becomes 0, so the range check below refuses it with the
  // same message: "abc", "+5" and "0" all end there, while "064" is taken as 64.
  const int value = digits ? std::stoi(text) : 0;
  // The help text of --jobs spells out this range and the default as plain text, so a change to
  // kMaxJobs or kDefaultJobs has to be made there too.
  if (value < 1 || value > kMaxJobs) {
    throw InputError("--jobs: \"" + text + "\" is not a number from 1 to " + std::to_string(kMaxJobs));
  }
  c.jobs = value;
}

void add_device(CommandLine& c, const std::string& name) {
  if (name.empty()) throw InputError("--device needs a product name");
  c.devices.push_back(name);
}

// A repeated name is dropped silently and the first position kept: A, B, A is stored as A, B.
void add_product(CommandLine& c, const std::string& name) {
  if (name.empty()) throw InputError("--product needs a product name");
  if (std::find(c.products.begin(), c.products.end(), name) == c.products.end()) c.products.push_back(name);
}

constexpr Verb kDevices = Verb::Devices;
constexpr Verb kProvision = Verb::Provision;
constexpr Verb kPlan = Verb::Plan;
constexpr Verb kInstall = Verb::Install;
constexpr Verb kFetch = Verb::Fetch;
constexpr Verb kInspect = Verb::Inspect;
constexpr Verb kImport = Verb::Import;

// The verbs that work on masters.
const std::vector<Verb> kMasterVerbs = {kDevices, kProvision, kPlan, kInstall};

// Matches whole names only, so "--inv" does not find --inventory. The pointer leads into the
// static option table and stays valid for the whole run, which lets the parser use it as the
// option's identity.
const OptionRow* find_option(const std::string& name) {
  for (const OptionRow& option : option_table()) {
    // The null test has to come first: comparing a null short_name with a std::string is undefined
    // behaviour.
    if (option.name == name || (option.short_name != nullptr && option.short_name == name)) return &option;
  }
  return nullptr;
}

// A row with an empty verb list, such as --help, is taken by no verb.
bool takes(const OptionRow& option, Verb verb) {
  return std::find(option.verbs.begin(), option.verbs.end(), verb) != option.verbs.end();
}

// "devices, provision, plan, install or fetch"
std::string verb_names(const char* last_joiner) {
  std::string names;
  const auto& verbs = verb_table();
  for (std::size_t i = 0; i < verbs.size(); ++i) {
    // The separator goes before a name, never after it. The last name gets last_joiner instead of
    // a comma, as in "fetch, inspect or import".
    if (i > 0) names += i + 1 == verbs.size() ? last_joiner : ", ";
    names += verbs[i].name;
  }
  return names;
}

// The type held in the row's store selects the action. A row that holds nothing would store
// nothing, but the parser turns --help and --version away before this call.
void store(const OptionRow& option, CommandLine& c, const std::string& value) {
  if (const auto* text = std::get_if<std::string CommandLine::*>(&option.store)) {
    if (value.empty()) throw InputError(std::string(option.name) + " needs a value");
    // get_if returns a pointer to the member pointer, hence two dereferences: one reaches the
    // member pointer, the other the field of c it selects.
    c.** text = value;
  } else if (const auto* flag = std::get_if<bool CommandLine::*>(&option.store)) {
    c.** flag = true;
  } else if (const auto* function = std::get_if<void (*)(CommandLine&, const std::string&)>(&option.store)) {
    (*function)(c, value);
  }
}

// Appends `text` word-wrapped to lines of at most kHelpWidth characters, the
// first continuing `out`'s last line at `column`, the others indented to
// `indent`.
constexpr std::size_t kHelpWidth = 80;

// Words are split at whitespace, so line breaks and repeated spaces in the text disappear. The
// caller must already have written `column` characters on the current line, since the width is
// counted from that number.
void append_wrapped(std::string& out, std::size_t column, std::size_t indent, const std::string& text) {
  std::istringstream words(text);
  std::string word;
  bool line_empty = true;
  while (words >> word) {
    // The 1 is the space before the word: at column 70 a word of 9 characters ends exactly at 80
    // and stays, one of 10 wraps. A word too long for any line is written whole, because an empty
    // line never wraps.
    if (!line_empty && column + 1 + word.size() > kHelpWidth) {
      out += "\n" + std::string(indent, ' ');
      column = indent;
      line_empty = true;
    }
    if (!line_empty) {
      out += ' ';
      ++column;
    }
    out += word;
    column += word.size();
    line_empty = false;
  }
  out += '\n';
}

// "  {heading}" padded to the help's column, then the wrapped text.
void append_entry(std::string& out, const std::string& heading, std::size_t text_column, const std::string& text) {
  std::string line = "  " + heading;
  // At least one space must remain between heading and text. With the text at column 23, a heading
  // of up to 20 characters shares its line with the text; a longer one pushes the text to the next
  // line.
  line += line.size() + 1 <= text_column ? std::string(text_column - line.size(), ' ')
                                         : "\n" + std::string(text_column, ' ');
  out += line;
  append_wrapped(out, text_column, text_column, text);
}

}  // namespace

// The row order counts: it is the order in the help and in the list of verbs that error messages
// give. A null operands field makes the parser refuse operands, a non-null one makes it demand at
// least one.
const std::vector<VerbRow>& verb_table() {
  static const std::vector<VerbRow> table = {
      {"devices", kDevices, "(--family F --address A | --inventory FILE) [options]", nullptr, true,
       "list the product names of the operational devices, one per line on standard output (status lines go to "
       "standard error)"},
      {"provision", kProvision, "(--family F --address A | --inventory FILE) [--device NAME]... [options]", nullptr,
       true,
       "for each device named with --device, or every listed device when none is named: look up its IODD, download "
       "it and install it"},
      {"plan", kPlan, "(--family F --address A | --inventory FILE) [--device NAME]... [options]", nullptr, true,
       "say what provision would install on each device and where it comes from (the lock, the directory or the "
       "finder's hit), without downloading, installing or writing anything"},
      {"install", kInstall, "(--family F --address A | --inventory FILE) [options] ARCHIVE...", "ARCHIVE", true,
       "install IODD archives from disk (the lock is neither read nor written)"},
      {"fetch", kFetch, "[--dir D] [--locked] [--pick NAME=IODDID]... [--json] NAME...", "NAME", false,
       "look up and download archives only, for a site without internet"},
      {"inspect", kInspect, "[--json] FILE...", "FILE", false,
       "say what each IODD archive holds: the member taken as its IODD, the IODD's identity and variants, the names "
       "it gives a product, its stamp and the file's SHA-256; reads the files only. Exit status 0 when every file "
       "holds a readable IODD with a verified stamp, 1 otherwise"},
      {"import", kImport, "--dir D [--product NAME]... [--json] FILE...", "FILE", false,
       "make IODD archives downloaded by hand the archives of their products in D, as fetch stores them: each must "
       "hold a readable IODD with a verified stamp; it is stored for every name its IODD gives (its variants' names "
       "and the V_ProductName default) and pinned in D/tavrin.lock as imported, that product's archive in every "
       "later run. Never contacts the finder. Exit status 1 when a file is refused (nothing is written for it)"},
  };
  return table;
}

const std::vector<OptionRow>& option_table() {
  using C = CommandLine;
  // The first call copies kMasterVerbs into the rows, so it must come after this file's static
  // initialization, not from another file's static initializer.
  static const std::vector<OptionRow> table = {
      {"--family", nullptr, "F", false, kMasterVerbs, Request::Run, "orvel45 (ORVEL4/5) or orvel20 (ORVEL20)",
       &C::family},
      {"--address", nullptr, "A", false, kMasterVerbs, Request::Run, "the master's IPv4 address", &C::address},
      {"--inventory", nullptr, "FILE", false, kMasterVerbs, Request::Run,
       "many masters, one per line: FAMILY ADDRESS [LABEL]; '#' starts a comment; '-' reads standard input",
       &C::inventory},
      {"--device",
       nullptr,
       "NAME",
       true,
       {kProvision, kPlan},
       Request::Run,
       "provision only this product name (repeatable)",
       &add_device},
      {"--jobs", nullptr, "N", false, kMasterVerbs, Request::Run,
       "masters handled at once, 1 to 64 (default 4); each master's devices go one after another", &set_jobs},
      {"--dir",
       nullptr,
       "D",
       false,
       {kProvision, kPlan, kFetch, kImport},
       Request::Run,
       "where archives are stored, with their tavrin.lock (default: the working directory; import needs it; "
       "created when missing)",
       &C::dir},
      {"--json",
       nullptr,
       nullptr,
       true,
       {kDevices, kProvision, kPlan, kInstall, kFetch, kInspect, kImport},
       Request::Run,
       "one JSON object per event on standard output instead of the status lines",
       &C::json},
      {"--password-file",
       nullptr,
       "F",
       false,
       {kDevices, kProvision, kPlan},
       Request::Run,
       "the ORVEL4/5 admin password for device listing, on the first line of F; F must not be readable by others",
       &C::password_file},
      {"--locked",
       nullptr,
       nullptr,
       true,
       {kProvision, kPlan, kFetch},
       Request::Run,
       "only IODDs pinned in D/tavrin.lock: a pinned archive whose SHA-256 matches is used as it is, one missing or "
       "changed is downloaded again by its pinned ids and used only when it matches; an unpinned product fails",
       &C::locked},
      {"--offline",
       nullptr,
       nullptr,
       true,
       {kProvision, kPlan},
       Request::Run,
       "never contact the finder: archives come from D only, checked against tavrin.lock when there is one (else by "
       "their default name); with --locked nothing is written into D",
       &C::offline},
      {"--pick",
       nullptr,
       "NAME=IODDID",
       true,
       {kProvision, kPlan, kFetch},
       Request::Run,
       "take the finder's hit with this ioddId for product NAME (repeatable; not with --locked); the default is the "
       "first hit for the product",
       &add_pick},
      {"--product",
       nullptr,
       "NAME",
       true,
       {kImport},
       Request::Run,
       "import the one FILE as the archive of this product name instead of the names its IODD gives (repeatable); a "
       "name the IODD does not give is warned about on standard error and imported all the same",
       &add_product},
      {"--help", "-h", nullptr, true, {}, Request::Help, "this text", {}},
      {"--version", nullptr, nullptr, true, {}, Request::Version, "the program's version", {}},
  };
  return table;
}

// With a short name and no value this gives "-h, --help"; with a value and no short name,
// "--family F".
std::string option_heading(const OptionRow& option) {
  std::string heading = option.short_name != nullptr ? std::string(option.short_name) + ", " : "";
  heading += option.name;
  if (option.value != nullptr) heading += std::string(" ") + option.value;
  return heading;
}

ParsedCommandLine parse_command_line(const std::vector<std::string>& args) {
  ParsedCommandLine parsed;
  // This pass runs before any check, so "install --help" gives the help although no archive is
  // named, and so does --help after an unknown verb. It also matches an argument standing where a
  // value would, as in "--dir --help". After "--" everything is an operand, so the search stops
  // there.
  for (const auto& arg : args) {
    if (arg == "--") break;
    if (const OptionRow* option = find_option(arg); option != nullptr && option->request != Request::Run) {
      return {option->request, {}};
    }
  }
  const std::string known_verbs = " (" + verb_names(" or ") + "; see --help)";
  if (args.empty()) throw InputError("no verb given" + known_verbs);
  const auto& verbs = verb_table();
  // The verb has to be the first argument: "--json devices" fails with "--json" as the unknown
  // verb.
  const auto verb = std::find_if(verbs.begin(), verbs.end(), [&](const VerbRow& v) { return v.name == args[0]; });
  if (verb == verbs.end()) throw InputError("unknown verb \"" + args[0] + "\"" + known_verbs);
  CommandLine& c = parsed.command;
  c.verb = verb->verb;

  bool options_ended = false;
  // Holds table rows rather than typed names, so two spellings of one option, as in "--dir a
  // --dir=b", count as the same option.
  std::set<const OptionRow*> given;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // A lone "-" counts as an operand, not an option. The empty test comes before arg[0] so that
    // an empty argument lands in this branch, where it gets its own message.
    if (options_ended || arg.empty() || arg[0] != '-' || arg == "-") {
      if (verb->operands == nullptr) {
        const std::string hint = verb->verb == Verb::Provision ? " (name devices with --device NAME)" : "";
        throw InputError(args[0] + " takes no argument \"" + arg + "\"" + hint);
      }
      if (arg.empty()) throw InputError(std::string("an empty ") + verb->operands + " is given");
      c.operands.push_back(arg);
      continue;
    }
    if (arg == "--") {
      options_ended = true;
      continue;
    }
    // Only the first '=' separates name from value: "--pick=A=B=7" gives the name "--pick" and the
    // value "A=B=7". Without an '=', substr receives npos and the name is the whole argument.
    const std::size_t equals = arg.find('=');
    const std::string name = arg.substr(0, equals);
    const OptionRow* option = find_option(name);
    // --help and --version are asked for as they are, never with a value.
    if (option != nullptr && option->request != Request::Run) option = nullptr;
    if (option == nullptr) throw InputError("unknown option " + name);
    if (!takes(*option, c.verb)) throw InputError(args[0] + " does not take " + name);

    std::string value;
    if (option->value != nullptr) {
      if (equals != std::string::npos) {
        value = arg.substr(equals + 1);
      } else if (i + 1 < args.size()) {
        // The next argument is taken as the value whatever it looks like, which is what lets
        // "--inventory -" name standard input. Advancing i here keeps the loop from reading it
        // again as an operand or option.
        value = args[++i];
      } else {
        throw InputError(name + " needs a value");
      }
    } else if (equals != std::string::npos) {
      throw InputError(name + " takes no value");
    }
    // The insert stands first so that each option is recorded, repeatable or not. The test comes
    // before store(), so a refused second value never overwrites the first.
    if (!given.insert(option).second && !option->repeatable) throw InputError(name + " is given twice");
    store(*option, c, value);
  }
  // A pick chooses among the finder's hits; a locked run takes none of them.
  if (c.locked && !c.picks.empty()) throw InputError("--pick cannot be used with --locked");

  if (verb->needs_master) {
    // store() refuses empty text values, so an empty field here means the option was not given.
    // Either half of the --family and --address pair sets this flag, and the last two checks then
    // name the half that is missing.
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
  // Counted after the walk, so "install --" with nothing behind it is refused as well.
  if (verb->operands != nullptr && c.operands.empty()) {
    throw InputError(args[0] + " needs at least one " + verb->operands);
  }
  if (c.verb == Verb::Import) {
    // The lock and the archives go into D: a bundle is made on purpose.
    if (c.dir.empty()) throw InputError("import needs --dir D, the directory the archives are imported into");
    // One archive for several products is what the IODD's names are for;
    // naming products for several files would pin them all to one of them.
    if (!c.products.empty() && c.operands.size() > 1) throw InputError("--product needs a single FILE");
  }
  return parsed;
}

std::string usage_text() {
  std::string text = "Usage:\n";
  for (const VerbRow& verb : verb_table()) {
    std::string name = verb.name;
    // Pads to the 9 characters of "provision" so that the synopses line up. The max matters
    // because resize would otherwise cut a longer verb name short.
    name.resize(std::max<std::size_t>(name.size(), 9), ' ');
    text += "  tavrin-cli " + name + " " + verb.synopsis + "\n";
  }
  text += "  tavrin-cli --help | --version\n\n";
  text += "Installs IODD files on ORVEL IO-Link masters, as the Tavrin window does.\n\nVerbs:\n";
  // Column 13 is the two-space indent, the 9 characters of the longest verb name and a gap of two;
  // a longer verb name needs a wider column here and above.
  for (const VerbRow& verb : verb_table()) append_entry(text, verb.name, 13, verb.help);
  text += "\nOptions:\n";
  for (const OptionRow& option : option_table()) {
    append_entry(text, option_heading(option), 23, option.help);
    // --help and --version belong to no verb, so no "verbs:" line follows them.
    if (option.verbs.empty()) continue;
    std::string taken_by = "verbs:";
    for (const VerbRow& verb : verb_table()) {
      // Only the bare "verbs:" ends in a colon, which marks the first name: the line grows as
      // "verbs: provision", then "verbs: provision, plan".
      if (takes(option, verb.verb)) taken_by += std::string(taken_by.back() == ':' ? " " : ", ") + verb.name;
    }
    // append_entry has just ended its line, and append_wrapped indents only continuation lines, so
    // the first indent is written here. It must equal the column passed below.
    text += std::string(23, ' ');
    append_wrapped(text, 23, 23, taken_by);
  }
  // The line break right after the opening parenthesis is part of the text and leaves a blank line
  // below the options. This part is printed as it stands, not wrapped or drawn from the tables, so
  // its line lengths and the verbs it mentions are kept by hand.
  text += R"(
Every archive is downloaded once per run, however many masters need it.
fetch and provision record every archive they store or install in
D/tavrin.lock (product name, file, SHA-256, size, vendorId, ioddId, time,
version); a lock file that cannot be read or is malformed stops the run with
exit status 2 and is never overwritten. import pins its archives as
"imported", without finder ids: every run takes them as they are, never asks
the finder for those products, and fails a device whose imported archive is
missing or changed.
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
  return text;
}

}  // namespace cli
