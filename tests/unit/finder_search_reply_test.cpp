#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "net/transport_error.h"
#include "repository/finder_search.h"

namespace {

using repository::first_hit;

// What reading a search reply body gives.
enum class Outcome { Hit, NoHit, TransportFailure, OtherFailure };

struct ReplyCase {
  const char* name;
  const char* body;
  Outcome outcome;
  const char* vendor_id = "";
  const char* iodd_id = "";
  const char* says = "";  // for a failure: part of what() the user reads
};

class SearchReply : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(SearchReply, GivesTheFirstHitOrTheRightFailure) {
  const ReplyCase& c = GetParam();
  switch (c.outcome) {
    case Outcome::Hit: {
      const auto hit = first_hit(c.body);
      ASSERT_TRUE(hit.has_value());
      EXPECT_EQ(hit->vendor_id, c.vendor_id);
      EXPECT_EQ(hit->iodd_id, c.iodd_id);
      break;
    }
    case Outcome::NoHit:
      EXPECT_FALSE(first_hit(c.body).has_value());
      break;
    case Outcome::TransportFailure:
      try {
        first_hit(c.body);
        ADD_FAILURE() << "no failure";
      } catch (const net::TransportError& e) {
        EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
      }
      break;
    case Outcome::OtherFailure:
      try {
        first_hit(c.body);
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

INSTANTIATE_TEST_SUITE_P(
    Bodies, SearchReply,
    ::testing::Values(
        ReplyCase{"numbers", R"({"content":[{"vendorId":310,"ioddId":1234}]})", Outcome::Hit, "310", "1234"},
        ReplyCase{"texts_unchanged", R"({"content":[{"vendorId":"v 1","ioddId":"a/b"}]})", Outcome::Hit, "v 1",
                  "a/b"},
        ReplyCase{"whole_float", R"({"content":[{"vendorId":310.0,"ioddId":7.0}]})", Outcome::Hit, "310", "7"},
        ReplyCase{"only_first_hit", R"({"content":[{"vendorId":1,"ioddId":2},{"vendorId":3,"ioddId":4}]})",
                  Outcome::Hit, "1", "2"},
        ReplyCase{"other_members_ignored", R"({"totalElements":1,"content":[{"ioddId":9,"vendorId":5,"x":[]}]})",
                  Outcome::Hit, "5", "9"},
        ReplyCase{"vendor_missing", R"({"content":[{"ioddId":9}]})", Outcome::Hit, "null", "9"},
        ReplyCase{"empty_array", R"({"content":[]})", Outcome::NoHit},
        ReplyCase{"empty_text", R"({"content":""})", Outcome::NoHit},
        ReplyCase{"empty_object", R"({"content":{}})", Outcome::NoHit},
        ReplyCase{"first_without_id", R"({"content":[{"vendorId":1},{"vendorId":1,"ioddId":2}]})", Outcome::NoHit},
        ReplyCase{"id_zero", R"({"content":[{"vendorId":1,"ioddId":0}]})", Outcome::NoHit},
        ReplyCase{"id_empty_text", R"({"content":[{"vendorId":1,"ioddId":""}]})", Outcome::NoHit},
        ReplyCase{"id_null", R"({"content":[{"vendorId":1,"ioddId":null}]})", Outcome::NoHit},
        ReplyCase{"id_false", R"({"content":[{"vendorId":1,"ioddId":false}]})", Outcome::NoHit},
        ReplyCase{"id_empty_array", R"({"content":[{"vendorId":1,"ioddId":[]}]})", Outcome::NoHit},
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

TEST(SearchUrls, CarryTheFixedParametersAndTheQuotedEncodedName) {
  EXPECT_EQ(repository::search_url("https://finder.test", "AB 5/C"),
            "https://finder.test/api/drivers?page=0&size=8&status=APPROVED&status=UPLOADED"
            "&productName=%22AB%205/C%22");
  EXPECT_EQ(repository::download_url("https://finder.test", {"310", "a b"}),
            "https://finder.test/api/vendors/310/iodds/a b/files/zip/rated");
}

}  // namespace
