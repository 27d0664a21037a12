#pragma once

#include <stdexcept>

namespace cli {

// A command line, inventory, password file or archive list the program
// cannot work with. It is reported before anything is sent to a master or
// the finder, and the program exits with status 2.
class InputError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace cli
