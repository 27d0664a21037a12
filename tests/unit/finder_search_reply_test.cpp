/*
 * Follows a search reply from its raw body to the hit that is fetched. read_hits turns the body
 * into hits or throws when the reply as a whole cannot be used; choose_hit then goes by status,
 * product name, picked ID and the form of the IDs, and returns either a hit or one line saying why
 * there is none. The first tables run both steps together, the later ones test the name rule, the
 * ID rule and the URLs on their own. Most expected texts are compared in full, so rewording a
 * message means changing it here too.
 */
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "net/transport_error.h"
#include "repository/finder_search.h"
#include "repository/hit_choice.h"
#include "repository/hit_rules.h"

namespace {

using nlohmann::json;
using repository::choose_hit;
using repository::read_hits;

constexpr const char* kProduct = "PX-310 Pressure Sensor";

// The hit a fetch of kProduct takes from a reply body, or why none.
repository::Lookup chosen(const std::string& body, const std::string& pick = "") {
  // The status is fixed at 200, so what these tests see depends on the body and the pick alone.
  return choose_hit(kProduct, 200, read_hits(body, kProduct), pick);
}

// --- Reading a reply: the hit taken, or the failure -------------------------

enum class Outcome { Hit, NoHit, TransportFailure, OtherFailure };

// Which members count depends on the outcome: the two IDs for Hit, the text for the others. For
// the two failures an empty text is found in any message, so such cases check only the kind of
// exception.
struct ReplyCase {
  const char* name;
  const char* body;
  Outcome outcome;
  const char* vendor_id = "";
  const char* iodd_id = "";
  const char* says = "";  // for a failure: part of what() the user reads; for NoHit: the line
};

class SearchReply : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(SearchReply, GivesTheHitToTakeOrTheRightFailure) {
  const ReplyCase& c = GetParam();
  switch (c.outcome) {
    case Outcome::Hit: {
      const auto lookup = chosen(c.body);
      // Must stop the test on failure, since the next lines dereference the hit.
      ASSERT_TRUE(lookup.hit.has_value()) << lookup.failure;
      EXPECT_EQ(lookup.hit->vendor_id, c.vendor_id);
      EXPECT_EQ(lookup.hit->iodd_id, c.iodd_id);
      EXPECT_EQ(lookup.failure, "");
      break;
    }
    case Outcome::NoHit: {
      const auto lookup = chosen(c.body);
      EXPECT_FALSE(lookup.hit.has_value());
      // Compared in full, unlike the failures below, where a part of the message is enough.
      EXPECT_EQ(lookup.failure, c.says);
      break;
    }
    case Outcome::TransportFailure:
      try {
        // Calls read_hits alone: a reply that cannot be used has to fail while it is read, before
        // any hit is chosen.
        read_hits(c.body, kProduct);
        ADD_FAILURE() << "no failure";
      } catch (const net::TransportError& e) {
        EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
      }
      break;
    case Outcome::OtherFailure:
      try {
        read_hits(c.body, kProduct);
        ADD_FAILURE() << "no failure";
      } catch (const net::TransportError& e) {
        ADD_FAILURE() << "a transport failure: " << e.what();
      } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
      }
      break;
  }
}

constexpr const char* kNotJson = "The IODD finder's search reply was refused: it is not valid JSON";
// Used when no hit carries an ID at all; kAllRefused is for hits that have one but cannot be used,
// such as a hit without a vendor.
constexpr const char* kNoId = "IODD ID not found for PX-310 Pressure Sensor.";
constexpr const char* kAllRefused =
    "The IODD finder has no usable IODD for PX-310 Pressure Sensor: every hit was refused.";

