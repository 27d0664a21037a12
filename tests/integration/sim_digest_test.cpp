// The simulator's Digest guard behind a real server: each strictness rule is
// shown with an Authorization header the test computes on its own.

#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/evp.h>

#include <functional>
#include <regex>
#include <string>

#include "sim/digest_guard.h"
#include "sim/server.h"
#include "support/hex_digest.h"

namespace {

using testing_support::hex_digest;

constexpr int OCTET = 81;
constexpr const char* USER = "admin";
constexpr const char* PASSWORD = "marbles";
constexpr const char* REALM = "ORVEL";

using Algorithm = sim::DigestGuard::Algorithm;
using NoncePolicy = sim::DigestGuard::NoncePolicy;

// A field of a WWW-Authenticate value, quoted or not ("" when absent).
std::string challenge_field(const std::string& challenge, const std::string& name) {
  const std::regex pattern("(?:^|[ ,])" + name + "=(?:\"([^\"]*)\"|([^, ]*))");
  std::smatch match;
  if (!std::regex_search(challenge, match, pattern)) return "";
  return match[1].matched ? match[1].str() : match[2].str();
}

// Everything that goes into one Authorization header; tests spoil one field.
struct Answer {
  Algorithm algorithm = Algorithm::Md5;
  std::string user = USER;
  std::string password = PASSWORD;
  std::string realm = REALM;
  std::string method = "GET";
  std::string uri;
  std::string nonce;
  std::string opaque;
  std::string nc = "00000001";
  std::string cnonce = "0a4f113b";
  std::string response_override;

  std::string response() const {
    const EVP_MD* md = algorithm == Algorithm::Md5 ? EVP_md5() : EVP_sha256();
    const std::string ha1 = hex_digest(md, user + ":" + realm + ":" + password);
    const std::string ha2 = hex_digest(md, method + ":" + uri);
    return hex_digest(md, ha1 + ":" + nonce + ":" + nc + ":" + cnonce + ":auth:" + ha2);
  }

  std::string header() const {
    return "Digest username=\"" + user + "\", realm=\"" + realm + "\", nonce=\"" + nonce + "\", uri=\"" + uri +
           "\", algorithm=" + (algorithm == Algorithm::Md5 ? "MD5" : "SHA-256") + ", response=\"" +
           (response_override.empty() ? response() : response_override) + "\", opaque=\"" + opaque +
           "\", qop=auth, nc=" + nc + ", cnonce=\"" + cnonce + "\"";
  }
};

class DigestGuardTest : public ::testing::Test {
 protected:
  void start(Algorithm algorithm, NoncePolicy policy = NoncePolicy::Reusable) {
    sim::DigestGuard::Options options;
    options.algorithm = algorithm;
    options.nonce_policy = policy;
    guard_ = std::make_shared<sim::DigestGuard>(options);
    server_ = sim::start_on_free_loopback(OCTET, [this](sim::Server& server) {
      const auto ok = [](const httplib::Request&, httplib::Response& res) { res.set_content("in", "text/plain"); };
      server.on_get("/api/status", ok);
      server.on_post("/api/upload", ok);
      server.on_get("/open", ok);
      server.protect("/api/", guard_);
    });
    http_ = std::make_unique<httplib::Client>(server_->host(), server_->port());
    http_->set_keep_alive(true);
    http_->set_tcp_nodelay(true);
  }

  // Asks without credentials and fills `answer` from the challenge.
  Answer challenged(const std::string& uri, Algorithm algorithm) {
    auto res = http_->Get(uri);
    EXPECT_TRUE(res);
    Answer answer;
    if (!res) return answer;
    EXPECT_EQ(res->status, 401);
    const std::string challenge = res->get_header_value("WWW-Authenticate");
    answer.algorithm = algorithm;
    answer.uri = uri;
    answer.nonce = challenge_field(challenge, "nonce");
    answer.opaque = challenge_field(challenge, "opaque");
    return answer;
  }

  httplib::Result send(const Answer& answer) {
    const httplib::Headers headers{{"Authorization", answer.header()}};
    if (answer.method == "POST") return http_->Post(answer.uri, headers, "body", "text/plain");
    return http_->Get(answer.uri, headers);
  }

