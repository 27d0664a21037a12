/*
 * Walks the text with a handler that counts values and depth, and parses it again into a tree only
 * if that walk reached the end. A callback that returns false ends the walk; the refusal text then
 * tells a passed bound from a syntax error.
 */
#include "core/bounded_json.h"

#include <string>

namespace tavrin {
namespace {

using nlohmann::json;

// Counts values and depth; stops the walk at the first bound passed.
class MeasuringSax : public nlohmann::json_sax<json> {
 public:
  explicit MeasuringSax(const JsonBounds& bounds) : bounds_(bounds) {}

  bool null() override { return count(); }
  bool boolean(bool) override { return count(); }
  bool number_integer(number_integer_t) override { return count(); }
  bool number_unsigned(number_unsigned_t) override { return count(); }
  bool number_float(number_float_t, const string_t&) override { return count(); }
  bool string(string_t&) override { return count(); }
  bool binary(binary_t&) override { return count(); }
  bool start_object(std::size_t) override { return open(); }
  // Keys are not counted: {"a":1} holds two values, the object and the number.
  bool key(string_t&) override { return true; }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    invalid_ = true;
    return false;
  }

  bool invalid() const { return invalid_; }
  const std::string& refusal() const { return refusal_; }

 private:
  bool count() {
    // Reaching the bound is allowed: with a maximum of 3, [1,2] passes and [1,2,3] stops at its
    // last number.
    if (++values_ > bounds_.max_values) {
      refusal_ = "the JSON document holds more than " + std::to_string(bounds_.max_values) + " values";
      return false;
    }
    return true;
  }
  bool open() {
    // The depth is checked before the container is counted as a value itself.
    if (++depth_ > bounds_.max_depth) {
      refusal_ = "the JSON document is nested more than " + std::to_string(bounds_.max_depth) + " levels deep";
      return false;
    }
    return count();
  }
  bool close() {
    --depth_;
    return true;
  }

  const JsonBounds& bounds_;
  std::size_t values_ = 0;
  std::size_t depth_ = 0;
  bool invalid_ = false;
  std::string refusal_;
};

}  // namespace

nlohmann::json parse_json_within(std::string_view text, const JsonBounds& bounds) {
  MeasuringSax measure(bounds);
  const bool whole = json::sax_parse(text.begin(), text.end(), &measure);
  if (!whole) {
    // Whichever comes first in the text decides: a document that passes a bound is refused even if
    // invalid JSON follows.
    if (!measure.refusal().empty()) throw JsonRefused(measure.refusal());
    return json(json::value_t::discarded);
  }
  return json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
}

}  // namespace tavrin
