#pragma once

#include <string>

#include <nlohmann/json.hpp>

// How the masters' and the finder's JSON values are compared. One place, so
// discovery, the upload verdicts, the status replies and the finder agree.
namespace tavrin::json_rules {

using nlohmann::json;

// Present: a non-empty text, object or array, a non-zero number, or true.
// Absent: null, false, 0, "", {} and [].
bool is_present(const json& value);

// Numbers compare by value (0.0 == 0), true equals 1 and false equals 0;
// a text never equals a number.
bool equals_number(const json& value, double number);

// Tolerant read of a member: a missing member, or a value that is not an
// object, gives null.
const json& member_or_null(const json& object, const char* key);

// Strict read: the value must be an object holding the member; otherwise a
// std::runtime_error (never a transport failure) naming the member.
const json& required_member(const json& object, const char* key);

// A scalar in its plain text form: a text unchanged, a whole number as its
// decimal digits, anything else as its JSON text. A value nested more than 64
// levels deep is refused with a std::runtime_error.
std::string plain_text(const json& value);

// How a reply that should have been an object is named in a message:
// "an array", "a text", "true", "false", "null", "a number" (or "an object").
std::string kind_of(const json& value);

}  // namespace tavrin::json_rules
