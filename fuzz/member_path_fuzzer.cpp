// Cleaning an archive member's name into a path below the working directory.
// Whatever the name, the result must stay below it: no "..", no leading
// "/", no empty component (which "//" or a trailing "/" would give), no
// backslash left to be read as a separator elsewhere, no "." component.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "masters/orvel20_extract.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string name = fuzz::text_of(data, size);
  const std::string cleaned = masters::clean_member_path(name);
  if (cleaned.empty()) return 0;

  fuzz::require(cleaned.front() != '/', "a cleaned path starts with '/'");
  fuzz::require(cleaned.find('\\') == std::string::npos, "a cleaned path keeps a backslash");
  std::string_view rest = cleaned;
  for (;;) {
    const std::size_t slash = rest.find('/');
    const std::string_view component = rest.substr(0, slash);
    fuzz::require(!component.empty(), "a cleaned path has an empty component");
    fuzz::require(component != "..", "a cleaned path has a \"..\" component");
    fuzz::require(component != ".", "a cleaned path has a \".\" component");
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  // Cleaning only drops: every byte kept appears in the name, in order.
  std::size_t at = 0;
  for (const char c : cleaned) {
    if (c == '/') continue;
    at = name.find(c, at);
    fuzz::require(at != std::string::npos, "a cleaned path holds a byte the name does not");
    ++at;
  }
  return 0;
}
