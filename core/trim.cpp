/*
 * Trims and folds text with fixed ASCII sets instead of locale functions, so bytes above 0x7F,
 * such as those of UTF-8 letters, pass unchanged.
 */
#include "core/trim.h"

namespace tavrin {

std::string trim_whitespace(std::string_view text) {
  constexpr std::string_view kWhitespace = " \t\n\r\f\v";
  const auto first = text.find_first_not_of(kWhitespace);
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(kWhitespace);
  // For " ab ", first is 1 and last is 2, so two bytes are kept.
  return std::string(text.substr(first, last - first + 1));
}

std::string ascii_lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

std::string folded_name(std::string_view name) {
  constexpr std::string_view kWhitespace = " \t\n\r\f\v";
  std::string out;
  out.reserve(name.size());
  bool blank_pending = false;
  for (const char c : name) {
    if (kWhitespace.find(c) != std::string_view::npos) {
      // The space is written only before a later kept byte, so leading and trailing runs vanish: "
      // A  B " gives "a b".
      blank_pending = !out.empty();
      continue;
    }
    if (blank_pending) out += ' ';
    blank_pending = false;
    out += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return out;
}

}  // namespace tavrin
