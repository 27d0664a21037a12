/*
 * Repairs text to valid UTF-8, then replaces control characters in one pass over its bytes.
 * Colouring is separate and must come after printable, which would escape the colour codes too.
 */
#include "cli/terminal_text.h"

#include <cstdio>

#include "core/log.h"
#include "core/utf8_text.h"

namespace cli {
namespace {

std::string escaped(unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, "\\x%02x", value);
  return text;
}

}  // namespace

std::string printable(std::string_view text) {
  const std::string valid = tavrin::to_valid_utf8(text);
  std::string out;
  out.reserve(valid.size());
  for (std::size_t i = 0; i < valid.size(); ++i) {
    const auto byte = static_cast<unsigned char>(valid[i]);
    // Newline and tab are escaped as well, so the result stays on one line; ESC becomes the four
    // characters \x1b.
    if (byte < 0x20 || byte == 0x7F) {
      out += escaped(byte);
    } else if (byte == 0xC2 && i + 1 < valid.size() && static_cast<unsigned char>(valid[i + 1]) < 0xA0) {
      // U+0080..U+009F: some terminals take 0x9B as the start of a command.
      out += escaped(static_cast<unsigned char>(valid[++i]));
    } else {
      out += valid[i];
    }
  }
  return out;
}

std::string coloured(const std::string& line, const std::string& kind) {
  if (kind == tavrin::kSuccess) return "\x1b[32m" + line + "\x1b[0m";
  if (kind == tavrin::kError) return "\x1b[31m" + line + "\x1b[0m";
  return line;
}

}  // namespace cli
