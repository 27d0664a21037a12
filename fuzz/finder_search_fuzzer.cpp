// The body of an IODD finder search reply, read as the search reads it. It
// may be refused (a transport failure for text that is not JSON, a runtime
// error for JSON without usable hits), never crash; a hit it accepts must
// name an IODD, since its id becomes part of the download path.

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "fuzz/fuzz_support.h"
#include "repository/finder_search.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    const auto hit = repository::first_hit(fuzz::text_of(data, size));
    // The vendor id may print as anything, "null" included: the finder
    // answers such a download as it sees fit.
    if (hit) fuzz::require(!hit->iodd_id.empty(), "first_hit accepted a hit whose ioddId prints as nothing");
  } catch (const std::exception&) {
    // Refused, as documented (net::TransportError derives from it too).
  }
  return 0;
}
