// net::Session against the simulator over real loopback sockets: what the
// peer receives, Digest with each algorithm and nonce policy (counted from the
// simulator's own record), and every kind of transport failure.

#include "net/session.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "core/limits.h"
#include "sim/digest_guard.h"
#include "sim/server.h"
#include "sim/test_ca.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using sim::DigestGuard;
using sim::ScriptedReply;

constexpr int kOctet = 11;
// With zero in the third slot, the second limit of 10 s is the one that bounds these requests. The
// transport failure test swaps these around to provoke each kind of timeout.
const net::Timeouts kQuick{2000ms, 10000ms, 0s};

// The setup callback borrows `guard` by reference, while the route handlers capture nothing and so
// can outlive this call. A null guard leaves /item open to everyone.
std::unique_ptr<sim::Server> echo_server(std::shared_ptr<DigestGuard> guard = nullptr) {
  return sim::start_on_free_loopback(kOctet, [&](sim::Server& s) {
    s.on_get("/item", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"ok":true})", "application/json");
    });
    // Answers with the body's length in decimal, so a 101-byte post gets "101". A truncated or
    // doubled body shows up as a different number.
    s.on_post("/item", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(std::to_string(req.body.size()), "text/plain");
    });
    if (guard) s.protect("/item", guard);
  });
}

std::string url(const sim::Server& s, const std::string& path = "/item") {
  return s.base_url() + path;
}

// Sends four requests through one session and then reads them back by index from the simulator's
// record: GET, raw, JSON, form. Adding a request in between shifts every index below it.
TEST(HttpSession, SendsEachBodyKindAsGiven) {
  auto server = echo_server();
  net::Session session;

  auto reply = session.get(url(*server), kQuick);
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, R"({"ok":true})");

  // The explicit length 2 keeps the leading NUL, at which a plain C string would end. The literals
  // stay apart because "\x01b" would be read as one hex escape. The total is 2 + 6 + 1 = 9 bytes,
  // so the reply is "9".
  const std::string raw = std::string("\x00\x01", 2) + "binary" + "\xff";
  EXPECT_EQ(session.post_raw(url(*server), raw, kQuick).body, std::to_string(raw.size()));
  session.post_json(url(*server), R"({"b":1,"a":2})", kQuick);
  session.post_form(url(*server),
                    {{"name", "pack.zip", std::nullopt, std::nullopt, std::nullopt},
                     {"itemid", "", std::nullopt, std::nullopt, std::nullopt},
                     {"userfile", "PK\x03\x04", "pack.zip", "application/x-zip-compressed", std::nullopt}},
                    kQuick);

  const auto got = server->requests();
  // Stops the test here if a request is missing, since the checks below index into `got`.
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0].method, "GET");
  EXPECT_EQ(got[1].method, "POST");
  EXPECT_EQ(got[1].body, raw);
  EXPECT_FALSE(got[1].header("Content-Type").has_value()) << "raw chunks carry no content type";
  EXPECT_FALSE(got[1].header("Expect").has_value());
  EXPECT_EQ(got[2].body, R"({"b":1,"a":2})");
  EXPECT_EQ(got[2].header("Content-Type").value_or(""), "application/json");

  const std::string& form = got[3].body;
  EXPECT_NE(got[3].header("Content-Type").value_or("").find("multipart/form-data; boundary="), std::string::npos);
  const auto name_at = form.find("name=\"name\"");
  const auto item_at = form.find("name=\"itemid\"");
  const auto file_at = form.find("name=\"userfile\"; filename=\"pack.zip\"");
  // A part that was not found has position npos, the largest value, so "item_at < file_at" would
  // hold for a missing file. Hence each position is asserted before the order is compared.
  ASSERT_NE(name_at, std::string::npos);
  ASSERT_NE(item_at, std::string::npos);
  ASSERT_NE(file_at, std::string::npos);
  EXPECT_LT(name_at, item_at);
  EXPECT_LT(item_at, file_at);
  EXPECT_NE(form.find("Content-Type: application/x-zip-compressed"), std::string::npos);

  EXPECT_EQ(server->connection_count(), 1u) << "one session keeps one connection";
  // The session's own counters must agree with what the simulator counted on its side.
  EXPECT_EQ(session.stats().requests, 4);
  EXPECT_EQ(session.stats().connections, 1);
}

