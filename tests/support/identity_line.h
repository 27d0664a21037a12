#pragma once

// The line that says which IODD an archive holds, for an archive the
// simulator serves for `product` (sim::make_iodd_zip): the tests spell it
// out here once, not through the code that writes it.

#include <string>

#include "sim/iodd_archive.h"

namespace testing_support {

inline std::string sim_identity_line(const std::string& product) {
  return product + ": IODD V1.0.0 of 2023-05-11 by ORVEL Automation, device id " +
         std::to_string(sim::iodd_device_id(product)) + ", IO-Link V1.1, stamp verified.";
}

}  // namespace testing_support
