#include "cli/inventory.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>

#include "cli/input_error.h"
#include "cli/signals.h"
#include "core/opened_file.h"
#include "core/trim.h"
#include "jobs/family.h"
#include "masters/device_documents.h"

namespace cli {
namespace {

// How often a read that waits on a pipe looks for an interrupt.
constexpr std::chrono::milliseconds kSignalLook{50};

constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";
constexpr std::string_view kUtf16LittleEndianMark = "\xFF\xFE";
constexpr std::string_view kUtf16BigEndianMark = "\xFE\xFF";

// Splits off the next line, ended by LF, CRLF or a lone CR (old Mac
// editors, some PLC tools); `rest` keeps what follows it.
std::string_view next_line(std::string_view& rest) {
  const std::size_t end = rest.find_first_of("\r\n");
  const std::string_view line = rest.substr(0, end);
  std::size_t skip = end == std::string_view::npos ? rest.size() : end + 1;
  if (end != std::string_view::npos && rest[end] == '\r' && end + 1 < rest.size() && rest[end + 1] == '\n') ++skip;
  rest.remove_prefix(skip);
  return line;
}

bool is_blank(char c) {
  return c == ' ' || c == '\t';
}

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
  if (text.starts_with(kUtf16LittleEndianMark) || text.starts_with(kUtf16BigEndianMark)) {
    throw InputError(source + " is UTF-16 text; save it as UTF-8");
  }
  // Editors on Windows write a byte-order mark before UTF-8 text.
  if (text.starts_with(kUtf8Mark)) text.remove_prefix(kUtf8Mark.size());

  std::vector<MasterEntry> masters;
  std::map<std::string, int> line_of_address;
  int line_number = 0;
  while (!text.empty()) {
    ++line_number;
    std::string_view line = next_line(text);
    if (const std::size_t hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);

    const auto fail = [&](const std::string& problem) {
      return InputError(source + " line " + std::to_string(line_number) + ": " + problem);
    };
    if (line.find('\0') != std::string_view::npos) throw fail("holds a NUL character");
    std::string_view rest = line;
    const std::string family(next_field(rest));
    if (family.empty()) continue;
    const std::string address(next_field(rest));
    const std::string label = tavrin::trim_whitespace(rest);

    const std::optional<jobs::Family> named = jobs::family_named(family);
    if (!named) throw fail(family_problem(family));
    if (address.empty()) throw fail("the master's address is missing (FAMILY ADDRESS [LABEL])");
    if (!masters::is_valid_ipv4_address(address)) throw fail(address_problem(address));
    // Two lines for one master would run two jobs against it at once.
    if (const auto seen = line_of_address.find(address); seen != line_of_address.end()) {
      throw fail(address + " is already listed on line " + std::to_string(seen->second));
    }
    line_of_address.emplace(address, line_number);
    masters.push_back({*named, address, label.empty() ? address : label, line_number});
  }
  if (masters.empty()) throw InputError(source + ": lists no masters");
  return masters;
}

std::vector<MasterEntry> read_inventory(const std::string& path) {
  const bool from_stdin = path == "-";
  const std::string source = from_stdin ? "standard input" : "inventory " + path;
  // O_NONBLOCK: opening a named pipe would otherwise wait, deaf to Ctrl-C,
  // until some program opens it for writing.
  const tavrin::UniqueFd opened = from_stdin ? tavrin::UniqueFd() : tavrin::open_without_blocking(AT_FDCWD, path);
  const int fd = from_stdin ? STDIN_FILENO : opened.get();
  if (fd < 0) throw InputError("cannot read " + source + ": " + std::strerror(errno));

  std::string text;
  char buffer[65536];
  for (;;) {
    // A pipe or a terminal may keep the program waiting for as long as its
    // writer likes; an interrupt is looked for between reads.
    pollfd ready{fd, POLLIN, 0};
    const int polled = ::poll(&ready, 1, static_cast<int>(kSignalLook.count()));
    const int poll_error = errno;
    if (const int signal_number = wait_for_signal(std::chrono::milliseconds(0))) throw Interrupted{signal_number};
    if (polled < 0 && poll_error != EINTR) {
      throw InputError("cannot read " + source + ": " + std::strerror(poll_error));
    }
    if (polled <= 0) continue;
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    // A directory opens but fails on the first read (EISDIR).
    if (got < 0) throw InputError("cannot read " + source + ": " + std::strerror(errno));
    if (got == 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
    if (text.size() > kMaxInventoryBytes) {
      throw InputError(source + " is larger than " + std::to_string(kMaxInventoryBytes / (1024 * 1024)) + " MiB");
    }
  }
  return parse_inventory(text, source);
}

MasterEntry command_line_master(const std::string& family, const std::string& address) {
  const std::optional<jobs::Family> named = jobs::family_named(family);
  if (!named) throw InputError("--family: " + family_problem(family));
  const std::string trimmed = tavrin::trim_whitespace(address);
  if (!masters::is_valid_ipv4_address(trimmed)) throw InputError("--address: " + address_problem(address));
  return {*named, trimmed, trimmed, 0};
}

}  // namespace cli
