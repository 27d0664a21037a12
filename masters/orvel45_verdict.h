#pragma once

// How the reply of an ORVEL4/5 master to an IODD upload becomes log lines.

#include <string>

#include "core/log.h"
#include "core/outcome.h"

namespace masters {

// The master reports an installation that came with warnings only through
// this phrase inside its "error" text.
inline constexpr const char* kIoddUpdatedPhrase = "The IODD file has been updated successfully";

// Logs the verdict on the master's reply body, whatever its HTTP status,
// and returns it as an outcome. A body that is not JSON (an empty one and an
// HTML page included) is "Failed to parse JSON response. Response Text:
// {text}"; one too deep or too large to decode gets the unreadable line.
// Otherwise the first matching rule decides: installed ("success" 1 or
// true), already there ("success" 0 or false with "poptitle" "Overwrite?"),
// installed with warnings (the phrase in "error"), otherwise refused (two
// lines). A text "success" matches no rule.
//
// An "error" that is no text holds the phrase when it is an array with the
// phrase as an element or an object with it as a key; a refusal shows such a
// value as its JSON text. A reply that is not an object gets one line saying
// so. Never throws but std::bad_alloc.
tavrin::Outcome judge_orvel45_reply(const std::string& body, const std::string& device_name,
                                    const tavrin::LogCallback& log_callback);

// The line for a reply that carries no verdict that can be read:
// "Cannot read the master's reply for {device}: {why}".
std::string unreadable_reply_line(const std::string& device_name, const std::string& why);

}  // namespace masters
