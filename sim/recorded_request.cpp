/*
 * Looks up headers of a recorded request and exports the record as JSON, with the body reduced to
 * its length and hash.
 */
#include <strings.h>

#include "sim/server.h"

namespace sim {

// Ignores case; the first of repeated headers wins, and an empty value is distinct from nullopt.
std::optional<std::string> RecordedRequest::header(const std::string& name) const {
  for (const auto& [key, value] : headers) {
    if (strcasecmp(key.c_str(), name.c_str()) == 0) return value;
  }
  return std::nullopt;
}

nlohmann::json RecordedRequest::to_json() const {
  nlohmann::json record;
  record["method"] = method;
  record["target"] = target;
  record["path"] = path;
  nlohmann::json header_list = nlohmann::json::array();
  // Pairs in an array keep order and repeated names, which an object would lose.
  for (const auto& [key, value] : headers) header_list.push_back({key, value});
  record["headers"] = std::move(header_list);
  record["body_length"] = body.size();
  record["body_sha256"] = body_sha256;
  record["connection_id"] = connection_id;
  record["at_seconds"] = at_seconds;
  record["status"] = status;
  record["digest_verdict"] = digest_verdict;
  record["digest_fields"] = digest_fields;
  return record;
}

}  // namespace sim
