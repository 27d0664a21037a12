#include "repository/finder_search.h"

#include <stdexcept>

#include "core/bounded_json.h"
#include "core/json_rules.h"
#include "net/exchange_limits.h"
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

namespace {

// A reply that arrived whole but gives nothing to act on. Not a transport
// failure: the batch jobs tell the two apart.
[[noreturn]] void unusable(const std::string& why) {
  throw std::runtime_error("The IODD finder's search reply cannot be used: " + why);
}

std::string kind_of(const json& value) { return value.type_name(); }

}  // namespace

std::optional<IoddLocation> first_hit(const std::string& body) {
  json reply;
  try {
    // Measured before a tree is built: a finder cannot make a reply within
    // the size cap cost more than a few MiB, nor nest it deep enough to
    // exhaust the worker's stack.
    reply = tavrin::parse_json_within(body);
  } catch (const tavrin::JsonRefused& refused) {
    throw net::TransportError(std::string("The IODD finder's search reply was refused: ") + refused.what());
  }
  if (reply.is_discarded()) {
    throw net::TransportError("The IODD finder's search reply was refused: it is not valid JSON");
  }

  if (!reply.is_object()) unusable("it is a JSON " + kind_of(reply) + ", not an object");
  const auto found = reply.find("content");
  if (found == reply.end()) unusable("it has no \"content\" member");
  const json& content = *found;
  const bool empty_in_place_of_array = (content.is_string() && content.get_ref<const std::string&>().empty()) ||
                                       (content.is_object() && content.empty());
  if (empty_in_place_of_array || (content.is_array() && content.empty())) return std::nullopt;
  if (!content.is_array()) unusable("its \"content\" is a " + kind_of(content) + ", not a list of hits");
  const json& hit = content.front();
  if (!hit.is_object()) unusable("its first hit is a " + kind_of(hit) + ", not an object");
  const json& iodd_id = rules::member_or_null(hit, "ioddId");
  if (!rules::is_present(iodd_id)) return std::nullopt;
  // A hit without "vendorId" is still downloaded; its place in the path then
  // reads "null" (the JSON text of the missing value) and the finder answers
  // that request as it sees fit, normally 404.
  return IoddLocation{rules::plain_text(rules::member_or_null(hit, "vendorId")), rules::plain_text(iodd_id)};
}

SearchOutcome search_iodd(net::Session& session, const std::string& base_url, const std::string& product_name) {
  const net::ExchangeLimits limits = net::limits_for(net::Exchange::FinderSearch);
  net::Request request;
  request.url = search_url(base_url, product_name);
  request.timeouts = limits.timeouts;
  request.max_body = limits.max_body;
  // The finder is reached over https; a redirect may not take the search
  // (or a later request on this connection) to plain http.
  request.redirect_protocols = "https";
  const net::Response reply = session.perform(request);
  if (reply.status >= 400 && reply.status <= 599) {
    throw net::TransportError("IODD finder search failed with status " + std::to_string(reply.status));
  }
  SearchOutcome outcome;
  outcome.status = reply.status;
  if (reply.status == 200) outcome.first_hit = first_hit(reply.body);
  return outcome;
}

}  // namespace repository
