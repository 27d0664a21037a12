#include "core/utf8_text.h"

#include <cstddef>

namespace tavrin {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Lead bytes fix the length of the sequence and the range its second byte
// may take; the ranges exclude overlong forms, surrogates and values above
// U+10FFFF (Unicode Table 3-7).
struct LeadByte {
  std::size_t length;
  unsigned char second_min;
  unsigned char second_max;
};

constexpr LeadByte classify(unsigned char lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return {2, 0x80, 0xBF};
  if (lead == 0xE0) return {3, 0xA0, 0xBF};
  if (lead == 0xED) return {3, 0x80, 0x9F};
  if (lead >= 0xE1 && lead <= 0xEF) return {3, 0x80, 0xBF};
  if (lead == 0xF0) return {4, 0x90, 0xBF};
  if (lead >= 0xF1 && lead <= 0xF3) return {4, 0x80, 0xBF};
  if (lead == 0xF4) return {4, 0x80, 0x8F};
  return {0, 0, 0};
}

}  // namespace

std::string to_valid_utf8(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    if (lead < 0x80) {
      text += static_cast<char>(lead);
      ++i;
      continue;
    }
    const LeadByte kind = classify(lead);
    if (kind.length == 0) {
      text += kReplacement;
      ++i;
      continue;
    }
    // Count the bytes that still form a valid prefix; a shorter run than the
    // lead promised is one maximal subpart and gets one replacement.
    std::size_t valid = 1;
    while (valid < kind.length && i + valid < bytes.size()) {
      const auto next = static_cast<unsigned char>(bytes[i + valid]);
      const unsigned char min = valid == 1 ? kind.second_min : 0x80;
      const unsigned char max = valid == 1 ? kind.second_max : 0xBF;
      if (next < min || next > max) break;
      ++valid;
    }
    if (valid == kind.length) {
      text.append(bytes.substr(i, valid));
    } else {
      text += kReplacement;
    }
    i += valid;
  }
  return text;
}

}  // namespace tavrin