TEST(HttpSession, HttpErrorStatusIsAReplyNotAFailure) {
  auto server = echo_server();
  // A scripted reply goes ahead of the route's handler and is used up by one request; after that
  // the handler answers again.
  server->script("GET", "/item", {ScriptedReply{503, "busy", "text/plain", {}}});
  net::Session session;
  const auto reply = session.get(url(*server), kQuick);
  EXPECT_EQ(reply.status, 503);
  EXPECT_EQ(reply.body, "busy");
}

struct DigestCase {
  // Becomes the test name's suffix, so it must be unique and hold only letters, digits and
  // underscores.
  const char* name;
  DigestGuard::Algorithm algorithm;
  DigestGuard::NoncePolicy policy;
  // Requests on the wire for five exchanges, as designed: one challenge then
  // reused answers; or, against a peer that refuses reuse, a refused reuse
  // once and then challenge + answer for every exchange.
  size_t requests_for_five;
};

class HttpSessionDigest : public ::testing::TestWithParam<DigestCase> {};

// Runs five exchanges against one guard and counts what crossed the wire. The status alone would
// not show a needless extra round trip or a request that was accepted twice.
TEST_P(HttpSessionDigest, EveryExchangeIsAcceptedOnOneConnection) {
  const DigestCase& c = GetParam();
  auto guard = std::make_shared<DigestGuard>(DigestGuard::Options{"admin", "marbles", "ORVEL", c.algorithm, c.policy});
  auto server = echo_server(guard);
  net::Session session;
  session.set_digest(net::DigestCredentials{"admin", "marbles"});

  // Even rounds are GETs, odd ones POSTs of 101 and 103 bytes. The lengths differ, so the reply to
  // one post cannot pass for the reply to the other.
  for (int i = 0; i < 5; ++i) {
    const auto reply = i % 2 == 0 ? session.get(url(*server), kQuick)
                                  : session.post_raw(url(*server), std::string(100 + i, 'x'), kQuick);
    ASSERT_EQ(reply.status, 200) << "exchange " << i;
    if (i % 2 == 1) {
      EXPECT_EQ(reply.body, std::to_string(100 + i)) << "the body arrived exactly once";
    }
  }

  const auto got = server->requests();
  // The record also holds the requests that the guard turned down, so accepted ones are counted by
  // verdict: 5 of 6 with a reusable nonce, 5 of 11 with a single-use one.
  size_t accepted = 0;
  for (const auto& r : got) accepted += r.digest_verdict == "ok" ? 1 : 0;
  EXPECT_EQ(accepted, 5u) << "each exchange is accepted once, none twice";
  EXPECT_EQ(got.size(), c.requests_for_five);
  EXPECT_EQ(server->connection_count(), 1u);
  // Checked for SHA-256 alone: in Digest an absent algorithm means MD5, so an MD5 answer need not
  // name one.
  if (c.algorithm == DigestGuard::Algorithm::Sha256) {
    EXPECT_EQ(got.back().digest_fields.at("algorithm"), "SHA-256");
  }
}

// Reusable nonces cost one challenge and five answers, 1 + 5 = 6. With stale nonces each exchange
// takes two requests, 5 x 2 = 10.
INSTANTIATE_TEST_SUITE_P(
    Policies, HttpSessionDigest,
    ::testing::Values(
        DigestCase{"md5_reusable", DigestGuard::Algorithm::Md5, DigestGuard::NoncePolicy::Reusable, 6},
        DigestCase{"sha256_reusable", DigestGuard::Algorithm::Sha256, DigestGuard::NoncePolicy::Reusable, 6},
        // 2 + (1 refused + 2) + 2 + 2 + 2
        DigestCase{"md5_single_use", DigestGuard::Algorithm::Md5, DigestGuard::NoncePolicy::SingleUse, 11},
        DigestCase{"sha256_single_use", DigestGuard::Algorithm::Sha256, DigestGuard::NoncePolicy::SingleUse, 11},
        // stale=true is answered by libcurl itself: reuse refused, then answered.
        DigestCase{"md5_stale", DigestGuard::Algorithm::Md5, DigestGuard::NoncePolicy::Stale, 10}),
    [](const auto& info) { return std::string(info.param.name); });

