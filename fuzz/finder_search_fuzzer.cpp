// The body of an IODD finder search reply, read and judged as a fetch reads
// it, with a --pick: the input's first line is the ioddId picked (empty:
// none), the rest the body. It may be refused (a transport failure for text
// that is not JSON, a runtime error for JSON without usable hits), never
// crash. A hit it reads must carry plain ids, and a number it shows keeps
// its digits; the hit it chooses is the first acceptable one (with a pick,
// the first whose ioddId is the pick) and its download address keeps the
// finder's fixed path, the ids two plain segments of it; a search without
// a chosen hit says why.

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fuzz/fuzz_support.h"
#include "repository/finder_search.h"
#include "repository/hit_choice.h"
#include "repository/hit_rules.h"

namespace {

const std::string kBase = "https://finder.test";
const std::string kProduct = "PX-310 Pressure Sensor";

std::vector<std::string> segments_of(const std::string& path) {
  std::vector<std::string> segments;
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = path.find('/', start);
    segments.push_back(path.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
    if (slash == std::string::npos) return segments;
    start = slash + 1;
  }
}

void check_download_url(const repository::IoddHit& hit) {
  const std::string url = repository::download_url(kBase, hit);
  fuzz::require(url.rfind(kBase + "/", 0) == 0, "a download address on another host");
  fuzz::require(url.find_first_of("?#%\\ ") == std::string::npos, "a download address with a query or an escape");
  const std::vector<std::string> path = segments_of(url.substr(kBase.size() + 1));
  fuzz::require(path.size() == 8 && path[0] == "api" && path[1] == "vendors" && path[2] == hit.vendor_id &&
                    path[3] == "iodds" && path[4] == hit.iodd_id && path[5] == "files" && path[6] == "zip" &&
                    path[7] == "rated",
                "a download address whose path the reply changed");
}

// The productName members of the reply's hits that are whole numbers: shown
// as their digits, never as another number.
void check_numbers_shown(const std::string& body, const std::vector<repository::ReadHit>& hits) {
  const nlohmann::json reply = nlohmann::json::parse(body, nullptr, false);
  if (!reply.is_object() || !reply.contains("content") || !reply["content"].is_array()) return;
  const nlohmann::json& content = reply["content"];
  for (std::size_t i = 0; i < content.size() && i < hits.size(); ++i) {
    if (!content[i].is_object() || !content[i].contains("productName")) continue;
    const nlohmann::json& name = content[i]["productName"];
    if (name.is_number_unsigned() && name.get<std::uint64_t>() != 0) {
      fuzz::require(hits[i].hit.product_name == std::to_string(name.get<std::uint64_t>()),
                    "a hit's product name number shown as another number");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input = fuzz::text_of(data, size);
  const std::size_t line_end = input.find('\n');
  const std::string pick = line_end == std::string::npos ? "" : input.substr(0, line_end);
  const std::string body = line_end == std::string::npos ? input : input.substr(line_end + 1);
  std::vector<repository::ReadHit> hits;
  try {
    hits = repository::read_hits(body, kProduct);
  } catch (const std::exception&) {
    return 0;  // refused, as documented (net::TransportError derives from it too)
  }
  for (const auto& read : hits) {
    if (read.refusal != repository::HitRefusal::None) continue;
    fuzz::require(repository::is_plain_id(read.hit.vendor_id) && repository::is_plain_id(read.hit.iodd_id),
                  "read_hits accepted a hit whose ids are not plain");
  }
  check_numbers_shown(body, hits);

  const repository::Lookup lookup = repository::choose_hit(kProduct, 200, hits, pick);
  fuzz::require(lookup.hit.has_value() != !lookup.failure.empty(), "a lookup must have a hit or say why not");
  const repository::ReadHit* first = nullptr;
  for (const auto& read : hits) {
    if (read.refusal == repository::HitRefusal::None && (pick.empty() || read.hit.iodd_id == pick)) {
      first = &read;
      break;
    }
  }
  fuzz::require((first != nullptr) == lookup.hit.has_value(), "a hit chosen where none fits, or none where one does");
  if (!lookup.hit) return 0;
  fuzz::require(lookup.hit->iodd_id == first->hit.iodd_id && lookup.hit->vendor_id == first->hit.vendor_id,
                "the chosen hit is not the first that fits");
  check_download_url(*lookup.hit);
  return 0;
}
