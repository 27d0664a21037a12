#include <cstddef>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/json_rules.h"
#include "masters/device_documents.h"

namespace masters {

namespace {

using nlohmann::json;
using tavrin::json_rules::equals_number;
using tavrin::json_rules::is_present;
using tavrin::json_rules::member_or_null;
using tavrin::json_rules::required_member;

// Serialising JSON recurses once per nesting level, so a master that sends a
// product name nested a million arrays deep would overflow the worker's
// stack. Such a name is refused like any other document the run cannot read.
constexpr std::size_t kMaxProductNameDepth = 64;

void require_shallow(const json& value) {
  std::vector<std::pair<const json*, std::size_t>> pending{{&value, 1}};
  while (!pending.empty()) {
    const auto [node, depth] = pending.back();
    pending.pop_back();
    if (!node->is_structured()) continue;
    if (depth > kMaxProductNameDepth) throw std::runtime_error("product name nested too deeply");
    for (const auto& child : *node) pending.emplace_back(&child, depth + 1);
  }
}

// Product names are texts. A master that reports another kind of value (a
// number, say) gets it listed as its JSON text, "5" or "[1,2]", so the user
// still sees the port and the value can be searched for as it stands.
std::string product_name_text(const json& name) {
  if (name.is_string()) return name.get<std::string>();
  require_shallow(name);
  return tavrin::json_rules::plain_text(name);
}

// The ports of a section: an array whose elements must be objects.
const json& port_array(const json& document, const char* section, const char* ports) {
  const json& list = required_member(required_member(document, section), ports);
  if (!list.is_array()) throw std::runtime_error(std::string("\"") + ports + "\" is not an array");
  return list;
}

void require_object(const json& value, const char* what) {
  if (!value.is_object()) throw std::runtime_error(std::string(what) + " is not an object");
}

bool is_orvel45_operational(const json& status) {
  if (!status.is_string()) return false;
  const auto& text = status.get_ref<const std::string&>();
  return text == "Operational, PDI Valid" || text == "Operational";
}

}  // namespace

std::vector<std::string> orvel45_valid_names(const json& status_document) {
  std::vector<std::string> names;
  for (const json& port : port_array(status_document, "iolink", "Ports")) {
    const json& name = required_member(port, "iolp_ProductName");
    if (!is_present(name)) continue;
    if (is_orvel45_operational(required_member(port, "iolp_PortStatus"))) {
      names.push_back(product_name_text(name));
    }
  }
  return names;
}

std::vector<std::string> orvel20_valid_names(const json& info_document) {
  std::vector<std::string> names;
  for (const json& port : port_array(info_document, "iol", "ports")) {
    require_object(port, "a port");
    const json& device = member_or_null(port, "device");
    if (!is_present(device)) continue;
    require_object(device, "\"device\"");
    const json& name = member_or_null(device, "product_name");
    if (!is_present(name)) continue;
    if (equals_number(member_or_null(port, "port_status"), 4) || equals_number(member_or_null(port, "pd_valid"), 1)) {
      names.push_back(product_name_text(name));
    }
  }
  return names;
}

}  // namespace masters
