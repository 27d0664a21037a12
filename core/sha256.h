#pragma once

// SHA-256 through OpenSSL's EVP interface: the digest that pins an archive
// (the lock file, the fetch results) is the one every other tool computes.

#include <cstddef>
#include <string>

struct evp_md_ctx_st;

namespace tavrin {

// A digest fed piece by piece, so a download is hashed as it arrives and
// never has to be held in memory or read again.
class Sha256 {
 public:
  // Throws std::runtime_error when OpenSSL cannot set the digest up.
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  // False once OpenSSL has refused a piece; the digest is then worthless
  // and hex_digest() throws. Never throws, so it can run inside libcurl's
  // write callback.
  bool update(const void* data, std::size_t size) noexcept;

  // The lower-case hex digest of every byte fed so far. Ends the digest:
  // call it once. Throws std::runtime_error after a refused update.
  std::string hex_digest();

 private:
  evp_md_ctx_st* context_ = nullptr;
  bool failed_ = false;
};

// The lower-case hex SHA-256 of every byte in the open file, read with
// pread(2) from offset 0 on: the descriptor's own offset does not move, so a
// file shared with a reader stays where that reader left it. Throws
// std::system_error when the file cannot be read.
std::string sha256_of_fd(int fd);

// The lower-case hex digest of `text`.
std::string sha256_of_text(const std::string& text);

}  // namespace tavrin
