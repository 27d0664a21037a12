// The names an IODD gives a product, the rule that matches a device's name
// against them, and ids compared as whole numbers.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/iodd.h"

namespace {

using tavrin::IoddIdentity;

IoddIdentity css014() {
  IoddIdentity identity;
  identity.variants = {{"CSS01411.2-01", "CSS 01411.2-xx"}, {"CSS01411.2-02", "CSS 01411.2-xx"}, {"CSS-R", ""}};
  identity.product_name_default = "CSS 014";
  return identity;
}

TEST(IoddNames, NamesThenProductIdsThenTheDefaultWithoutRepeatsOrBlanks) {
  EXPECT_EQ(tavrin::product_names_of(css014()),
            (std::vector<std::string>{"CSS 01411.2-xx", "CSS01411.2-01", "CSS01411.2-02", "CSS-R", "CSS 014"}));
  IoddIdentity same_everywhere;
  same_everywhere.variants = {{"DT-50", "DT-50"}};
  same_everywhere.product_name_default = "DT-50";
  EXPECT_EQ(tavrin::product_names_of(same_everywhere), std::vector<std::string>{"DT-50"});
  EXPECT_TRUE(tavrin::product_names_of(IoddIdentity{}).empty());
}

struct NamedCase {
  const char* name;
  std::string product;
  bool named;
};

class IoddNamedBy : public ::testing::TestWithParam<NamedCase> {};

TEST_P(IoddNamedBy, AsciiCaseAndBlanksAside) {
  EXPECT_EQ(tavrin::is_named_by(css014(), GetParam().product), GetParam().named);
}

INSTANTIATE_TEST_SUITE_P(Names, IoddNamedBy,
                         ::testing::Values(NamedCase{"variant_name", "CSS 01411.2-xx", true},
                                           NamedCase{"product_id", "CSS01411.2-02", true},
                                           NamedCase{"product_name_default", "CSS 014", true},
                                           NamedCase{"letter_case", "css 014", true},
                                           NamedCase{"blanks_around_and_repeated", "  CSS \t 014\n", true},
                                           NamedCase{"blank_removed_is_another_name", "CSS014", false},
                                           NamedCase{"prefix_only", "CSS", false},
                                           NamedCase{"non_ascii_case_counts", "CSS 01411.2-XX\xC3\xA4", false},
                                           NamedCase{"no_break_space_is_a_character",
                                                     "CSS\xC2\xA0"
                                                     "014",
                                                     false},
                                           NamedCase{"empty", "", false}, NamedCase{"blanks_only", "   ", false}),
                         [](const auto& info) { return std::string(info.param.name); });

struct IdCase {
  const char* name;
  std::string a;
  std::string b;
  bool same;
};

class SameId : public ::testing::TestWithParam<IdCase> {};

TEST_P(SameId, ComparesWholeDecimalNumbers) {
  EXPECT_EQ(tavrin::same_id(GetParam().a, GetParam().b), GetParam().same);
  EXPECT_EQ(tavrin::same_id(GetParam().b, GetParam().a), GetParam().same) << "either way round";
}

INSTANTIATE_TEST_SUITE_P(
    Ids, SameId,
    ::testing::Values(IdCase{"equal", "888", "888", true}, IdCase{"leading_zeros", "0888", "888", true},
                      IdCase{"zeros", "000", "0", true}, IdCase{"different", "888", "889", false},
                      IdCase{"beyond_64_bits", "123456789012345678901234567890", "0123456789012345678901234567890",
                             true},
                      IdCase{"empty", "", "", false}, IdCase{"sign", "+888", "888", false},
                      IdCase{"blank", " 888", "888", false}, IdCase{"hexadecimal", "0x378", "888", false},
                      IdCase{"fraction", "888.0", "888", false}, IdCase{"letters", "abc", "abc", false},
                      IdCase{"arabic_indic_digits", "\xD9\xA8", "8", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StampText, OneVocabularyBothWays) {
  for (const auto state : {tavrin::StampState::Verified, tavrin::StampState::NotMatching, tavrin::StampState::Absent}) {
    EXPECT_EQ(tavrin::stamp_from_text(tavrin::stamp_text(state)), state);
  }
  EXPECT_STREQ(tavrin::stamp_text(tavrin::StampState::NotMatching), "not matching");
  EXPECT_FALSE(tavrin::stamp_from_text("Verified").has_value());
  EXPECT_FALSE(tavrin::stamp_from_text("not_matching").has_value());
}

}  // namespace
