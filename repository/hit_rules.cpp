#include "repository/hit_rules.h"

#include <cstdint>

#include "core/trim.h"

namespace repository {
namespace {

bool is_token_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

}  // namespace

bool same_product_name(std::string_view asked, std::string_view given) {
  return tavrin::folded_name(asked) == tavrin::folded_name(given);
}

bool is_plain_id(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text) {
    if (!is_token_char(c)) return false;
  }
  return true;
}

std::optional<std::string> plain_id(const nlohmann::json& value) {
  // nlohmann keeps a number written with a fraction or an exponent (7.0,
  // 1e3) as a float, and one past 2^64 too: none of them is a plain id.
  if (value.is_number_unsigned()) return std::to_string(value.get<std::uint64_t>());
  if (value.is_number_integer()) {
    const auto number = value.get<std::int64_t>();
    if (number < 0) return std::nullopt;
    return std::to_string(number);
  }
  if (value.is_string() && is_plain_id(value.get_ref<const std::string&>())) return value.get<std::string>();
  return std::nullopt;
}

}  // namespace repository