// The session keeps the challenge from the first 401, although it had no credentials then. The
// next request can therefore carry an answer at once: two requests in all, where a forgotten
// challenge would make it three.
TEST(HttpSession, ChallengeFromAnUnauthenticatedRequestIsAnsweredWithOneMoreRequest) {
  auto guard = std::make_shared<DigestGuard>(DigestGuard::Options{"Admin", "secret"});
  auto server = echo_server(guard);
  net::Session session;
  EXPECT_EQ(session.get(url(*server), kQuick).status, 401);
  session.set_digest(net::DigestCredentials{"Admin", "secret"});
  EXPECT_EQ(session.get(url(*server), kQuick).status, 200);
  EXPECT_EQ(server->requests().size(), 2u);
}

// Refused credentials come back as a plain 401 reply, not as an exception or an endless exchange.
// The second request shows that the session still works after the first refusal.
TEST(HttpSession, WrongPasswordEndsWithTheFinal401) {
  auto guard = std::make_shared<DigestGuard>(DigestGuard::Options{"admin", "right"});
  auto server = echo_server(guard);
  net::Session session;
  session.set_digest(net::DigestCredentials{"admin", "wrong"});
  EXPECT_EQ(session.get(url(*server), kQuick).status, 401);
  EXPECT_EQ(session.get(url(*server), kQuick).status, 401);
  for (const auto& r : server->requests()) EXPECT_NE(r.digest_verdict, "ok");
}

// Performs the same request twice: the scripted 404 lands in reply.body, then the handler's 200
// goes to the sink and leaves reply.body empty.
TEST(HttpSession, BodySinkReceivesOnlyASuccessfulBody) {
  auto server = echo_server();
  server->script("GET", "/item", {ScriptedReply{404, "not here", "text/plain", {}}});
  net::Session session;
  std::string sunk;
  net::Request request;
  request.url = url(*server);
  request.timeouts = kQuick;
  request.body_sink = [&](const char* d, std::size_t n) {
    sunk.append(d, n);
    return true;
  };
  auto missing = session.perform(request);
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, "not here");
  EXPECT_TRUE(sunk.empty());

  auto found = session.perform(request);
  EXPECT_EQ(found.status, 200);
  EXPECT_TRUE(found.body.empty());
  EXPECT_EQ(sunk, R"({"ok":true})");
}

// A download's cap is as large as an archive; an error page beside it must
// not be held in memory up to that cap.
TEST(HttpSession, ReplyBesideABodySinkIsKeptOnlyInPart) {
  auto server = echo_server();
  // The page of 1 MiB is far below max_body at 256 MiB, so that cap cannot be what shortens it.
  // The cut is no failure either: perform returns normally with the status and the first
  // kMaxUnsunkBody bytes.
  server->script("GET", "/item", {ScriptedReply{404, std::string(1024 * 1024, 'e'), "text/plain", {}}});
  net::Session session;
  net::Request request;
  request.url = url(*server);
  request.timeouts = kQuick;
  request.max_body = 256u * 1024u * 1024u;
  request.body_sink = [](const char*, std::size_t) { return true; };
  const auto reply = session.perform(request);
  EXPECT_EQ(reply.status, 404);
  EXPECT_EQ(reply.body, std::string(tavrin::limits::kMaxUnsunkBody, 'e'));
}

// The sink's exception must leave perform with its type and text intact, so a caller can tell a
// full disk from a broken connection.
TEST(HttpSession, ExceptionFromTheBodySinkReachesTheCallerUnchanged) {
  auto server = echo_server();
  net::Session session;
  net::Request request;
  request.url = url(*server);
  request.timeouts = kQuick;
  request.body_sink = [](const char*, std::size_t) -> bool { throw std::logic_error("disk full"); };
  try {
    session.perform(request);
    FAIL() << "expected the sink's exception";
  } catch (const net::TransportError&) {
    FAIL() << "a failed write is not a transport failure";
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "disk full");
  }
}

// Catches TransportError and nothing else; another exception escapes and fails the calling test.
// Callers drop a word's first letter, as in "onnect", so the match does not depend on its capital.
void expect_transport_error(const std::function<void()>& request, const std::string& fragment) {
  try {
    request();
    FAIL() << "expected a TransportError containing \"" << fragment << "\"";
  } catch (const net::TransportError& e) {
    EXPECT_NE(std::string(e.what()).find(fragment), std::string::npos) << e.what();
  }
}

