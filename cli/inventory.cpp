#include "cli/inventory.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>

#include "cli/family.h"
#include "cli/input_error.h"
#include "core/trim.h"
#include "masters/device_documents.h"

namespace cli {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Splits off the next field; `rest` keeps what follows it.
std::string_view next_field(std::string_view& rest) {
  std::size_t start = 0;
  while (start < rest.size() && is_blank(rest[start])) ++start;
  std::size_t end = start;
  while (end < rest.size() && !is_blank(rest[end])) ++end;
  const std::string_view field = rest.substr(start, end - start);
  rest.remove_prefix(end);
  return field;
}

std::string family_problem(const std::string& family) {
  return "unknown family \"" + family + "\" (use orvel45 or orvel20)";
}

std::string address_problem(const std::string& address) {
  return "\"" + address + "\" is not an IPv4 address (four numbers 0-255 separated by dots, no leading zeros)";
}

}  // namespace

std::vector<MasterEntry> parse_inventory(std::string_view text, const std::string& source) {
  std::vector<MasterEntry> masters;
  std::map<std::string, int> line_of_address;
  int line_number = 0;
  while (!text.empty()) {
    ++line_number;
    const std::size_t newline = text.find('\n');
    std::string_view line = text.substr(0, newline);
    text.remove_prefix(newline == std::string_view::npos ? text.size() : newline + 1);
    if (const std::size_t hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

    const auto fail = [&](const std::string& problem) {
      return InputError(source + " line " + std::to_string(line_number) + ": " + problem);
    };
    if (line.find('\0') != std::string_view::npos) throw fail("holds a NUL character");
    std::string_view rest = line;
    const std::string family(next_field(rest));
    if (family.empty()) continue;
    const std::string address(next_field(rest));
    const std::string label = tavrin::trim_whitespace(rest);

    const auto code = family_code(family);
    if (!code) throw fail(family_problem(family));
    if (address.empty()) throw fail("the master's address is missing (FAMILY ADDRESS [LABEL])");
    if (!masters::is_valid_ipv4_address(address)) throw fail(address_problem(address));
    // Two lines for one master would run two jobs against it at once.
    if (const auto seen = line_of_address.find(address); seen != line_of_address.end()) {
      throw fail(address + " is already listed on line " + std::to_string(seen->second));
    }
    line_of_address.emplace(address, line_number);
    masters.push_back({*code, address, label.empty() ? address : label, line_number});
  }
  if (masters.empty()) throw InputError(source + ": lists no masters");
  return masters;
}

std::vector<MasterEntry> read_inventory(const std::string& path) {
  const bool from_stdin = path == "-";
  const std::string source = from_stdin ? "standard input" : "inventory " + path;
  std::unique_ptr<FILE, int (*)(FILE*)> owned(from_stdin ? nullptr : std::fopen(path.c_str(), "rb"), &std::fclose);
  FILE* in = from_stdin ? stdin : owned.get();
  if (in == nullptr) throw InputError("cannot read " + source + ": " + std::strerror(errno));

  std::string text;
  char buffer[65536];
  for (;;) {
    const std::size_t got = std::fread(buffer, 1, sizeof buffer, in);
    text.append(buffer, got);
    if (text.size() > kMaxInventoryBytes) {
      throw InputError(source + " is larger than " + std::to_string(kMaxInventoryBytes / (1024 * 1024)) + " MiB");
    }
    if (got < sizeof buffer) break;
  }
  // A directory opens but fails on the first read (EISDIR).
  if (std::ferror(in)) throw InputError("cannot read " + source + ": " + std::strerror(errno));
  return parse_inventory(text, source);
}

MasterEntry command_line_master(const std::string& family, const std::string& address) {
  const auto code = family_code(family);
  if (!code) throw InputError("--family: " + family_problem(family));
  const std::string trimmed = tavrin::trim_whitespace(address);
  if (!masters::is_valid_ipv4_address(trimmed)) throw InputError("--address: " + address_problem(address));
  return {*code, trimmed, trimmed, 0};
}

}  // namespace cli
