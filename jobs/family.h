#pragma once

// The two master families, as the window's settings name them, and the one
// place a job turns that choice into the family's protocol.

#include <optional>
#include <string>

namespace jobs {

// Family codes as the window holds them.
inline constexpr const char* kFamilyOrvel45 = "2";
inline constexpr const char* kFamilyOrvel20 = "1";

enum class Family { Orvel45, Orvel20 };

// The family of a code; nothing for any other text.
std::optional<Family> family_of(const std::string& code);

// "ORVEL4/5" or "ORVEL20", as the log lines name the family.
const char* display_name(Family family);

}  // namespace jobs
