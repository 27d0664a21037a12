#pragma once

#include <optional>
#include <string>

namespace cli {

// The family names a user types ("orvel45", "orvel20", any letter case) and
// the family codes the jobs take (masters::kFamilyOrvel45 / kFamilyOrvel20).
std::optional<std::string> family_code(const std::string& name);

// "orvel45" or "orvel20" for a family code.
const char* family_name(const std::string& code);

}  // namespace cli
