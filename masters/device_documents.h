#pragma once

// What the masters' device documents and addresses are made of: the
// address rule and the port filters that turn a document into product names.

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace masters {

// Four decimal numbers 0..255 without leading zeros, separated by single dots.
bool is_valid_ipv4_address(const std::string& trimmed_address);

// Product names of the counted ports, in port order. Throw (never a
// net::TransportError) on a document they cannot read.
std::vector<std::string> orvel45_valid_names(const nlohmann::json& status_document);
std::vector<std::string> orvel20_valid_names(const nlohmann::json& info_document);

}  // namespace masters
