/*
 * Parses Digest credentials, recomputes the response they should carry and decides whether to
 * accept the request. challenge() has to run first, because check() accepts only nonces recorded
 * there. Nonce state changes only after the response has matched, so a refused answer uses nothing
 * up. mutex_ guards the nonce tables and the accepted count; options_ and opaque_ are set at
 * construction and only read afterwards.
 */
#include "sim/digest_guard.h"

#include <algorithm>
#include <cctype>

#include "sim/crypto.h"

namespace sim {
namespace {

std::string lower(std::string text) {
  // The lambda takes unsigned char because std::tolower is undefined for negative values other
  // than EOF.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string trim(const std::string& text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && is_space(text[begin])) ++begin;
  while (end > begin && is_space(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

std::string hash_hex(DigestGuard::Algorithm algorithm, const std::string& bytes) {
  return algorithm == DigestGuard::Algorithm::Md5 ? md5_hex(bytes) : sha256_hex(bytes);
}

// The nonce count is exactly eight hex digits (RFC 7616 section 3.4).
bool parse_nonce_count(const std::string& text, unsigned long& value) {
  if (text.size() != 8) return false;
  // std::stoul alone would also take a sign, leading blanks or a 0x prefix. After this check it
  // cannot throw either, as eight digits reach at most FFFFFFFF.
  if (!std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isxdigit(c) != 0; })) return false;
  value = std::stoul(text, nullptr, 16);
  return true;
}

}  // namespace

const char* algorithm_name(DigestGuard::Algorithm algorithm) {
  return algorithm == DigestGuard::Algorithm::Md5 ? "MD5" : "SHA-256";
}

std::string digest_response(DigestGuard::Algorithm algorithm, const std::string& user, const std::string& realm,
                            const std::string& password, const std::string& method, const std::string& uri,
                            const std::string& nonce, const std::string& nc, const std::string& cnonce) {
  const std::string ha1 = hash_hex(algorithm, user + ":" + realm + ":" + password);
  const std::string ha2 = hash_hex(algorithm, method + ":" + uri);
  // `nc` is hashed as the text the client sent, leading zeros included ("00000001"), so pass the
  // string and not the parsed number.
  return hash_hex(algorithm, ha1 + ":" + nonce + ":" + nc + ":" + cnonce + ":auth:" + ha2);
}

std::map<std::string, std::string> parse_digest_fields(const std::string& header_value) {
  std::map<std::string, std::string> fields;
  std::size_t pos = 0;
  const std::size_t size = header_value.size();
  // Skip the scheme token ("Digest") when there is one.
  while (pos < size && is_space(header_value[pos])) ++pos;
  std::size_t token_end = pos;
  while (token_end < size && !is_space(header_value[token_end]) && header_value[token_end] != '=' &&
         header_value[token_end] != ',')
    ++token_end;
  // Only a token followed by a blank counts as the scheme. In `Digest realm="x"` the position
  // moves past "Digest"; in `realm="x"` the token ends at '=' and is read again below as a key.
  if (token_end < size && is_space(header_value[token_end])) pos = token_end;

  while (pos < size) {
    while (pos < size && (is_space(header_value[pos]) || header_value[pos] == ',')) ++pos;
    const std::size_t key_begin = pos;
    while (pos < size && header_value[pos] != '=' && header_value[pos] != ',') ++pos;
    if (pos >= size || header_value[pos] == ',') continue;  // a token without a value: ignored
    const std::string key = lower(trim(header_value.substr(key_begin, pos - key_begin)));
    ++pos;  // '='
    while (pos < size && is_space(header_value[pos])) ++pos;
    std::string value;
    if (pos < size && header_value[pos] == '"') {
      ++pos;
      while (pos < size && header_value[pos] != '"') {
        // The backslash is dropped and the next character taken literally, so an escaped quote
        // does not end the value. A backslash that ends the text is kept.
        if (header_value[pos] == '\\' && pos + 1 < size) ++pos;
        value.push_back(header_value[pos++]);
      }
      if (pos < size) ++pos;  // closing quote
    } else {
      const std::size_t value_begin = pos;
      while (pos < size && header_value[pos] != ',') ++pos;
      value = trim(header_value.substr(value_begin, pos - value_begin));
    }
    // When a key is repeated, its last value wins.
    if (!key.empty()) fields[key] = value;
  }
  return fields;
}

DigestGuard::DigestGuard(Options options) : options_(std::move(options)), opaque_(random_hex(16)) {}

unsigned long DigestGuard::accepted_count() const {
  std::lock_guard lock(mutex_);
  return accepted_;
}

std::string DigestGuard::challenge(bool stale) {
  const std::string nonce = random_hex(16);
  {
    std::lock_guard lock(mutex_);
    // Zero means issued but unused. Since a count must exceed the stored one, the first answer
    // needs at least 00000001.
    nonces_[nonce] = 0;
  }
  std::string value = "Digest realm=\"" + options_.realm +
                      "\", qop=\"auth\", algorithm=" + algorithm_name(options_.algorithm) + ", nonce=\"" + nonce +
                      "\", opaque=\"" + opaque_ + "\"";
  if (stale) value += ", stale=true";
  return value;
}

DigestGuard::Verdict DigestGuard::check(const std::string& method, const std::string& uri,
                                        const std::string& authorization) {
  Verdict verdict;
  // Returns a copy of the verdict as filled so far, so a refusal after parsing still carries the
  // header's fields.
  const auto refuse = [&verdict](std::string reason) {
    verdict.reason = std::move(reason);
    return verdict;
  };
  const std::string trimmed = trim(authorization);
  if (trimmed.empty()) return refuse("no credentials");
  // substr stops at the end of the text, so a shorter header simply compares unequal, as does a
  // bare "Digest" once trimmed.
  if (lower(trimmed.substr(0, 7)) != "digest ") return refuse("not digest");
  verdict.fields = parse_digest_fields(trimmed);
  const auto& fields = verdict.fields;
  const auto field = [&fields](const char* name) -> const std::string* {
    auto it = fields.find(name);
    return it == fields.end() ? nullptr : &it->second;
  };

  for (const char* required : {"username", "realm", "nonce", "uri", "response", "qop", "nc", "cnonce"}) {
    if (field(required) == nullptr) return refuse(std::string("missing ") + required);
  }
  if (*field("username") != options_.user) return refuse("wrong user");
  if (*field("realm") != options_.realm) return refuse("wrong realm");
  const std::string& nonce = *field("nonce");
  {
    // The lock is held just for the lookup, not during the hashing below. No code erases nonces,
    // so the entry is still there when the lock is taken again.
    std::lock_guard lock(mutex_);
    if (nonces_.find(nonce) == nonces_.end()) return refuse("unknown nonce");
  }
  if (field("opaque") == nullptr || *field("opaque") != opaque_) return refuse("wrong opaque");
  // RFC 7616 lets a missing algorithm mean MD5; SHA-256 must be named.
  const std::string algorithm = field("algorithm") != nullptr ? lower(*field("algorithm")) : "md5";
  if (algorithm != lower(algorithm_name(options_.algorithm))) return refuse("wrong algorithm");
  if (*field("qop") != "auth") return refuse("wrong qop");
  if (*field("uri") != uri) return refuse("wrong uri");
  if (field("cnonce")->empty()) return refuse("missing cnonce");
  unsigned long nc = 0;
  if (!parse_nonce_count(*field("nc"), nc)) return refuse("bad nonce count");

  const std::string expected = digest_response(options_.algorithm, options_.user, options_.realm, options_.password,
                                               method, uri, nonce, *field("nc"), *field("cnonce"));
  // The expected value is lower-case hex, so the client's is lowered first and may arrive in
  // either case.
  if (lower(*field("response")) != expected) return refuse("wrong response");

  // Testing and updating the nonce state under one lock keeps two simultaneous requests with the
  // same nonce and count from both being accepted.
  std::lock_guard lock(mutex_);
  if (options_.nonce_policy != NoncePolicy::Reusable && spent_.count(nonce) != 0) {
    verdict.stale = options_.nonce_policy == NoncePolicy::Stale;
    return refuse(verdict.stale ? "stale nonce" : "nonce reused");
  }
  auto& highest = nonces_[nonce];
  // Counts must rise but may leave gaps: after 00000003, 00000005 passes, and a late 00000004 is
  // then refused.
  if (nc <= highest) return refuse("replayed nonce count");
  highest = nc;
  if (options_.nonce_policy != NoncePolicy::Reusable) spent_.insert(nonce);
  ++accepted_;
  verdict.accepted = true;
  verdict.reason = "ok";
  return verdict;
}

}  // namespace sim
