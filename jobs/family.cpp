#include "jobs/family.h"

#include "core/trim.h"

namespace jobs {

std::optional<Family> family_of_code(const std::string& code) {
  if (code == kFamilyOrvel45) return Family::Orvel45;
  if (code == kFamilyOrvel20) return Family::Orvel20;
  return std::nullopt;
}

std::optional<Family> family_named(const std::string& name) {
  const std::string lower = tavrin::ascii_lower(name);
  if (lower == "orvel45") return Family::Orvel45;
  if (lower == "orvel20") return Family::Orvel20;
  return std::nullopt;
}

const char* family_name(Family family) {
  return family == Family::Orvel45 ? "orvel45" : "orvel20";
}

const char* display_name(Family family) {
  return family == Family::Orvel45 ? "ORVEL4/5" : "ORVEL20";
}

}  // namespace jobs
