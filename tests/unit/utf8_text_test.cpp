/*
 * Checks that to_valid_utf8 returns well-formed UTF-8 unchanged and puts U+FFFD in place of what
 * is ill-formed, with the number of replacements fixed by each case.
 */
#include "core/utf8_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using tavrin::to_valid_utf8;

struct Utf8Case {
  const char* name;
  // A std::string, so that a case can hold a NUL byte; such a case must pass the length, as a bare
  // literal would end at the NUL.
  std::string bytes;
  std::string expected;
};

// U+FFFD, the replacement character, encoded in UTF-8.
const std::string kFffd = "\xEF\xBF\xBD";

class ValidUtf8 : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(ValidUtf8, KeepsWellFormedTextAndReplacesEachIllFormedSubpart) {
  const auto& c = GetParam();
  EXPECT_EQ(to_valid_utf8(c.bytes), c.expected);
}

// The count depends on how far a sequence could still have been valid. After E0 the next byte must
// be A0 to BF, so in E0 80 AF the lead fails alone and 80 and AF are strays: three replacements.
// ED A0 80 and F4 90 80 80 break at their second byte in the same way, whereas F0 9F 98 is a good
// start cut short and gives one. The literal before "A" is split because A is a hex digit and
// would otherwise join the \x82 escape.
INSTANTIATE_TEST_SUITE_P(Bytes, ValidUtf8,
                         ::testing::Values(Utf8Case{"empty", "", ""},
                                           Utf8Case{"ascii_with_nul", std::string("a\0b", 3), std::string("a\0b", 3)},
                                           Utf8Case{"two_three_four_byte_forms", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
                                                    "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
                                           Utf8Case{"highest_code_point", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
                                           Utf8Case{"latin1_byte", "caf\xE9!", "caf" + kFffd + "!"},
                                           Utf8Case{"stray_continuation_bytes", "\x80\xBF", kFffd + kFffd},
                                           Utf8Case{"overlong_two_byte", "\xC0\xAF", kFffd + kFffd},
                                           Utf8Case{"overlong_three_byte", "\xE0\x80\xAF", kFffd + kFffd + kFffd},
                                           Utf8Case{"surrogate", "\xED\xA0\x80", kFffd + kFffd + kFffd},
                                           Utf8Case{"above_max", "\xF4\x90\x80\x80", kFffd + kFffd + kFffd + kFffd},
                                           Utf8Case{"invalid_lead_f5", "\xF5\x80", kFffd + kFffd},
                                           // A truncated sequence is one maximal subpart: one replacement, and
                                           // the byte that broke it is read again on its own.
                                           Utf8Case{"truncated_then_ascii",
                                                    "\xE2\x82"
                                                    "A",
                                                    kFffd + "A"},
                                           Utf8Case{"truncated_at_end", "ok\xF0\x9F\x98", "ok" + kFffd},
                                           Utf8Case{"truncated_before_new_lead", "\xE2\xC3\xA9", kFffd + "\xC3\xA9"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
