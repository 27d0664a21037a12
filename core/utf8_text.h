#pragma once

#include <string>
#include <string_view>

namespace tavrin {

// The bytes as valid UTF-8: every ill-formed sequence (stray continuation
// byte, overlong form, surrogate, code point above U+10FFFF, truncated
// sequence) is replaced by U+FFFD, one replacement per maximal ill-formed
// subpart as Unicode recommends. Text from a peer goes through this before it
// reaches the log, so the log never holds invalid UTF-8.
std::string to_valid_utf8(std::string_view bytes);

}  // namespace tavrin
