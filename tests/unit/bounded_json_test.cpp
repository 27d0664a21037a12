/*
 * Checks a JSON parser that limits nesting depth and the number of values, first with tiny bounds
 * and then with the default ones on large generated documents. Three endings must stay apart: a
 * parsed tree, a discarded value for text that is not JSON, and a JsonRefused exception for a
 * broken bound.
 */
#include "core/bounded_json.h"

#include <gtest/gtest.h>

#include <string>

namespace {

enum class Verdict { Parsed, NotJson, Refused };

struct BoundsCase {
  const char* name;
  std::string text;
  Verdict verdict;
  const char* refusal = "";  // part of what() for Refused
};

// Depth 3 and 8 values, so every edge is a short literal.
constexpr tavrin::JsonBounds kSmall{3, 8};

class BoundedJson : public ::testing::TestWithParam<BoundsCase> {};

TEST_P(BoundedJson, ParsesRefusesOrRejectsAtTheExactBound) {
  const BoundsCase& c = GetParam();
  switch (c.verdict) {
    case Verdict::Parsed: {
      const auto document = tavrin::parse_json_within(c.text, kSmall);
      ASSERT_FALSE(document.is_discarded());
      // The bounds must not change the result, so it is compared with the library's own parse.
      EXPECT_EQ(document, nlohmann::json::parse(c.text));
      break;
    }
    case Verdict::NotJson:
      EXPECT_TRUE(tavrin::parse_json_within(c.text, kSmall).is_discarded());
      break;
    case Verdict::Refused:
      try {
        tavrin::parse_json_within(c.text, kSmall);
        ADD_FAILURE() << "not refused";
      } catch (const tavrin::JsonRefused& refused) {
        EXPECT_NE(std::string(refused.what()).find(c.refusal), std::string::npos) << refused.what();
      }
      break;
  }
}

// Containers count as values: seven numbers and their array make 8, an eighth number makes 9.
// Seven members in an object also make 8, so keys cost nothing. Eight opening brackets are both
// unfinished and too deep; the fourth already breaks the bound, so refusal wins.
INSTANTIATE_TEST_SUITE_P(
    Texts, BoundedJson,
    ::testing::Values(
        BoundsCase{"depth_at_bound", "[[[1]]]", Verdict::Parsed},
        BoundsCase{"depth_past_bound", "[[[[1]]]]", Verdict::Refused, "nested more than 3 levels deep"},
        BoundsCase{"objects_count_as_levels", R"({"a":{"b":{"c":{}}}})", Verdict::Refused, "nested more than 3"},
        BoundsCase{"depth_regained_after_closing", "[[[1]],[[2]]]", Verdict::Parsed},
        BoundsCase{"values_at_bound", "[1,2,3,4,5,6,7]", Verdict::Parsed},
        BoundsCase{"values_past_bound", "[1,2,3,4,5,6,7,8]", Verdict::Refused, "holds more than 8 values"},
        BoundsCase{"keys_are_not_values", R"({"a":1,"b":2,"c":3,"d":4,"e":5,"f":6,"g":7})", Verdict::Parsed},
        BoundsCase{"unclosed_past_bound_is_refused_not_rejected", "[[[[[[[[", Verdict::Refused, "nested"},
        BoundsCase{"unclosed_within_bound", "[[", Verdict::NotJson}, BoundsCase{"empty", "", Verdict::NotJson},
        BoundsCase{"html", "<html></html>", Verdict::NotJson}, BoundsCase{"trailing_text", "[1] x", Verdict::NotJson},
        BoundsCase{"number_overflow", "1e999", Verdict::NotJson}),
    [](const auto& info) { return std::string(info.param.name); });

// The default bounds against documents that would cost gigabytes as trees:
// refused after a walk that builds nothing.
TEST(BoundedJsonDefaults, RefuseHostileDocumentsAndKeepHonestOnes) {
  EXPECT_THROW(tavrin::parse_json_within(std::string(16 << 20, '[')), tavrin::JsonRefused);
  // The array and its 200001 zeros make 200002 values at a depth of one, so only the value count
  // can refuse it.
  std::string zeros = "[0";
  for (int i = 0; i < 200'000; ++i) zeros += ",0";
  zeros += "]";
  EXPECT_THROW(tavrin::parse_json_within(zeros), tavrin::JsonRefused);

  // Each port adds 4 values: two objects, a number and a text. With the three containers around
  // them that is 20003, which must pass.
  std::string ports = R"({"iol":{"ports":[)";
  for (int i = 0; i < 5000; ++i) {
    ports += std::string(i ? "," : "") + R"({"port_status":4,"device":{"product_name":"A"}})";
  }
  ports += "]}}";
  EXPECT_EQ(tavrin::parse_json_within(ports)["iol"]["ports"].size(), 5000u);
}

}  // namespace
