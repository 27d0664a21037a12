// The two filters every text from a peer passes on its way to the user: the
// UTF-8 repair of the log (core/utf8_text) and the terminal's escaping of
// control characters (cli/terminal_text). Checked with a UTF-8 reading of
// the fuzzer's own: the repair gives valid UTF-8, leaves valid text and
// every ASCII byte as they were, and is idempotent; the escaping gives
// valid UTF-8 without a C0, DEL or C1 control character, is idempotent, and
// undoing its \xNN gives back the repaired text.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "cli/terminal_text.h"
#include "core/utf8_text.h"
#include "fuzz/fuzz_support.h"

namespace {

// Well-formed UTF-8 as the Unicode standard's table of byte sequences has it.
bool is_valid_utf8(std::string_view text) {
  std::size_t i = 0;
  const auto byte = [&text](std::size_t at) { return static_cast<unsigned char>(text[at]); };
  while (i < text.size()) {
    const unsigned char lead = byte(i);
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;
    if (lead < 0x80) {
      length = 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    if (i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const unsigned char c = byte(i + k);
      if (k == 1 ? (c < low || c > high) : (c < 0x80 || c > 0xBF)) return false;
    }
    i += length;
  }
  return true;
}

std::string ascii_of(std::string_view text) {
  std::string ascii;
  for (const char c : text) {
    if (static_cast<unsigned char>(c) < 0x80) ascii += c;
  }
  return ascii;
}

bool holds_control(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) return true;
    if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xA0) return true;
  }
  return false;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The text with each \xNN put back: a byte below 0x80 as it was, a C1
// control as its two-byte UTF-8 form.
std::string unescaped(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x' && hex_digit(text[i + 2]) >= 0 &&
        hex_digit(text[i + 3]) >= 0) {
      const int value = hex_digit(text[i + 2]) * 16 + hex_digit(text[i + 3]);
      if (value >= 0x80) out += '\xC2';
      out += static_cast<char>(value);
      i += 3;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text = fuzz::text_of(data, size);

  const std::string valid = tavrin::to_valid_utf8(text);
  fuzz::require(is_valid_utf8(valid), "to_valid_utf8 gave invalid UTF-8");
  fuzz::require(tavrin::to_valid_utf8(valid) == valid, "to_valid_utf8 is not idempotent");
  if (is_valid_utf8(text)) fuzz::require(valid == text, "to_valid_utf8 changed valid UTF-8");
  fuzz::require(ascii_of(valid) == ascii_of(text), "to_valid_utf8 lost, added or moved an ASCII byte");
  fuzz::require(valid.size() <= 3 * text.size(), "to_valid_utf8 gave more than one replacement per byte");

  const std::string shown = cli::printable(text);
  fuzz::require(is_valid_utf8(shown), "printable gave invalid UTF-8");
  fuzz::require(!holds_control(shown), "printable let a control character through");
  fuzz::require(cli::printable(shown) == shown, "printable is not idempotent");
  if (!holds_control(valid)) fuzz::require(shown == valid, "printable changed text without control characters");
  // A backslash of the text itself would be read as an escape.
  if (text.find('\\') == std::string::npos) {
    fuzz::require(unescaped(shown) == valid, "printable's escapes do not give back the text");
  }
  return 0;
}
