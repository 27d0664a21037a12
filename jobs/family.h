#pragma once

// The two master families, and the one place their names and codes are
// turned into the type: the window's settings hold a code, the command line
// and its inventory a name; everything past those edges holds a Family.

#include <optional>
#include <string>

namespace jobs {

enum class Family { Orvel45, Orvel20 };

// Family codes as the window's settings hold them.
inline constexpr const char* kFamilyOrvel45 = "2";
inline constexpr const char* kFamilyOrvel20 = "1";

// The family of a window code; nothing for any other text.
std::optional<Family> family_of_code(const std::string& code);

// The family a user names ("orvel45", "orvel20", any letter case); nothing
// for any other text.
std::optional<Family> family_named(const std::string& name);

// "orvel45" or "orvel20", as a user names the family.
const char* family_name(Family family);

// "ORVEL4/5" or "ORVEL20", as the log lines name the family.
const char* display_name(Family family);

}  // namespace jobs
