#include "net/http_reply.h"

#include <cstddef>

namespace net {

int status_of_status_line(std::string_view line) {
  if (line.substr(0, 5) != "HTTP/") return 0;
  const auto space = line.find(' ');
  if (space == std::string_view::npos || line.size() < space + 4) return 0;
  int code = 0;
  for (std::size_t i = space + 1; i < space + 4; ++i) {
    if (line[i] < '0' || line[i] > '9') return 0;
    code = code * 10 + (line[i] - '0');
  }
  return code;
}

bool starts_final_reply(std::string_view line) {
  return status_of_status_line(line) >= 200;
}

}  // namespace net