// Empty content of type array, text or object means no hits, while a non-empty text or object
// fails the reply. An ioddId of 0, "", null, false or [] counts as absent. A first hit that is no
// object fails the whole reply, but a later one is passed over: of {"vendorId":1}, 7 and
// {"vendorId":1,"ioddId":2}, the third is taken. Text that is not JSON or is nested too deeply is
// a transport failure; valid JSON of the wrong shape is the other kind.
INSTANTIATE_TEST_SUITE_P(
    Bodies, SearchReply,
    ::testing::Values(
        ReplyCase{"numbers", R"({"content":[{"vendorId":310,"ioddId":1234}]})", Outcome::Hit, "310", "1234"},
        ReplyCase{"text_ids", R"({"content":[{"vendorId":"orvel_2","ioddId":"X-1003"}]})", Outcome::Hit, "orvel_2",
                  "X-1003"},
        ReplyCase{"first_acceptable_hit", R"({"content":[{"vendorId":1,"ioddId":2},{"vendorId":3,"ioddId":4}]})",
                  Outcome::Hit, "1", "2"},
        ReplyCase{"other_members_ignored", R"({"totalElements":1,"content":[{"ioddId":9,"vendorId":5,"x":[]}]})",
                  Outcome::Hit, "5", "9"},
        ReplyCase{"hit_without_id_passed_over", R"({"content":[{"vendorId":1},{"vendorId":1,"ioddId":2}]})",
                  Outcome::Hit, "1", "2"},
        ReplyCase{"later_hit_no_object_costs_itself_only",
                  R"({"content":[{"vendorId":1},7,{"vendorId":1,"ioddId":2}]})", Outcome::Hit, "1", "2"},
        ReplyCase{"empty_array", R"({"content":[]})", Outcome::NoHit, "", "", kNoId},
        ReplyCase{"empty_text", R"({"content":""})", Outcome::NoHit, "", "", kNoId},
        ReplyCase{"empty_object", R"({"content":{}})", Outcome::NoHit, "", "", kNoId},
        ReplyCase{"id_zero", R"({"content":[{"vendorId":1,"ioddId":0}]})", Outcome::NoHit, "", "", kNoId},
        ReplyCase{"id_empty_text", R"({"content":[{"vendorId":1,"ioddId":""}]})", Outcome::NoHit, "", "", kNoId},
        ReplyCase{"id_null", R"({"content":[{"vendorId":1,"ioddId":null}]})", Outcome::NoHit, "", "", kNoId},
        ReplyCase{"id_false", R"({"content":[{"vendorId":1,"ioddId":false}]})", Outcome::NoHit, "", "", kNoId},
        ReplyCase{"id_empty_array", R"({"content":[{"vendorId":1,"ioddId":[]}]})", Outcome::NoHit, "", "", kNoId},
        ReplyCase{"vendor_missing", R"({"content":[{"ioddId":9}]})", Outcome::NoHit, "", "", kAllRefused},
        ReplyCase{"html", "<html><body>Service unavailable</body></html>", Outcome::TransportFailure, "", "", kNotJson},
        ReplyCase{"empty_body", "", Outcome::TransportFailure, "", "", kNotJson},
        ReplyCase{"truncated", R"({"content":[{"ioddId":1)", Outcome::TransportFailure, "", "", kNotJson},
        ReplyCase{"reply_is_array", R"([{"ioddId":1}])", Outcome::OtherFailure, "", "",
                  "The IODD finder's search reply cannot be used: it is a JSON array, not an object"},
        ReplyCase{"content_missing", R"({"items":[]})", Outcome::OtherFailure, "", "",
                  "The IODD finder's search reply cannot be used: it has no \"content\" member"},
        ReplyCase{"content_null", R"({"content":null})", Outcome::OtherFailure, "", "", "its \"content\" is a null"},
        ReplyCase{"content_number", R"({"content":3})", Outcome::OtherFailure},
        ReplyCase{"content_text", R"({"content":"hits"})", Outcome::OtherFailure},
        ReplyCase{"content_object", R"({"content":{"ioddId":1}})", Outcome::OtherFailure},
        ReplyCase{"first_hit_number", R"({"content":[5,{"ioddId":1}]})", Outcome::OtherFailure, "", "",
                  "its first hit is a number, not an object"},
        ReplyCase{"first_hit_null", R"({"content":[null]})", Outcome::OtherFailure},
        ReplyCase{"nested_past_the_bound", "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[",
                  Outcome::TransportFailure, "", "",
                  "The IODD finder's search reply was refused: the JSON document is nested more than 64 levels deep"}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Which hit is taken: product names, picks, refused ids -----------------

struct ChoiceCase {
  const char* name;
  std::vector<json> hits;
  // Empty means that nothing was picked, and the first acceptable hit wins.
  std::string pick;
  std::optional<std::string> iodd_id;  // the hit taken
  std::string failure;                 // without one: the line
  // The full lines expected for refused hits, in the order of the hits.
  std::vector<std::string> refused{};
};

class HitChoice : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(HitChoice, TakesTheFirstAcceptableHitOrSaysWhyNone) {
  const ChoiceCase& c = GetParam();
  // The hits are written out as a reply body, so each case goes through read_hits as well as
  // choose_hit.
  const auto lookup = chosen(json{{"content", c.hits}}.dump(), c.pick);
  // Counts each hit in the reply, including those for other products and those refused.
  EXPECT_EQ(lookup.hits, static_cast<int>(c.hits.size()));
  // Both sides become optionals, so a missing hit compares as nullopt instead of being
  // dereferenced.
  EXPECT_EQ(lookup.hit ? std::optional(lookup.hit->iodd_id) : std::nullopt, c.iodd_id);
  EXPECT_EQ(lookup.failure, c.failure);
  EXPECT_EQ(lookup.refused, c.refused);
}

// Builds one hit as the finder would send it. A null product name leaves the member out, which is
// not the same as an empty name in the reply.
json hit(json iodd_id, const char* product_name = nullptr, json vendor_id = 310) {
  json h{{"vendorId", std::move(vendor_id)}, {"ioddId", std::move(iodd_id)}};
  if (product_name != nullptr) h["productName"] = product_name;
  return h;
}

const std::string kRefusedLine = "Refusing a hit of the IODD finder for PX-310 Pressure Sensor: ";

// The product name is checked before the pick: ID 5 belongs to a TL-40 hit, so picking 5 fails and
// the line offers only 1 and 2. Other products are named once each, and a line break in a name
// becomes a blank, which keeps the message on one line. Refusals are listed up to the hit that is
// taken, so "a?b" after a good hit goes unmentioned. A long value is cut after 60 characters: the
// opening quote and 59 of the 200 x's, then three dots.
INSTANTIATE_TEST_SUITE_P(
    Hits, HitChoice,
    ::testing::Values(
        ChoiceCase{"other_product_passed_over", {hit(1, "TL-40 Tower Light"), hit(2, kProduct)}, "", "2", ""},
        ChoiceCase{"name_in_other_case_and_spacing", {hit(3, "  px-310\t pressure   SENSOR\n")}, "", "3", ""},
        ChoiceCase{"name_absent_counts_as_this_product", {hit(4, nullptr)}, "", "4", ""},
        ChoiceCase{"only_other_products",
                   {hit(1, "TL-40 Tower Light")},
                   "",
                   std::nullopt,
                   "The IODD finder has no IODD for PX-310 Pressure Sensor: its hit is for TL-40 Tower Light."},
        ChoiceCase{"several_other_products_named_once_each",
                   {hit(1, "TL-40"), hit(2, "TL-40"), hit(3, "DF-7\nInjected line")},
                   "",
                   std::nullopt,
                   "The IODD finder has no IODD for PX-310 Pressure Sensor: its hits are for TL-40 and DF-7 Injected "
                   "line."},
        ChoiceCase{"pick_takes_that_iodd", {hit(1, kProduct), hit(2, kProduct)}, "2", "2", ""},
        ChoiceCase{"pick_skips_other_products", {hit(2, "TL-40"), hit(2, kProduct)}, "2", "2", ""},
        ChoiceCase{"pick_that_no_hit_has",
                   {hit(1, kProduct), hit(2, kProduct), hit(5, "TL-40")},
                   "5",
                   std::nullopt,
                   "The IODD finder has no IODD with ID 5 for PX-310 Pressure Sensor: it offers IODD IDs 1 and 2."},
        ChoiceCase{"unplain_vendor_refused_then_later_hit_taken",
                   {hit(1, kProduct, "../../../../admin/delete?all=1&x="), hit(2, kProduct)},
                   "",
                   "2",
                   "",
                   {kRefusedLine + "its vendorId \"../../../../admin/delete?all=1&x=\" is not a plain ID."}},
        ChoiceCase{
            "unplain_ids_only",
            {hit("1/../2"), hit(1, nullptr, "31%30"), hit(-3), hit(1.5)},
            "",
            std::nullopt,
            "The IODD finder has no usable IODD for PX-310 Pressure Sensor: every hit was refused.",
            {kRefusedLine + "its ioddId \"1/../2\" is not a plain ID.",
             kRefusedLine + "its vendorId \"31%30\" is not a plain ID.",
             kRefusedLine + "its ioddId -3 is not a plain ID.", kRefusedLine + "its ioddId 1.5 is not a plain ID."}},
        ChoiceCase{"refusals_after_the_taken_hit_are_not_reported", {hit(1), hit("a?b")}, "", "1", ""},
        ChoiceCase{"long_value_quoted_short",
                   {hit(std::string(200, 'x') + "/")},
                   "",
                   std::nullopt,
                   "The IODD finder has no usable IODD for PX-310 Pressure Sensor: every hit was refused.",
                   {kRefusedLine + "its ioddId \"" + std::string(59, 'x') + "... is not a plain ID."}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SearchStatus, OtherThan200EndsWithTheStatusLine) {
  // The list of hits is empty too, yet the line must name the status and not say that no ID was
  // found.
  const auto lookup = choose_hit(kProduct, 204, {}, "");
  EXPECT_FALSE(lookup.hit.has_value());
  EXPECT_EQ(lookup.failure, "Failed to retrieve IODD finder data for PX-310 Pressure Sensor. Status code: 204");
}

TEST(HitFields, KeepTheHitsOwnNameAndItsVersionMembersInOrder) {
  // The first hit's name differs from kProduct in case and blanks; it counts as the same product
  // but must be kept as sent.
  const auto hits = read_hits(
      R"({"content":[{"releaseDate":"2023-05-11","ioLinkRev":1.1,"version":"V1.0.2","vendorId":310,"ioddId":7,
                      "productName":"px-310  pressure sensor"},
                     {"vendorId":310,"ioddId":8,"version":"","releaseDate":null,"ioLinkRev":{"v":1}}]})",
      kProduct);
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_EQ(hits[0].hit.product_name, "px-310  pressure sensor");
  // The order is fixed by the code under test: the reply starts with releaseDate, and sorting by
  // key would put ioLinkRev first. The number 1.1 becomes text.
  EXPECT_EQ(hits[0].hit.version, (std::vector<std::pair<std::string, std::string>>{
                                     {"version", "V1.0.2"}, {"ioLinkRev", "1.1"}, {"releaseDate", "2023-05-11"}}));
  // A hit without a productName gives an empty name.
  EXPECT_EQ(hits[1].hit.product_name, "");
  EXPECT_TRUE(hits[1].hit.version.empty()) << "empty, null and structured values tell no version";
}

