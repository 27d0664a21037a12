#include "jobs/family.h"

namespace jobs {

std::optional<Family> family_of(const std::string& code) {
  if (code == kFamilyOrvel45) return Family::Orvel45;
  if (code == kFamilyOrvel20) return Family::Orvel20;
  return std::nullopt;
}

const char* display_name(Family family) {
  return family == Family::Orvel45 ? "ORVEL4/5" : "ORVEL20";
}

}  // namespace jobs