  std::string last_verdict() const { return server_->requests().back().digest_verdict; }

  std::shared_ptr<sim::DigestGuard> guard_;
  std::unique_ptr<sim::Server> server_;
  std::unique_ptr<httplib::Client> http_;
};

class DigestAlgorithmTest : public DigestGuardTest, public ::testing::WithParamInterface<Algorithm> {};

TEST_P(DigestAlgorithmTest, ChallengesThenAcceptsACorrectAnswer) {
  start(GetParam());
  auto bare = http_->Get("/api/status");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->status, 401);
  const std::string challenge = bare->get_header_value("WWW-Authenticate");
  EXPECT_EQ(challenge.rfind("Digest ", 0), 0u) << challenge;
  EXPECT_EQ(challenge_field(challenge, "realm"), REALM);
  EXPECT_EQ(challenge_field(challenge, "qop"), "auth");
  EXPECT_EQ(challenge_field(challenge, "algorithm"), GetParam() == Algorithm::Md5 ? "MD5" : "SHA-256");
  EXPECT_EQ(challenge_field(challenge, "stale"), "");
  EXPECT_GE(challenge_field(challenge, "nonce").size(), 16u);
  EXPECT_FALSE(challenge_field(challenge, "opaque").empty());
  EXPECT_EQ(last_verdict(), "challenged");

  Answer answer = challenged("/api/status", GetParam());
  auto res = send(answer);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, "in");
  const auto recorded = server_->requests().back();
  EXPECT_EQ(recorded.digest_verdict, "ok");
  EXPECT_EQ(recorded.digest_fields.at("username"), USER);
  EXPECT_EQ(recorded.digest_fields.at("nc"), "00000001");
  EXPECT_EQ(recorded.digest_fields.at("uri"), "/api/status");

  // The same nonce serves more requests while the count rises, on any
  // method and URI under the prefix.
  answer.nc = "00000002";
  answer.method = "POST";
  answer.uri = "/api/upload";
  auto post = send(answer);
  ASSERT_TRUE(post);
  EXPECT_EQ(post->status, 200);
  EXPECT_EQ(guard_->accepted_count(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Algorithms, DigestAlgorithmTest, ::testing::Values(Algorithm::Md5, Algorithm::Sha256),
                         [](const auto& info) { return info.param == Algorithm::Md5 ? "MD5" : "SHA256"; });

struct Refusal {
  const char* name;
  std::function<void(Answer&)> spoil;
  const char* reason;
};
void PrintTo(const Refusal& refusal, std::ostream* out) {
  *out << refusal.name;
}

class DigestRefusalTest : public DigestGuardTest, public ::testing::WithParamInterface<Refusal> {};

TEST_P(DigestRefusalTest, RefusesWithAFreshChallenge) {
  start(Algorithm::Sha256);
  Answer answer = challenged("/api/status", Algorithm::Sha256);
  GetParam().spoil(answer);
  auto res = send(answer);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 401);
  const std::string challenge = res->get_header_value("WWW-Authenticate");
  EXPECT_FALSE(challenge_field(challenge, "nonce").empty());
  EXPECT_NE(challenge_field(challenge, "nonce"), answer.nonce);
  EXPECT_EQ(last_verdict(), GetParam().reason);
  EXPECT_EQ(guard_->accepted_count(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, DigestRefusalTest,
    ::testing::Values(
        Refusal{"WrongResponse", [](Answer& a) { a.response_override = std::string(64, '0'); }, "wrong response"},
        Refusal{"WrongPassword", [](Answer& a) { a.password = "pebbles"; }, "wrong response"},
        Refusal{"WrongUser", [](Answer& a) { a.user = "guest"; }, "wrong user"},
        Refusal{"WrongRealm", [](Answer& a) { a.realm = "other"; }, "wrong realm"},
        Refusal{"UnknownNonce", [](Answer& a) { a.nonce = "00112233445566778899aabbccddeeff"; }, "unknown nonce"},
        Refusal{"WrongOpaque", [](Answer& a) { a.opaque = "forged"; }, "wrong opaque"},
        Refusal{"WrongAlgorithm", [](Answer& a) { a.algorithm = Algorithm::Md5; }, "wrong algorithm"},
        Refusal{"EmptyCnonce", [](Answer& a) { a.cnonce = ""; }, "missing cnonce"},
        Refusal{"ShortNonceCount", [](Answer& a) { a.nc = "1"; }, "bad nonce count"},
        Refusal{"ZeroNonceCount", [](Answer& a) { a.nc = "00000000"; }, "replayed nonce count"}),
    [](const auto& info) { return std::string(info.param.name); });

// The URI check runs on the request target as sent, so a request sent to one
// URI with an answer computed for another is refused even if both are valid.
TEST_F(DigestGuardTest, AnswerMustNameTheRequestedUri) {
  start(Algorithm::Md5);
  Answer answer = challenged("/api/status", Algorithm::Md5);
  answer.uri = "/api/upload";                                                  // computed for /api/upload ...
  auto res = http_->Get("/api/status", {{"Authorization", answer.header()}});  // ... sent to /api/status
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 401);
  EXPECT_EQ(last_verdict(), "wrong uri");
}

TEST_F(DigestGuardTest, ReplayedNonceCountIsRefused) {
  start(Algorithm::Md5);
  Answer answer = challenged("/api/status", Algorithm::Md5);
  answer.nc = "00000005";
  ASSERT_EQ(send(answer)->status, 200);
  for (const char* nc : {"00000005", "00000004"}) {
    answer.nc = nc;
    auto res = send(answer);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 401) << nc;
    EXPECT_EQ(last_verdict(), "replayed nonce count") << nc;
  }
  answer.nc = "00000006";
  EXPECT_EQ(send(answer)->status, 200);
}

