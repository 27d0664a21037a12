#include <string>

#include "masters/device_documents.h"

namespace masters {

namespace {

constexpr int kNumbersInAddress = 4;
constexpr std::size_t kMaxDigits = 3;  // "255"

bool is_ascii_digit(char c) {
  return c >= '0' && c <= '9';
}

}  // namespace

// Hand-written rather than inet_pton: inet_pton's forms vary between C
// libraries, and the rule here is stricter than any of them (no leading zeros,
// ASCII digits only, nothing around the address).
bool is_valid_ipv4_address(const std::string& trimmed_address) {
  const std::string& text = trimmed_address;
  std::size_t at = 0;
  for (int number = 1;; ++number) {
    const std::size_t start = at;
    int value = 0;
    while (at < text.size() && is_ascii_digit(text[at]) && at - start < kMaxDigits) {
      value = value * 10 + (text[at] - '0');
      ++at;
    }
    const std::size_t digits = at - start;
    if (digits == 0 || value > 255) return false;
    if (digits > 1 && text[start] == '0') return false;
    if (number == kNumbersInAddress) return at == text.size();
    if (at == text.size() || text[at] != '.') return false;
    ++at;
  }
}

}  // namespace masters
