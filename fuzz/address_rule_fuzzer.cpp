// The master address rule, checked against a second decision written
// differently: split at every dot first, then judge each part alone.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "masters/device_documents.h"

namespace {

bool plain_decimal_up_to_255(const std::string& part) {
  // At most three characters reach std::stoi below, so it can neither overflow nor meet an empty
  // string.
  if (part.empty() || part.size() > 3) return false;
  for (const char c : part) {
    if (c < '0' || c > '9') return false;
  }
  // "0" passes, while "00" and "01" are refused.
  if (part.size() > 1 && part[0] == '0') return false;
  return std::stoi(part) <= 255;
}

bool independent_rule(const std::string& text) {
  // Starts with one empty part, so the parts always number one more than the dots: "1.2.3." gives
  // four, the last empty and therefore refused.
  std::vector<std::string> parts(1);
  for (const char c : text) {
    if (c == '.') {
      parts.emplace_back();
    } else {
      parts.back() += c;
    }
  }
  if (parts.size() != 4) return false;
  for (const std::string& part : parts) {
    if (!plain_decimal_up_to_255(part)) return false;
  }
  return true;
}

}  // namespace

// Gives the same text to both decisions and reports any disagreement, whichever of the two
// accepted it.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text = fuzz::text_of(data, size);
  const bool rule = masters::is_valid_ipv4_address(text);
  const bool expected = independent_rule(text);
  if (rule != expected) {
    fuzz::broken("is_valid_ipv4_address(\"" + text + "\") is " + (rule ? "true" : "false") + ", expected " +
                 (expected ? "true" : "false"));
  }
  return 0;
}
