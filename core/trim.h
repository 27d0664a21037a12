#pragma once

#include <string>
#include <string_view>

namespace tavrin {

// The settings typed into the window are used without surrounding white
// space: spaces, tabs, line breaks, carriage returns, form feeds and vertical
// tabs. Anything else (a no-break space, say) is kept, so an address holding
// one fails the address rule visibly instead of being quietly mended.
std::string trim_whitespace(std::string_view text);

// The text with A-Z turned into a-z and every other byte kept: the rule for
// the few words the program compares without letter case ("y", family
// names), independent of the locale.
std::string ascii_lower(std::string_view text);

// A product name as names are compared: white space around the name dropped,
// each run of it inside reduced to one space, A-Z turned into a-z. The
// finder's hits, --pick names and the names an IODD gives are all matched
// through this one folding, so a device's name matches its IODD exactly as it
// matches its hit. ASCII white space only: a no-break space is a character of
// the name.
std::string folded_name(std::string_view name);

}  // namespace tavrin
