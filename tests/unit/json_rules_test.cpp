/*
 * Checks the rules by which parsed JSON values are judged and turned into text: whether a value
 * counts as present, whether it equals a number, how a member is fetched and how a value is
 * printed for a user. Three of these are tables, where a struct carries the JSON text with the
 * expected answer, one parameterised test parses the text and compares, and the name column
 * becomes the test's suffix. The member lookups and the nesting refusal are plain tests.
 */
#include "core/json_rules.h"

#include <gtest/gtest.h>

namespace {

using nlohmann::json;
using tavrin::json_rules::equals_number;
using tavrin::json_rules::is_present;

struct PresenceCase {
  // Becomes part of the googletest name, so it must be unique within the table and hold only
  // letters, digits and underscores.
  const char* name;
  const char* json_text;
  bool present;
};

class Presence : public ::testing::TestWithParam<PresenceCase> {};

TEST_P(Presence, FollowsTheSharedRule) {
  const auto& c = GetParam();
  EXPECT_EQ(is_present(json::parse(c.json_text)), c.present) << c.json_text;
}

// Zero in either number form, empty text and empty containers count as absent, like null and
// false. Contents are not looked into: {"a":0} and [null] are present, and so are the texts "0"
// and " ".
INSTANTIATE_TEST_SUITE_P(
    Values, Presence,
    ::testing::Values(PresenceCase{"null", "null", false}, PresenceCase{"false", "false", false},
                      PresenceCase{"true", "true", true}, PresenceCase{"zero", "0", false},
                      PresenceCase{"zero_float", "0.0", false}, PresenceCase{"negative", "-3", true},
                      PresenceCase{"fraction", "0.5", true}, PresenceCase{"empty_text", "\"\"", false},
                      PresenceCase{"text_zero", "\"0\"", true}, PresenceCase{"space", "\" \"", true},
                      PresenceCase{"empty_object", "{}", false}, PresenceCase{"object", "{\"a\":0}", true},
                      PresenceCase{"empty_array", "[]", false}, PresenceCase{"array_of_null", "[null]", true}),
    [](const auto& info) { return std::string(info.param.name); });

struct EqualityCase {
  const char* name;
  const char* json_text;
  double number;
  bool equal;
};

class NumericEquality : public ::testing::TestWithParam<EqualityCase> {};

TEST_P(NumericEquality, FollowsTheSharedRule) {
  const auto& c = GetParam();
  EXPECT_EQ(equals_number(json::parse(c.json_text), c.number), c.equal) << c.json_text << " vs " << c.number;
}

// Booleans count as 1 and 0, but the text "4" does not equal 4, and null, [0] and {} do not equal
// 0. The last row is 2^64-1, which fits only an unsigned 64-bit integer.
INSTANTIATE_TEST_SUITE_P(
    Values, NumericEquality,
    ::testing::Values(EqualityCase{"int", "4", 4, true}, EqualityCase{"float", "4.0", 4, true},
                      EqualityCase{"other_int", "5", 4, false}, EqualityCase{"text", "\"4\"", 4, false},
                      EqualityCase{"true_is_one", "true", 1, true}, EqualityCase{"false_is_zero", "false", 0, true},
                      EqualityCase{"true_not_zero", "true", 0, false}, EqualityCase{"null", "null", 0, false},
                      EqualityCase{"zero_float", "0.0", 0, true}, EqualityCase{"negative_zero", "-0.0", 0, true},
                      EqualityCase{"array", "[0]", 0, false}, EqualityCase{"object", "{}", 0, false},
                      EqualityCase{"big_unsigned", "18446744073709551615", 4, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(JsonReads, StrictReadRefusesMissingMembersAndNonObjects) {
  using tavrin::json_rules::required_member;
  EXPECT_EQ(required_member(json::parse(R"({"a":1})"), "a"), 1);
  EXPECT_THROW(required_member(json::parse(R"({"b":1})"), "a"), std::runtime_error);
  // An array or null has no members to look up. The strict read must still throw a
  // std::runtime_error, which nlohmann's own type_error is not.
  EXPECT_THROW(required_member(json::parse("[1]"), "a"), std::runtime_error);
  EXPECT_THROW(required_member(json::parse("null"), "a"), std::runtime_error);
}

TEST(JsonReads, TolerantReadGivesNull) {
  using tavrin::json_rules::member_or_null;
  EXPECT_TRUE(member_or_null(json::parse(R"({"b":1})"), "a").is_null());
  EXPECT_TRUE(member_or_null(json::parse("\"text\""), "a").is_null());
  EXPECT_EQ(member_or_null(json::parse(R"({"a":"x"})"), "a"), "x");
}

struct PlainTextCase {
  const char* name;
  const char* json_text;
  const char* text;
};

class PlainText : public ::testing::TestWithParam<PlainTextCase> {};

TEST_P(PlainText, GivesTheValueAsTheUserReadsIt) {
  const auto& c = GetParam();
  EXPECT_EQ(tavrin::json_rules::plain_text(json::parse(c.json_text)), c.text) << c.json_text;
}

// Text comes out without its JSON quotes and 77.0 without its fraction. The rows at the 64-bit
// limits need integers printed as integers: as a double, 9223372036854775807 would become
// 9223372036854775808.
INSTANTIATE_TEST_SUITE_P(
    Values, PlainText,
    ::testing::Values(PlainTextCase{"whole_number", "12345", "12345"},
                      PlainTextCase{"text_unchanged", R"("A/b c")", "A/b c"},
                      PlainTextCase{"whole_float", "77.0", "77"}, PlainTextCase{"fraction", "1.5", "1.5"},
                      PlainTextCase{"null", "null", "null"}, PlainTextCase{"nested_array", "[[1]]", "[[1]]"},
                      PlainTextCase{"negative", "-42", "-42"},
                      PlainTextCase{"int64_max", "9223372036854775807", "9223372036854775807"},
                      PlainTextCase{"int64_min", "-9223372036854775808", "-9223372036854775808"},
                      PlainTextCase{"just_above_int64", "9223372036854775808", "9223372036854775808"},
                      PlainTextCase{"uint64_max", "18446744073709551615", "18446744073709551615"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(JsonReads, PlainTextRefusesADeeplyNestedValueInsteadOfOverflowingTheStack) {
  using tavrin::json_rules::plain_text;
  // Built and parsed without recursion; only serialising would recurse.
  const std::string deep = std::string(200000, '[') + std::string(200000, ']');
  EXPECT_THROW(plain_text(json::parse(deep)), std::runtime_error);
}

}  // namespace
