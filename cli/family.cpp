/*
 * Translates family names, in any letter case, to job codes and back.
 */
#include "cli/family.h"

#include "core/trim.h"
#include "jobs/family.h"

namespace cli {

std::optional<std::string> family_code(const std::string& name) {
  const std::string lower = tavrin::ascii_lower(name);
  if (lower == "orvel45") return jobs::kFamilyOrvel45;
  if (lower == "orvel20") return jobs::kFamilyOrvel20;
  return std::nullopt;
}

// Any code but kFamilyOrvel20, even an unknown one, yields "orvel45".
const char* family_name(const std::string& code) {
  return code == jobs::kFamilyOrvel20 ? "orvel20" : "orvel45";
}

}  // namespace cli
