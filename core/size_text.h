#pragma once

#include <cstdint>
#include <string>

namespace tavrin {

// A size for a message: "100 bytes", "256 KiB", "64 MiB" when it is a whole
// number of the unit, else "3.5 KiB" or "12.3 MiB".
std::string size_text(std::uint64_t bytes);

}  // namespace tavrin
