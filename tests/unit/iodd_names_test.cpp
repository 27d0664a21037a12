#include <gtest/gtest.h>

#include <string>

#include "repository/iodd_finder.h"

namespace {

using repository::archive_file_name;
using repository::percent_encode;
using repository::sanitize_filename;

// The texts are std::string rather than char pointers so that a NUL byte inside an input survives.
// The name becomes part of the test's name, where googletest accepts letters, digits and
// underscores and needs each to be unique.
struct TextCase {
  const char* name;
  std::string input;
  std::string expected;
};

std::string case_name(const ::testing::TestParamInfo<TextCase>& info) {
  return info.param.name;
}

class PercentEncoding : public ::testing::TestWithParam<TextCase> {};

TEST_P(PercentEncoding, EncodesAllButUnreservedAndSlash) {
  EXPECT_EQ(percent_encode(GetParam().input), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Names, PercentEncoding,
    ::testing::Values(
        TextCase{"space_and_slash", "AB 5/C", "AB%205/C"}, TextCase{"two_byte_utf8", "Sensör", "Sens%C3%B6r"},
        TextCase{"reserved_and_percent", "a+b%#?&=", "a%2Bb%25%23%3F%26%3D"},
        TextCase{"unreserved_marks", "x~_.-y", "x~_.-y"}, TextCase{"letters_and_digits", "AZaz09", "AZaz09"},
        TextCase{"empty", "", ""}, TextCase{"double_quote", "\"Q\"", "%22Q%22"},
        TextCase{"other_sub_delims", ":@!$'()*,;[]", "%3A%40%21%24%27%28%29%2A%2C%3B%5B%5D"},
        TextCase{"control_characters", "\t\n\x7f", "%09%0A%7F"}, TextCase{"nul_byte", std::string("a\0b", 3), "a%00b"},
        TextCase{"four_byte_utf8", "\xF0\x9F\x98\x80", "%F0%9F%98%80"}, TextCase{"lone_high_byte", "\xFF", "%FF"},
        TextCase{"dots_and_slashes", "../x", "../x"}),
    case_name);

class FileNameSanitising : public ::testing::TestWithParam<TextCase> {};

TEST_P(FileNameSanitising, ReplacesOnlyTheNineCharacters) {
  const std::string result = sanitize_filename(GetParam().input);
  EXPECT_EQ(result, GetParam().expected);
  // Each replaced byte gives exactly one underscore, so nothing is dropped or merged and the
  // length holds.
  EXPECT_EQ(result.size(), GetParam().input.size());
}

INSTANTIATE_TEST_SUITE_P(Names, FileNameSanitising,
                         ::testing::Values(TextCase{"nine_characters", "<>:\"/\\|?*", "_________"},
                                           TextCase{"space_and_slash", "AB 5/C", "AB 5_C"},
                                           TextCase{"slash", "A/B", "A_B"}, TextCase{"colon", "A:B", "A_B"},
                                           TextCase{"empty", "", ""},
                                           TextCase{"non_ascii_passes", "Sensör/ü", "Sensör_ü"},
                                           TextCase{"dots_pass", "..", ".."}, TextCase{"spaces_kept", "  x  ", "  x  "},
                                           TextCase{"control_characters_pass", "a\tb\x01", "a\tb\x01"},
                                           TextCase{"nul_passes", std::string("A\0x", 3), std::string("A\0x", 3)},
                                           TextCase{"traversal_loses_its_slashes", "../../etc/x", ".._.._etc_x"},
                                           TextCase{"plus_percent_hash", "+%#", "+%#"}),
                         case_name);

TEST(ArchiveFileName, NamesTheArchiveAfterTheSanitisedProduct) {
  EXPECT_EQ(archive_file_name("AB 5/C"), "iodd_file_AB 5_C.zip");
  EXPECT_EQ(archive_file_name(""), "iodd_file_.zip");
  // Product names that differ only in replaced characters share one archive.
  EXPECT_EQ(archive_file_name("A/B"), archive_file_name("A:B"));
}

}  // namespace
