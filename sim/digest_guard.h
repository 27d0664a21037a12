#pragma once

// A strict HTTP Digest access authentication checker (RFC 7616): MD5 and
// SHA-256, qop=auth. It issues challenges, checks each answer's user, realm,
// URI, nonce, nonce count and response, and refuses anything else.

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

namespace sim {

class DigestGuard {
 public:
  enum class Algorithm { Md5, Sha256 };
  enum class NoncePolicy {
    Reusable,   // a nonce serves any number of requests with rising nonce counts
    SingleUse,  // a nonce serves one request; reuse gets a fresh 401, stale=false
    Stale,      // a nonce serves one request; reuse gets a fresh 401, stale=true
  };
  struct Options {
    std::string user = "admin";
    std::string password = "marbles";
    std::string realm = "ORVEL";
    Algorithm algorithm = Algorithm::Md5;
    NoncePolicy nonce_policy = NoncePolicy::Reusable;
  };

  struct Verdict {
    bool accepted = false;
    std::string reason;                         // "ok", or why it was refused ("no credentials", "wrong response", ...)
    std::map<std::string, std::string> fields;  // the parsed Authorization header
    bool stale = false;                         // challenge with stale=true
  };

  explicit DigestGuard(Options options);

  // Checks the Authorization header value (may be empty) of a request with
  // this method and request-target.
  Verdict check(const std::string& method, const std::string& uri, const std::string& authorization);

  // A fresh WWW-Authenticate header value (a new nonce).
  std::string challenge(bool stale);

  const Options& options() const { return options_; }

  // How many answers were accepted so far.
  unsigned long accepted_count() const;

 private:
  Options options_;
  std::string opaque_;  // one per guard; every answer must echo it
  mutable std::mutex mutex_;
  unsigned long accepted_ = 0;
  std::map<std::string, unsigned long> nonces_;  // nonce -> highest nc seen (0: unused)
  std::set<std::string> spent_;                  // single-use nonces already used
};

// Parses the value of a Digest Authorization or WWW-Authenticate header.
// Keys come out in lower case, quoted values unquoted and unescaped.
std::map<std::string, std::string> parse_digest_fields(const std::string& header_value);

// "MD5" or "SHA-256", as written in the algorithm parameter.
const char* algorithm_name(DigestGuard::Algorithm algorithm);

// The qop=auth `response` of RFC 7616 section 3.4.1, in lower-case hex.
std::string digest_response(DigestGuard::Algorithm algorithm, const std::string& user, const std::string& realm,
                            const std::string& password, const std::string& method, const std::string& uri,
                            const std::string& nonce, const std::string& nc, const std::string& cnonce);

}  // namespace sim