TEST(HitFields, NumbersAboveTheSignedRangeKeepTheirDigits) {
  // The values are 2^64 - 1 and 2^63. Read as signed 64-bit numbers they would turn negative, and
  // as doubles they would lose digits. The name is not that of kProduct, yet the hit is returned:
  // read_hits does not filter by product, choose_hit does.
  const auto hits = read_hits(
      R"({"content":[{"vendorId":310,"ioddId":7,"productName":18446744073709551615,"version":9223372036854775808}]})",
      kProduct);
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].hit.product_name, "18446744073709551615");
  EXPECT_EQ(hits[0].hit.version,
            (std::vector<std::pair<std::string, std::string>>{{"version", "9223372036854775808"}}));
}

// --- The rules themselves ----------------------------------------------------

struct NameCase {
  const char* name;
  std::string asked;
  std::string given;
  bool same;
};

class ProductNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(ProductNames, MatchAsideFromAsciiCaseAndBlanks) {
  const NameCase& c = GetParam();
  EXPECT_EQ(repository::same_product_name(c.asked, c.given), c.same);
  // Checked both ways round, so a rule that tidied only one of its two arguments would fail.
  EXPECT_EQ(repository::same_product_name(c.given, c.asked), c.same) << "the rule is symmetric";
}

// Blanks at the ends are dropped and inner runs count as one, but a blank never equals none: "AB
// 5/C" is not "AB5/C". Case is ignored for ASCII letters only, so Ö and ö differ, while "Sensör"
// and "SENSöR" match because their ö is the same. A no-break space is an ordinary character here.
// Two names of nothing but blanks both shrink to empty and match.
INSTANTIATE_TEST_SUITE_P(Pairs, ProductNames,
                         ::testing::Values(NameCase{"identical", "DF-7", "DF-7", true},
                                           NameCase{"letter_case", "DF-7 Sensor", "df-7 SENSOR", true},
                                           NameCase{"surrounding_blanks", "DF-7", " \t DF-7\r\n", true},
                                           NameCase{"repeated_inner_blanks", "AB 5/C", "AB \t\f\v 5/C", true},
                                           NameCase{"blank_where_none_was", "DF-7", "DF -7", false},
                                           NameCase{"blank_missing", "AB 5/C", "AB5/C", false},
                                           NameCase{"other_product", "DF-7", "TL-40", false},
                                           NameCase{"prefix_only", "DF-7", "DF-70", false},
                                           NameCase{"punctuation_counts", "DF-7", "DF_7", false},
                                           NameCase{"non_ascii_case_counts", "SENSÖR", "sensör", false},
                                           NameCase{"non_ascii_same", "Sensör", "SENSöR", true},
                                           NameCase{"no_break_space_is_a_character", "DF-7", "DF-7\xC2\xA0", false},
                                           NameCase{"both_blank", "  ", "", true}),
                         [](const auto& info) { return std::string(info.param.name); });

