#include <string>

#include <gtest/gtest.h>

#include "core/trim.h"
#include "masters/device_documents.h"

namespace {

struct AddressCase {
  // Becomes part of the test's name, so it must be unique in the table and hold only letters,
  // digits and underscores.
  const char* name;
  // A std::string rather than a C string, so that a case can carry a NUL byte.
  std::string address;
  bool valid;
};

class AddressRule : public ::testing::TestWithParam<AddressCase> {};

TEST_P(AddressRule, AcceptsOnlyFourPlainDecimalNumbers) {
  const auto& c = GetParam();
  EXPECT_EQ(masters::is_valid_ipv4_address(c.address), c.valid) << '"' << c.address << '"';
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AddressRule,
    ::testing::Values(
        AddressCase{"all_zero", "0.0.0.0", true}, AddressCase{"all_max", "255.255.255.255", true},
        AddressCase{"private", "192.168.1.10", true}, AddressCase{"loopback", "127.0.0.1", true},
        AddressCase{"two_digit", "10.20.30.40", true}, AddressCase{"above_255_first", "256.1.1.1", false},
        AddressCase{"above_255_last", "1.1.1.256", false}, AddressCase{"four_digits", "1000.1.1.1", false},
        AddressCase{"three_numbers", "192.168.1", false}, AddressCase{"five_numbers", "192.168.1.10.5", false},
        AddressCase{"leading_zero", "192.168.01.10", false}, AddressCase{"double_zero", "00.1.1.1", false},
        AddressCase{"zero_padded_three", "007.1.1.1", false}, AddressCase{"zero_padded_last", "1.1.1.010", false},
        AddressCase{"port_suffix", "192.168.1.10:80", false}, AddressCase{"trailing_dot", "192.168.1.10.", false},
        AddressCase{"leading_dot", ".192.168.1.10", false}, AddressCase{"double_dot", "192.168..1", false},
        AddressCase{"path", "192.168.1.10/info.json", false}, AddressCase{"empty", "", false},
        AddressCase{"lone_dots", "...", false}, AddressCase{"plus_sign", "+1.2.3.4", false},
        AddressCase{"minus_sign", "1.2.-3.4", false}, AddressCase{"space_inside", "192.168. 1.10", false},
        AddressCase{"untrimmed", " 192.168.1.10", false}, AddressCase{"host_name", "localhost", false},
        AddressCase{"hex", "0x7f.0.0.1", false}, AddressCase{"single_number", "3232235786", false},
        AddressCase{"arabic_indic_digit", "\xD9\xA1.2.3.4", false},
        AddressCase{"fullwidth_digit", "\xEF\xBC\x91.2.3.4", false},
        AddressCase{"embedded_nul", std::string("1.2.3.4\0", 8), false},
        AddressCase{"very_long_number", "1.2.3." + std::string(100000, '4'), false},
        AddressCase{"very_long_list",
                    [] {
                      // Gives 50001 numbers in 100001 characters; a matcher that recurses along
                      // its input could run out of stack here.
                      std::string s = "1";
                      for (int i = 0; i < 50000; ++i) s += ".1";
                      return s;
                    }(),
                    false}),
    [](const auto& info) { return std::string(info.param.name); });

struct TrimCase {
  const char* name;
  const char* typed;
  const char* trimmed;
};

class SettingTrim : public ::testing::TestWithParam<TrimCase> {};

TEST_P(SettingTrim, RemovesSurroundingWhiteSpaceOnly) {
  EXPECT_EQ(tavrin::trim_whitespace(GetParam().typed), GetParam().trimmed);
}

// The no-break space is the two bytes C2 A0 and stays. Its literal is split because a hex escape
// takes in every hex digit after it, here the 1 of the address.
INSTANTIATE_TEST_SUITE_P(Cases, SettingTrim,
                         ::testing::Values(TrimCase{"nothing_to_trim", "1.2.3.4", "1.2.3.4"},
                                           TrimCase{"every_kind", " \t\n\r\f\v1.2.3.4 \t\n\r\f\v", "1.2.3.4"},
                                           TrimCase{"inner_space_kept", "  pass word  ", "pass word"},
                                           TrimCase{"only_white_space", " \t \n", ""}, TrimCase{"empty", "", ""},
                                           TrimCase{"no_break_space_kept",
                                                    "\xC2\xA0"
                                                    "1.2.3.4",
                                                    "\xC2\xA0"
                                                    "1.2.3.4"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
