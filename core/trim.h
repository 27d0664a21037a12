#pragma once

#include <string>
#include <string_view>

namespace tavrin {

// The settings typed into the window are used without surrounding white
// space: spaces, tabs, line breaks, carriage returns, form feeds and vertical
// tabs. Anything else (a no-break space, say) is kept, so an address holding
// one fails the address rule visibly instead of being quietly mended.
std::string trim_whitespace(std::string_view text);

}  // namespace tavrin
