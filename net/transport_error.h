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

}  // namespace net
