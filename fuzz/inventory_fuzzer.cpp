// An inventory as a user's editor may leave it, read from a file. Promises
// checked: a refusal names the inventory, and a line it names exists; an
// accepted inventory lists at least one master, each on the line it names
// (found again by a second, simpler reading of the text), with a valid
// address given once in the whole inventory and a label without blanks at
// its ends; and reading the text from a file gives what parsing it gives.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "cli/input_error.h"
#include "cli/inventory.h"
#include "core/trim.h"
#include "fuzz/fuzz_support.h"
#include "masters/device_documents.h"

namespace {

namespace fs = std::filesystem;

// Lines ended by LF, CR LF or a lone CR, read differently from the parser:
// every CR LF made an LF first, then every lone CR.
std::vector<std::string> lines_of(std::string text) {
  for (std::size_t at = 0; (at = text.find("\r\n", at)) != std::string::npos;) text.erase(at, 1);
  for (char& c : text) {
    if (c == '\r') c = '\n';
  }
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

// The fields of a line before its comment, split at spaces and tabs.
std::vector<std::string> fields_of(const std::string& line) {
  std::vector<std::string> fields;
  std::string field;
  for (const char c : line.substr(0, line.find('#'))) {
    if (c == ' ' || c == '\t') {
      if (!field.empty()) fields.push_back(field);
      field.clear();
    } else {
      field += c;
    }
  }
  if (!field.empty()) fields.push_back(field);
  return fields;
}

const fs::path& inventory_file() {
  static const fs::path path = [] {
    std::string dir = (fs::temp_directory_path() / "fuzz-inventory-XXXXXX").string();
    if (::mkdtemp(dir.data()) == nullptr) fuzz::broken("cannot make a temporary directory");
    return fs::path(dir) / "plant.txt";
  }();
  return path;
}

// What reading `text` from a file gives: the masters, or the refusal with
// the file's name left out.
struct Reading {
  std::vector<cli::MasterEntry> masters;
  std::string refusal;
};

Reading read_from_file(const std::string& text) {
  {
    std::ofstream out(inventory_file(), std::ios::binary | std::ios::trunc);
    out << text;
  }
  Reading reading;
  try {
    reading.masters = cli::read_inventory(inventory_file().string());
  } catch (const cli::InputError& refused) {
    reading.refusal = refused.what();
    const std::string named = "inventory " + inventory_file().string();
    fuzz::require(reading.refusal.rfind(named, 0) == 0, "a refusal of the file that does not name it");
    reading.refusal.erase(0, named.size());
  }
  return reading;
}

bool same(const std::vector<cli::MasterEntry>& a, const std::vector<cli::MasterEntry>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].family != b[i].family || a[i].address != b[i].address || a[i].label != b[i].label ||
        a[i].line != b[i].line) {
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text = fuzz::text_of(data, size);
  const Reading from_file = read_from_file(text);
  std::vector<cli::MasterEntry> masters;
  try {
    masters = cli::parse_inventory(text, "plant.txt");
  } catch (const cli::InputError& refused) {
    const std::string message = refused.what();
    fuzz::require(message.rfind("plant.txt", 0) == 0, "a refusal that does not name the inventory");
    static const std::regex line_named("^plant\\.txt line ([0-9]+): ");
    std::smatch line;
    if (std::regex_search(message, line, line_named)) {
      const std::size_t number = std::stoul(line[1].str());
      fuzz::require(number >= 1 && number <= lines_of(text).size(), "a refusal naming a line the text lacks");
    }
    fuzz::require(from_file.masters.empty() && from_file.refusal == message.substr(std::string("plant.txt").size()),
                  "the file read gives another answer than the text parsed: " + from_file.refusal);
    return 0;
  } catch (const std::bad_alloc&) {
    return 0;
  }
  fuzz::require(from_file.refusal.empty() && same(from_file.masters, masters),
                "the file read gives another answer than the text parsed");
  fuzz::require(!masters.empty(), "an inventory accepted with no master");

  const std::vector<std::string> lines = lines_of(text);
  std::set<std::string> addresses;
  int previous_line = 0;
  for (const cli::MasterEntry& master : masters) {
    fuzz::require(master.line > previous_line, "masters out of line order");
    previous_line = master.line;
    fuzz::require(master.line <= static_cast<int>(lines.size()), "a master on a line the text lacks");
    std::string line = lines[static_cast<std::size_t>(master.line - 1)];
    if (master.line == 1 && line.rfind("\xEF\xBB\xBF", 0) == 0) line.erase(0, 3);
    const std::vector<std::string> fields = fields_of(line);
    fuzz::require(fields.size() >= 2 && jobs::family_named(fields[0]) == master.family && fields[1] == master.address,
                  "a master that its line does not give");
    fuzz::require(masters::is_valid_ipv4_address(master.address), "accepted the address " + master.address);
    fuzz::require(addresses.insert(master.address).second, "accepted " + master.address + " twice");
    fuzz::require(!master.label.empty() && master.label == tavrin::trim_whitespace(master.label),
                  "a label that is empty or has blanks at its ends");
    fuzz::require(master.label.find_first_of("#\r\n") == std::string::npos, "a label holding a comment or line end");
  }
  return 0;
}
