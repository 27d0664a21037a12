/*
 * Checks the two halves of HTTP Digest handling in sim: splitting a header into a map of fields,
 * and computing the response value from the credentials, the request and the nonces.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "sim/digest_guard.h"

namespace {

using Fields = std::map<std::string, std::string>;

struct ParseCase {
  const char* name;
  std::string header;
  Fields expected;
};

class ParseDigestFieldsTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseDigestFieldsTest, Parses) {
  EXPECT_EQ(sim::parse_digest_fields(GetParam().header), GetParam().expected);
}

// Quoted and bare values end up alike, without quotes or backslashes, and a comma inside quotes
// does not split a field. Keys are lower-cased but values keep their case, so realm="ORVEL" stays
// ORVEL. Malformed input never fails here: an unclosed quote runs to the end of the header, and
// pieces without "=", such as "junk", are skipped. The scheme word is optional.
INSTANTIATE_TEST_SUITE_P(
    Headers, ParseDigestFieldsTest,
    ::testing::Values(
        ParseCase{"QuotedAndBare",
                  R"(Digest realm="ORVEL", qop="auth", algorithm=MD5, nonce="abc")",
                  {{"realm", "ORVEL"}, {"qop", "auth"}, {"algorithm", "MD5"}, {"nonce", "abc"}}},
        ParseCase{"CommaInsideQuotes", R"(Digest realm="a, b", nc=00000001)", {{"realm", "a, b"}, {"nc", "00000001"}}},
        ParseCase{"EscapedQuote", R"(Digest username="say \"hi\"")", {{"username", "say \"hi\""}}},
        ParseCase{
            "KeysLowerCasedSpacesAround", "Digest  Realm = \"r\" ,NC= 00000002 ", {{"realm", "r"}, {"nc", "00000002"}}},
        ParseCase{"NoScheme", R"(realm="r", stale=true)", {{"realm", "r"}, {"stale", "true"}}},
        ParseCase{"UnterminatedQuote", R"(Digest realm="open)", {{"realm", "open"}}},
        ParseCase{"TokensWithoutValues", "Digest , junk, realm=x", {{"realm", "x"}}}, ParseCase{"Empty", "", {}}),
    [](const auto& info) { return std::string(info.param.name); });

// RFC 7616 section 3.9.1 works one request through with both algorithms.
TEST(DigestResponseTest, MatchesTheRfcExample) {
  // Everything but the algorithm is fixed, so the two results differ only through the hash. The
  // order is user, realm, password, method, URI, nonce, nonce count and client nonce; since all
  // but the first are text, swapped arguments would still compile.
  const auto response = [](sim::DigestGuard::Algorithm algorithm) {
    return sim::digest_response(algorithm, "Mufasa", "http-auth@example.org", "Circle of Life", "GET",
                                "/dir/index.html", "7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v", "00000001",
                                "f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ");
  };
  // 32 hex digits for MD5 and 64 for SHA-256, in lower case; the comparison is exact.
  EXPECT_EQ(response(sim::DigestGuard::Algorithm::Md5), "8ca523f5e9506fed4657c9700eebdbec");
  EXPECT_EQ(response(sim::DigestGuard::Algorithm::Sha256),
            "753927fa0e85d155564e2e272a28d1802ca10daf4496794697cf8db5856cb6c1");
}

}  // namespace