struct IdCase {
  const char* name;
  json value;
  // The text the ID is used as, or nullopt when it is refused.
  std::optional<std::string> plain;
};

class PlainIds : public ::testing::TestWithParam<IdCase> {};

TEST_P(PlainIds, OnlyWholeNumbersAndTokensPass) {
  const IdCase& c = GetParam();
  EXPECT_EQ(repository::plain_id(c.value), c.plain);
}

// Numbers must be unsigned whole numbers as the JSON library stores them: 18446744073709551615
// still fits 64 bits, but one more is parsed as a double and refused, like 7.0 and 1e3. Text may
// hold ASCII letters, digits, hyphens and underscores, and "0042" keeps its zeros. Zero passes
// this rule, although a hit whose ioddId is 0 counts as having none. The NUL case is written in
// two pieces because \02 would be read as a single octal escape.
INSTANTIATE_TEST_SUITE_P(
    Values, PlainIds,
    ::testing::Values(IdCase{"number", json::parse("310"), "310"}, IdCase{"zero", json::parse("0"), "0"},
                      IdCase{"largest_unsigned", json::parse("18446744073709551615"), "18446744073709551615"},
                      IdCase{"past_unsigned", json::parse("18446744073709551616"), std::nullopt},
                      IdCase{"negative", json::parse("-1"), std::nullopt},
                      IdCase{"with_fraction", json::parse("7.0"), std::nullopt},
                      IdCase{"with_exponent", json::parse("1e3"), std::nullopt},
                      IdCase{"token", "X-1003_b", "X-1003_b"}, IdCase{"digits_as_text", "0042", "0042"},
                      IdCase{"empty_text", "", std::nullopt}, IdCase{"slash", "310/iodds/1", std::nullopt},
                      IdCase{"question_mark", "1?x=2", std::nullopt}, IdCase{"dot_dot", "..", std::nullopt},
                      IdCase{"single_dot", "v1.1", std::nullopt}, IdCase{"percent", "%2e%2e", std::nullopt},
                      IdCase{"blank", "a b", std::nullopt}, IdCase{"hash", "1#2", std::nullopt},
                      IdCase{"backslash", "a\\b", std::nullopt}, IdCase{"non_ascii_letter", "Sensör", std::nullopt},
                      IdCase{"nul",
                             std::string("1\0"
                                         "2",
                                         3),
                             std::nullopt},
                      IdCase{"true", true, std::nullopt}, IdCase{"null", nullptr, std::nullopt},
                      IdCase{"array", json::array({1}), std::nullopt},
                      IdCase{"object", json::object({{"id", 1}}), std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SearchUrls, CarryTheFixedParametersAndTheQuotedEncodedName) {
  // The name is sent inside double quotes, encoded as %22, and its blank becomes %20. The slash
  // stays as it is, which a query allows.
  EXPECT_EQ(repository::search_url("https://finder.test", "AB 5/C"),
            "https://finder.test/api/drivers?page=0&size=8&status=APPROVED&status=UPLOADED"
            "&productName=%22AB%205/C%22");
  // Only the two IDs are set, as the download address is made from them alone.
  repository::IoddHit hit;
  hit.vendor_id = "310";
  hit.iodd_id = "X-1";
  // Each ID becomes one segment of the path, where a slash or question mark would change which
  // address is asked for; plain_id lets neither through.
  EXPECT_EQ(repository::download_url("https://finder.test", hit),
            "https://finder.test/api/vendors/310/iodds/X-1/files/zip/rated");
}

}  // namespace
