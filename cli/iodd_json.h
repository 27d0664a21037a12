#pragma once

// An IODD's identity as the command line's JSON gives it: the "iodd" object
// of inspect's output and of the events that say which IODD a device got.

#include <string>

#include <nlohmann/json.hpp>

#include "core/iodd.h"

namespace cli {

// {"vendorId", "deviceId", "vendorName", "version", "releaseDate",
// "ioLinkRevision", "stamp", "member"}; a value the IODD lacks is null.
nlohmann::ordered_json iodd_json(const tavrin::IoddIdentity& identity);

// The text, or null for an empty one: how the JSON output writes a value
// that is not there.
nlohmann::ordered_json text_or_null(const std::string& text);

}  // namespace cli
