// A reply's header lines as libcurl hands them to the session, one by one
// (each with its line end), read by the session's own functions. Checked
// against a second reading written another way: the status is the three
// digits after the first space of a line that begins "HTTP/", nothing else
// of the line counts, and only a status of 200 or above starts a reply.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "net/http_reply.h"

namespace {

int expected_status(std::string_view line) {
  if (line.size() < 5 || line.compare(0, 5, "HTTP/") != 0) return 0;
  const std::size_t space = line.find(' ');
  if (space == std::string_view::npos) return 0;
  const std::string_view digits = line.substr(space + 1, 3);
  if (digits.size() != 3 || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return 0;
  }
  return std::stoi(std::string(digits));
}

void check_line(std::string_view line) {
  const int status = net::status_of_status_line(line);
  fuzz::require(status == expected_status(line), "the status differs from the three digits after the first space");
  fuzz::require(status >= 0 && status <= 999, "a status outside 0..999");
  fuzz::require(net::starts_final_reply(line) == (status >= 200), "a final reply that is not one of status >= 200");
  if (status == 0) return;
  // What follows the digits (the reason, a line end, a stray byte) never
  // changes the status.
  const std::size_t end = line.find(' ') + 4;
  fuzz::require(net::status_of_status_line(line.substr(0, end)) == status, "the status depends on the reason text");
  fuzz::require(net::status_of_status_line(std::string(line) + "9 x\r\n") == status,
                "the status changes with what follows it");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text = fuzz::text_of(data, size);
  std::string_view rest = text;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end == std::string_view::npos ? rest.size() : end + 1);
    check_line(line);
    rest.remove_prefix(line.size());
  }
  return 0;
}
