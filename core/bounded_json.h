#pragma once

// Decoding JSON that comes from a peer. A DOM tree costs many times the bytes
// of its text (tens of bytes per value, more for deep nesting), so a hostile
// reply could make a small document cost gigabytes. The text is first walked
// with the SAX interface, which builds nothing, and the tree is built only
// when the walk stayed within the bounds.

#include <cstddef>
#include <stdexcept>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/limits.h"

namespace tavrin {

struct JsonBounds {
  std::size_t max_depth = limits::kJsonMaxDepth;    // nesting of arrays and objects
  std::size_t max_values = limits::kJsonMaxValues;  // scalars, arrays and objects together
};

// A document that is valid so far but passes the bounds. what() says which.
class JsonRefused : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The decoded document. A text that is not JSON gives a discarded value
// (is_discarded()), as nlohmann::json::parse without exceptions does; a
// document past the bounds throws JsonRefused before any tree is built.
nlohmann::json parse_json_within(std::string_view text, const JsonBounds& bounds = {});

}  // namespace tavrin