TEST_F(DigestGuardTest, NonDigestCredentialsAreRefused) {
  start(Algorithm::Md5);
  auto res = http_->Get("/api/status", {{"Authorization", "Basic YWRtaW46bWFyYmxlcw=="}});
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 401);
  EXPECT_EQ(last_verdict(), "not digest");
  EXPECT_FALSE(res->get_header_value("WWW-Authenticate").empty());
}

TEST_F(DigestGuardTest, PathsOutsideThePrefixAreOpen) {
  start(Algorithm::Md5);
  auto res = http_->Get("/open");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(last_verdict(), "");
}

// A challenge is not the peer's answer: it leaves scripted replies queued.
TEST_F(DigestGuardTest, ChallengesDoNotConsumeScripts) {
  start(Algorithm::Md5);
  sim::ScriptedReply busy;
  busy.status = 503;
  server_->script("GET", "/api/status", {busy});
  Answer answer = challenged("/api/status", Algorithm::Md5);
  auto res = send(answer);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 503);
  EXPECT_EQ(last_verdict(), "ok");
}

struct PolicyCase {
  const char* name;
  NoncePolicy policy;
  const char* reuse_reason;
  const char* reuse_stale;  // the stale field of the challenge after a reuse
};
void PrintTo(const PolicyCase& policy, std::ostream* out) {
  *out << policy.name;
}

class NoncePolicyTest : public DigestGuardTest, public ::testing::WithParamInterface<PolicyCase> {};

TEST_P(NoncePolicyTest, ASpentNonceGetsAFreshChallenge) {
  start(Algorithm::Md5, GetParam().policy);
  Answer answer = challenged("/api/status", Algorithm::Md5);
  ASSERT_EQ(send(answer)->status, 200);

  answer.nc = "00000002";  // a correct next answer on the spent nonce
  auto reused = send(answer);
  ASSERT_TRUE(reused);
  EXPECT_EQ(reused->status, 401);
  EXPECT_EQ(last_verdict(), GetParam().reuse_reason);
  const std::string challenge = reused->get_header_value("WWW-Authenticate");
  EXPECT_EQ(challenge_field(challenge, "stale"), GetParam().reuse_stale);

  Answer fresh = answer;
  fresh.nonce = challenge_field(challenge, "nonce");
  fresh.nc = "00000001";
  auto res = send(fresh);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(guard_->accepted_count(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Policies, NoncePolicyTest,
                         ::testing::Values(PolicyCase{"SingleUse", NoncePolicy::SingleUse, "nonce reused", ""},
                                           PolicyCase{"Stale", NoncePolicy::Stale, "stale nonce", "true"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
