#pragma once

// How the reply of an ORVEL4/5 master to an IODD upload becomes log lines.

#include <string>

#include <nlohmann/json.hpp>

#include "core/log.h"
#include "core/outcome.h"

namespace masters {

// The master reports an installation that came with warnings only through
// this phrase inside its "error" text.
inline constexpr const char* kIoddUpdatedPhrase = "The IODD file has been updated successfully";

// Logs the verdict on a decoded reply and returns it as an outcome; the
// first matching rule decides:
// installed ("success" 1 or true), already there ("success" 0 or false with
// "poptitle" "Overwrite?"), installed with warnings (the phrase in "error"),
// otherwise refused (two lines). A text "success" matches no rule.
//
// Throws std::runtime_error, before logging anything, when the reply is not
// an object or its "error" is null, a number or a boolean. An "error" array
// or object counts as holding the phrase when one of its elements (or keys)
// equals it; when it does not, the first refused line is logged and then
// std::runtime_error is thrown, since such a value has no text to show.
tavrin::Outcome judge_orvel45_reply(const nlohmann::json& reply, const std::string& device_name,
                         const tavrin::LogCallback& log_callback);

}  // namespace masters
