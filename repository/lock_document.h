#pragma once

// The JSON text of tavrin.lock decoded in one pass: the tree is built while
// the text is walked, held to the lock's bounds as it grows, and a member
// name given twice in one object stops the walk (nlohmann would keep the
// last of them, while a person reading the file may see the first). One
// pass, since a lock may hold ten thousand products: a bounds walk, a
// duplicate walk and a parse each cost as much again.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace repository {

struct LockDocument {
  nlohmann::json tree;  // discarded when `refusal` is set
  // Empty when the text was read; otherwise why not, as the end of
  // "tavrin.lock: ...": "not valid JSON: parse error at line 1, ...", "the
  // JSON document holds more than 500000 values", "the product \"A\" is
  // given twice", "the entry for \"A\" has a \"file\" twice".
  std::string refusal;
};

LockDocument decode_lock_document(std::string_view text);

// A value as a message about the lock shows it: JSON text, so quotes,
// control characters and a NUL show plainly, cut short at 120 bytes so a
// huge value cannot flood the terminal.
std::string lock_message_value(const nlohmann::json& value);

}  // namespace repository
