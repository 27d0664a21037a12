#include "repository/finder_search.h"

#include <optional>
#include <stdexcept>
#include <utility>

#include "core/bounded_json.h"
#include "core/json_rules.h"
#include "core/utf8_text.h"
#include "net/exchange_limits.h"
#include "repository/hit_rules.h"

namespace repository {

namespace rules = tavrin::json_rules;
using nlohmann::json;

std::string search_url(const std::string& base_url, const std::string& product_name) {
  // The quotes (%22) ask the finder for this exact product name rather than
  // for every name that contains it.
  return base_url + "/api/drivers?page=0&size=8&status=APPROVED&status=UPLOADED&productName=%22" +
         percent_encode(product_name) + "%22";
}

std::string download_url(const std::string& base_url, const IoddHit& hit) {
  return base_url + "/api/vendors/" + hit.vendor_id + "/iodds/" + hit.iodd_id + "/files/zip/rated";
}

namespace {

// A reply that arrived whole but gives nothing to act on. Not a transport
// failure: the batch jobs tell the two apart.
[[noreturn]] void unusable(const std::string& why) {
  throw std::runtime_error("The IODD finder's search reply cannot be used: " + why);
}

std::string kind_of(const json& value) {
  return value.type_name();
}

// A value from the finder as a log line may quote it: JSON text, so control
// characters show escaped, and cut short, since only its start tells the
// user anything.
std::string quoted(const json& value) {
  constexpr std::size_t kShown = 60;
  std::string text = value.dump(-1, ' ', false, json::error_handler_t::replace);
  if (text.size() > kShown) text = tavrin::to_valid_utf8(text.substr(0, kShown)) + "...";
  return text;
}

// Scalars as their plain text; the members a hit may use to tell its version.
std::string text_of(const json& value) {
  try {
    return rules::plain_text(value);
  } catch (const std::runtime_error&) {
    return "(nested too deep)";
  }
}

ReadHit read_hit(const json& value, const std::string& product_name) {
  ReadHit read;
  if (!value.is_object()) {
    read.refusal = HitRefusal::NotObject;
    read.why = "it is a " + kind_of(value) + ", not an object";
    return read;
  }
  const json& name = rules::member_or_null(value, "productName");
  if (rules::is_present(name)) read.hit.product_name = text_of(name);
  for (const char* member : {"version", "ioLinkRev", "releaseDate"}) {
    const json& field = rules::member_or_null(value, member);
    if (rules::is_present(field) && (field.is_string() || field.is_number())) {
      read.hit.version.emplace_back(member, text_of(field));
    }
  }

  const json& device_id = rules::member_or_null(value, "deviceId");
  if (rules::is_present(device_id)) read.hit.device_id = text_of(device_id);

  const json& iodd_id = rules::member_or_null(value, "ioddId");
  if (!rules::is_present(iodd_id)) {
    read.refusal = HitRefusal::NoIoddId;
    return read;
  }
  if (rules::is_present(name) && !same_product_name(product_name, read.hit.product_name)) {
    read.refusal = HitRefusal::OtherProduct;
    return read;
  }
  for (const auto& [member, target] :
       {std::pair{"vendorId", &read.hit.vendor_id}, std::pair{"ioddId", &read.hit.iodd_id}}) {
    const auto found = value.find(member);
    if (found == value.end()) {
      read.refusal = HitRefusal::UnplainId;
      read.why = std::string("it has no ") + member;
      break;
    }
    const std::optional<std::string> id = plain_id(*found);
    if (!id) {
      read.refusal = HitRefusal::UnplainId;
      read.why = std::string("its ") + member + " " + quoted(*found) + " is not a plain ID";
      break;
    }
    *target = *id;
  }
  // A refused hit's ids go nowhere, not even half of them.
  if (read.refusal != HitRefusal::None) {
    read.hit.vendor_id.clear();
    read.hit.iodd_id.clear();
  }
  return read;
}

}  // namespace

std::vector<ReadHit> read_hits(const std::string& body, const std::string& product_name) {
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
  if (empty_in_place_of_array || (content.is_array() && content.empty())) return {};
  if (!content.is_array()) unusable("its \"content\" is a " + kind_of(content) + ", not a list of hits");
  // A first hit that is no object means the reply is not what the finder
  // sends at all; a later one costs only itself.
  if (!content.front().is_object()) unusable("its first hit is a " + kind_of(content.front()) + ", not an object");
  std::vector<ReadHit> hits;
  hits.reserve(content.size());
  for (const json& hit : content) hits.push_back(read_hit(hit, product_name));
  return hits;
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
  if (reply.status == 200) outcome.hits = read_hits(reply.body, product_name);
  return outcome;
}

}  // namespace repository