TEST(HttpSession, TransportFailuresCarryReadableDescriptions) {
  net::Session session;
  // Nothing listens on port 9 of this loopback address.
  expect_transport_error([&] { session.get("http://127.11.250.250:9/x", kQuick); }, "onnect");

  auto server = echo_server();
  // Each of the two calls below uses up one stall. At 3000 ms it outlasts both limits, 1 s and 500
  // ms, so the client gives up before the simulator does.
  ScriptedReply stall;
  stall.fault = ScriptedReply::Fault::Stall;
  stall.stall = 3000ms;
  server->script("GET", "/item", {stall, stall});
  // Zero switches a limit off. Here only the third one can end the wait, in the next call only the
  // second, and each has its own description.
  expect_transport_error([&] { session.get(url(*server), net::Timeouts{2000ms, 0ms, 1s}); }, "too slow");
  expect_transport_error([&] { session.get(url(*server), net::Timeouts{2000ms, 500ms, 0s}); }, "imed out");

  ScriptedReply drop;
  drop.fault = ScriptedReply::Fault::DropMidBody;
  drop.body = std::string(4096, 'z');
  server->script("GET", "/item", {drop});
  // A new session starts without the connections that the two timeouts cut short.
  net::Session fresh;
  EXPECT_THROW(fresh.get(url(*server), kQuick), net::TransportError);
}

// Sets an environment variable for the length of a scope and then puts the earlier state back. The
// change is visible to the whole process, not just to the code in the scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    // Copied, because the pointer from getenv may no longer be valid after setenv.
    if (const char* old = std::getenv(name)) old_ = old;
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    // An empty old value is restored as empty; only a variable that did not exist before is
    // removed.
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  // Holds just the pointer, so the name must outlive the object, as a string literal does.
  const char* name_;
  std::optional<std::string> old_;
};

// The route is registered before the server starts, so the first request already finds it. Only
// the server's certificate and key are used here; trusting their issuer is left to the client's
// side.
std::unique_ptr<sim::Server> https_server(const sim::TestCertificates& certs) {
  sim::Server::Options options;
  options.cert_file = certs.server_cert_file;
  options.key_file = certs.server_key_file;
  auto server = std::make_unique<sim::Server>(options);
  server->on_get("/item",
                 [](const httplib::Request&, httplib::Response& res) { res.set_content("secure", "text/plain"); });
  server->start();
  return server;
}

TEST(HttpSession, HttpsTrustsTheNamedCaAndRefusesOthers) {
  testing_support::TempDir dir;
  // Separate directories keep the two sets of certificate files from overwriting each other.
  const auto trusted = sim::generate_test_certificates((dir / "ca").string());
  const auto untrusted = sim::generate_self_signed((dir / "self").string());
  auto good = https_server(trusted);
  auto bad = https_server(untrusted);

  // Set before the session exists, so it holds whether the session reads it on construction or on
  // each request. One session then talks to both servers: accepting the first must not make it
  // accept the second.
  ScopedEnv bundle("CURL_CA_BUNDLE", trusted.ca_cert_file);
  net::Session session;
  EXPECT_EQ(session.get(good->base_url() + "/item", kQuick).body, "secure");
  expect_transport_error([&] { session.get(bad->base_url() + "/item", kQuick); }, "certificate");
}

TEST(HttpSession, SslCertFileIsReadWhenCurlCaBundleIsUnset) {
  testing_support::TempDir dir;
  const auto trusted = sim::generate_test_certificates((dir / "ca").string());
  auto good = https_server(trusted);
  const char* old_bundle = std::getenv("CURL_CA_BUNDLE");
  // Copied before unsetenv, as the pointer from getenv refers to the environment itself.
  const std::optional<std::string> saved = old_bundle ? std::optional<std::string>(old_bundle) : std::nullopt;
  // Were this variable still set, a success would not show which of the two had supplied the CA.
  unsetenv("CURL_CA_BUNDLE");
  {
    ScopedEnv cert_file("SSL_CERT_FILE", trusted.ca_cert_file);
    net::Session session;
    // An EXPECT rather than an ASSERT, so a failed check still goes on to restore CURL_CA_BUNDLE
    // below.
    EXPECT_EQ(session.get(good->base_url() + "/item", kQuick).status, 200);
  }
  if (saved) setenv("CURL_CA_BUNDLE", saved->c_str(), 1);
}

}  // namespace
