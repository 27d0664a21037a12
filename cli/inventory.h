#pragma once

// The masters one run works on: one from the command line, or many from an
// inventory file.
//
// Inventory format, one master per line:
//   FAMILY ADDRESS [LABEL...]
// FAMILY is orvel45 or orvel20, ADDRESS an IPv4 address as the window
// accepts it, LABEL the rest of the line (it names the master in the output;
// the address does when there is none). Fields are separated by spaces or
// tabs; '#' starts a comment that runs to the end of the line; blank lines
// are skipped. Lines end with LF, CRLF or a lone CR; a UTF-8 byte-order mark
// at the start is skipped, and UTF-16 text is refused.

#include <string>
#include <string_view>
#include <vector>

#include "jobs/family.h"

namespace cli {

struct MasterEntry {
  jobs::Family family = jobs::Family::Orvel45;
  std::string address;
  std::string label;  // the address when none was given
  int line = 0;       // in the inventory; 0 for a master from the command line
};

// Every line is checked before any master is returned, so a run never starts
// on half an inventory. Throws InputError naming `source` and the line.
std::vector<MasterEntry> parse_inventory(std::string_view text, const std::string& source);

// Reads and parses the file ("-": standard input). Throws InputError when it
// cannot be read, is larger than kMaxInventoryBytes or fails to parse, and
// Interrupted (signals.h) when SIGINT or SIGTERM arrives while a pipe keeps
// it waiting; take_signals_on_main_thread() must have run.
std::vector<MasterEntry> read_inventory(const std::string& path);

// The master of --family / --address, checked like an inventory line.
MasterEntry command_line_master(const std::string& family, const std::string& address);

// A plant has hundreds of masters, not millions: anything larger is not an
// inventory, and reading it whole would cost memory without bound.
inline constexpr std::size_t kMaxInventoryBytes = 4u * 1024u * 1024u;

}  // namespace cli
