#include "repository/lock_document.h"

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "core/limits.h"
#include "core/utf8_text.h"

namespace repository {
namespace {

using nlohmann::json;

// A lock nests four levels (the file, products, an entry, its IODD's
// variants); the values: see core/limits.h.
constexpr std::size_t kMaxDepth = 64;

// Builds the tree as nlohmann's own DOM parser does, counting as it goes:
// the tree never holds more than the bounds allow, whatever the text.
class OnePassReader {
 public:
  using number_integer_t = json::number_integer_t;
  using number_unsigned_t = json::number_unsigned_t;
  using number_float_t = json::number_float_t;
  using string_t = json::string_t;
  using binary_t = json::binary_t;

  bool null() { return put(json(nullptr)); }
  bool boolean(bool value) { return put(json(value)); }
  bool number_integer(number_integer_t value) { return put(json(value)); }
  bool number_unsigned(number_unsigned_t value) { return put(json(value)); }
  bool number_float(number_float_t value, const string_t&) { return put(json(value)); }
  bool string(string_t& value) { return put(json(std::move(value))); }
  bool binary(binary_t& value) { return put(json::binary(std::move(value))); }
  bool start_object(std::size_t) { return open(json::object()); }
  bool start_array(std::size_t) { return open(json::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(string_t& name) {
    Frame& frame = frames_.back();
    // Every earlier member's value is in place by now, so the object itself
    // tells whether the name came before.
    if (frame.node->contains(name)) return refuse(repeated(frame, name));
    frame.key = std::move(name);
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) {
    // "[json.exception.parse_error.101] parse error at ...": the tag tells
    // the user nothing. A number too large for a double comes here too.
    const std::string_view what = error.what();
    const std::size_t tag_end = what.find("] ");
    return refuse("not valid JSON: " +
                  std::string(tag_end == std::string_view::npos ? what : what.substr(tag_end + 2)));
  }

  json take_tree() { return std::move(root_); }
  const std::string& refusal() const { return refusal_; }

 private:
  enum class Role { Top, Products, Entry, Other };
  struct Frame {
    json* node;
    Role role;
    std::string key;           // an object's member whose value comes next
    std::string key_of_entry;  // for an Entry: its product name
  };

  static std::string repeated(const Frame& frame, const std::string& name) {
    switch (frame.role) {
      case Role::Products:
        return "the product " + lock_message_value(json(name)) + " is given twice";
      case Role::Entry: {
        const bool vowel = !name.empty() && std::string_view("aeiouAEIOU").find(name[0]) != std::string_view::npos;
        return "the entry for " + lock_message_value(json(frame.key_of_entry)) + " has " + (vowel ? "an " : "a ") +
               lock_message_value(json(name)) + " twice";
      }
      default:
        return "the member " + lock_message_value(json(name)) + " is given twice in one object";
    }
  }

  bool refuse(std::string why) {
    refusal_ = std::move(why);
    return false;
  }

  bool count() {
    if (++values_ > tavrin::limits::kLockMaxValues) {
      return refuse("the JSON document holds more than " + std::to_string(tavrin::limits::kLockMaxValues) + " values");
    }
    return true;
  }

  // Where the next value goes: the root, the end of an array, or the
  // member just named.
  json* place(json&& value) {
    if (frames_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    Frame& parent = frames_.back();
    if (parent.node->is_array()) {
      parent.node->push_back(std::move(value));
      return &parent.node->back();
    }
    json& member = (*parent.node)[parent.key];
    member = std::move(value);
    return &member;
  }

  bool put(json&& value) {
    if (!count()) return false;
    place(std::move(value));
    return true;
  }

  bool open(json&& container) {
    if (frames_.size() + 1 > kMaxDepth) {
      return refuse("the JSON document is nested more than " + std::to_string(kMaxDepth) + " levels deep");
    }
    if (!count()) return false;
    Role role = Role::Other;
    std::string product;
    if (frames_.empty()) {
      role = container.is_object() ? Role::Top : Role::Other;
    } else if (const Frame& parent = frames_.back(); container.is_object() && parent.node->is_object()) {
      if (parent.role == Role::Top && parent.key == "products") role = Role::Products;
      if (parent.role == Role::Products) {
        role = Role::Entry;
        product = parent.key;
      }
    }
    json* node = place(std::move(container));
    frames_.push_back(Frame{node, role, {}, std::move(product)});
    return true;
  }

  bool close() {
    frames_.pop_back();
    return true;
  }

  json root_;
  std::vector<Frame> frames_;
  std::size_t values_ = 0;
  std::string refusal_;
};

}  // namespace

std::string lock_message_value(const nlohmann::json& value) {
  constexpr std::size_t kMostShown = 120;
  std::string text = value.dump(-1, ' ', false, json::error_handler_t::replace);
  if (text.size() > kMostShown) text = tavrin::to_valid_utf8(text.substr(0, kMostShown - 3)) + "...";
  return text;
}

LockDocument decode_lock_document(std::string_view text) {
  OnePassReader reader;
  LockDocument document;
  if (json::sax_parse(text.begin(), text.end(), &reader)) {
    document.tree = reader.take_tree();
  } else {
    document.tree = json(json::value_t::discarded);
    document.refusal = reader.refusal();
  }
  return document;
}

}  // namespace repository
