// A master's device listing, decoded as discovery decodes it and read by both
// families' port filters. A document may be refused (an exception the run
// ends on), never crash, and never pass for a transport failure: the window
// reports those as an unreachable master.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/bounded_json.h"
#include "fuzz/fuzz_support.h"
#include "masters/device_documents.h"
#include "net/transport_error.h"

namespace {

using NameFilter = std::vector<std::string> (*)(const nlohmann::json&);

void read_names(NameFilter filter, const nlohmann::json& document, const char* family) {
  try {
    for (const std::string& name : filter(document)) {
      // Only present names are listed, and a present value never prints as
      // nothing: an empty entry would be a device without a name to search.
      fuzz::require(!name.empty(), std::string(family) + " listed an empty product name");
    }
  } catch (const net::TransportError&) {
    fuzz::broken(std::string(family) + " reported an unreadable document as a transport failure");
  } catch (const std::exception&) {
    // A document the run cannot read: refused, as documented.
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  nlohmann::json document;
  try {
    document = tavrin::parse_json_within(fuzz::text_of(data, size));
  } catch (const tavrin::JsonRefused&) {
    return 0;
  }
  if (document.is_discarded()) return 0;
  read_names(masters::orvel45_valid_names, document, "orvel45_valid_names");
  read_names(masters::orvel20_valid_names, document, "orvel20_valid_names");
  return 0;
}
