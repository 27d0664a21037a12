#pragma once

#include <stdexcept>
#include <string>

namespace net {

// A request that could not be completed (refused, reset, timed out, TLS
// verification failed, ...). what() is the description shown to the user,
// libcurl's own error text where it has one. An HTTP error status is not a
// TransportError: it is a reply, and the caller decides what it means.
class TransportError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A reply that arrived but was refused for its size (a body past the
// request's cap). libcurl itself refuses headers past 300 KiB, with a
// plain TransportError. Callers that read documents report it as a document they
// cannot read rather than as a peer they cannot reach; reason() says why
// without the URL ("the reply is larger than 1 MiB").
class ReplyRefused : public TransportError {
 public:
  ReplyRefused(const std::string& url, std::string reason)
      : TransportError("The reply from " + url + " was refused: " + reason), reason_(std::move(reason)) {}
  const std::string& reason() const { return reason_; }

 private:
  std::string reason_;
};

}  // namespace net
