#include "core/json_rules.h"

#include <cmath>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace tavrin::json_rules {

bool is_present(const json& value) {
  switch (value.type()) {
    case json::value_t::string:
      return !value.get_ref<const std::string&>().empty();
    case json::value_t::object:
    case json::value_t::array:
      return !value.empty();
    case json::value_t::boolean:
      return value.get<bool>();
    case json::value_t::number_integer:
      return value.get<std::int64_t>() != 0;
    case json::value_t::number_unsigned:
      return value.get<std::uint64_t>() != 0;
    case json::value_t::number_float: {
      const double d = value.get<double>();
      // NaN differs from 0.0, so without the second test it would count as present.
      return d != 0.0 && !std::isnan(d);
    }
    default:
      return false;
  }
}

bool equals_number(const json& value, double number) {
  switch (value.type()) {
    case json::value_t::boolean:
      return (value.get<bool>() ? 1.0 : 0.0) == number;
    case json::value_t::number_integer:
      // Conversion to double rounds whole numbers beyond 2^53, so 9007199254740993 equals
      // 9007199254740992.0 here.
      return static_cast<double>(value.get<std::int64_t>()) == number;
    case json::value_t::number_unsigned:
      return static_cast<double>(value.get<std::uint64_t>()) == number;
    case json::value_t::number_float:
      return value.get<double>() == number;
    default:
      return false;
  }
}

const json& member_or_null(const json& object, const char* key) {
  // Static, so that the reference returned for a miss stays valid after the call.
  static const json null_value;
  if (!object.is_object()) return null_value;
  const auto it = object.find(key);
  return it == object.end() ? null_value : *it;
}

const json& required_member(const json& object, const char* key) {
  if (!object.is_object()) {
    throw std::runtime_error(std::string("expected an object holding \"") + key + "\"");
  }
  const auto it = object.find(key);
  // Only an absent member throws; one that holds null is returned like any other.
  if (it == object.end()) throw std::runtime_error(std::string("missing member \"") + key + "\"");
  return *it;
}

namespace {

// Serialising recurses once per nesting level, so an absurdly deep value from
// a peer would overflow the worker's stack. Measured iteratively.
constexpr std::size_t kMaxPlainTextDepth = 64;

bool nested_deeper_than(const json& value, std::size_t limit) {
  // The value itself is at level 1, and the explicit stack lives on the heap, so deep input cannot
  // exhaust the call stack.
  std::vector<std::pair<const json*, std::size_t>> pending{{&value, 1}};
  while (!pending.empty()) {
    const auto [node, depth] = pending.back();
    pending.pop_back();
    // Scalars are skipped before the depth test: with a limit of 64, a number inside the 64th
    // array is fine, but a 65th array is too deep.
    if (!node->is_structured()) continue;
    if (depth > limit) return true;
    for (const auto& child : *node) pending.emplace_back(&child, depth + 1);
  }
  return false;
}

}  // namespace

std::string plain_text(const json& value) {
  if (value.is_string()) return value.get<std::string>();
  // is_number_integer() holds for unsigned numbers too: the unsigned test
  // comes first, or 18446744073709551615 would read as -1.
  if (value.is_number_unsigned()) return std::to_string(value.get<std::uint64_t>());
  if (value.is_number_integer()) return std::to_string(value.get<std::int64_t>());
  if (value.is_number_float()) {
    const double d = value.get<double>();
    if (std::isfinite(d) && std::floor(d) == d && std::fabs(d) < 9.0e15) {
      return std::to_string(static_cast<long long>(d));
    }
  }
  if (nested_deeper_than(value, kMaxPlainTextDepth)) {
    throw std::runtime_error("a JSON value is nested more than " + std::to_string(kMaxPlainTextDepth) + " levels deep");
  }
  // Invalid UTF-8 from a peer is shown replaced rather than thrown on.
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string kind_of(const json& value) {
  switch (value.type()) {
    case json::value_t::object:
      return "an object";
    case json::value_t::array:
      return "an array";
    case json::value_t::string:
      return "a text";
    case json::value_t::boolean:
      return value.get<bool>() ? "true" : "false";
    case json::value_t::null:
      return "null";
    default:
      return "a number";
  }
}

}  // namespace tavrin::json_rules
