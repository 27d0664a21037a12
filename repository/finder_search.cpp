#include "repository/finder_search.h"

#include <stdexcept>

#include "core/json_rules.h"
#include "repository/iodd_finder.h"

namespace repository {

namespace rules = tavrin::json_rules;
using nlohmann::json;

std::string search_url(const std::string& base_url, const std::string& product_name) {
  // The quotes (%22) ask the finder for this exact product name rather than
  // for every name that contains it.
  return base_url + "/api/drivers?page=0&size=8&status=APPROVED&status=UPLOADED&productName=%22" +
         percent_encode(product_name) + "%22";
}

std::string download_url(const std::string& base_url, const IoddLocation& location) {
  return base_url + "/api/vendors/" + location.vendor_id + "/iodds/" + location.iodd_id + "/files/zip/rated";
}

std::optional<IoddLocation> first_hit(const std::string& body) {
  const json reply = json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (reply.is_discarded()) throw net::TransportError("IODD finder search reply is not valid JSON");

  const json& content = rules::required_member(reply, "content");
  const bool empty_in_place_of_array = (content.is_string() && content.get_ref<const std::string&>().empty()) ||
                                       (content.is_object() && content.empty());
  if (empty_in_place_of_array || (content.is_array() && content.empty())) return std::nullopt;
  if (!content.is_array()) {
    throw std::runtime_error("IODD finder search reply: \"content\" is a " + std::string(content.type_name()) +
                             ", not a list of hits");
  }
  const json& hit = content.front();
  if (!hit.is_object()) {
    throw std::runtime_error("IODD finder search reply: the first hit is a " + std::string(hit.type_name()) +
                             ", not an object");
  }
  const json& iodd_id = rules::member_or_null(hit, "ioddId");
  if (!rules::is_present(iodd_id)) return std::nullopt;
  // A hit without "vendorId" is still downloaded; its place in the path then
  // reads "null" (the JSON text of the missing value) and the finder answers
  // that request as it sees fit, normally 404.
  return IoddLocation{rules::plain_text(rules::member_or_null(hit, "vendorId")), rules::plain_text(iodd_id)};
}

SearchOutcome search_iodd(net::Session& session, const std::string& base_url, const std::string& product_name) {
  const net::Response reply = session.get(search_url(base_url, product_name), net::limits::kFinderSearch);
  if (reply.status >= 400 && reply.status <= 599) {
    throw net::TransportError("IODD finder search failed with status " + std::to_string(reply.status));
  }
  SearchOutcome outcome;
  outcome.status = reply.status;
  if (reply.status == 200) outcome.first_hit = first_hit(reply.body);
  return outcome;
}

}  // namespace repository
