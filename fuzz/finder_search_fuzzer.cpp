// The body of an IODD finder search reply, read and judged as a fetch reads
// it. It may be refused (a transport failure for text that is not JSON, a
// runtime error for JSON without usable hits), never crash; a hit it
// chooses must carry plain ids, since they become part of the download
// path, and a search without a chosen hit must say why.

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "fuzz/fuzz_support.h"
#include "repository/finder_search.h"
#include "repository/hit_choice.h"
#include "repository/hit_rules.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string product = "PX-310 Pressure Sensor";
  try {
    const auto hits = repository::read_hits(fuzz::text_of(data, size), product);
    for (const auto& read : hits) {
      if (read.refusal != repository::HitRefusal::None) continue;
      fuzz::require(repository::is_plain_id(read.hit.vendor_id) && repository::is_plain_id(read.hit.iodd_id),
                    "read_hits accepted a hit whose ids are not plain");
    }
    const auto lookup = repository::choose_hit(product, 200, hits, "");
    fuzz::require(lookup.hit.has_value() != !lookup.failure.empty(), "a lookup must have a hit or say why not");
  } catch (const std::exception&) {
    // Refused, as documented (net::TransportError derives from it too).
  }
  return 0;
}
