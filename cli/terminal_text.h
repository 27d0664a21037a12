#pragma once

// Text on its way to a terminal or a log file. Product names and replies come
// from masters and the finder, so they may hold escape sequences that would
// drive the user's terminal; they are shown, never obeyed.

#include <string>
#include <string_view>

namespace cli {

// Valid UTF-8 with every control character (C0, DEL, C1) written as \xNN.
std::string printable(std::string_view text);

// The line in the status log's colour for its kind: success green, error
// red, anything else plain.
std::string coloured(const std::string& line, const std::string& kind);

}  // namespace cli
