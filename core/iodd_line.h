#pragma once

// The one line that says which IODD a device is given, in every front end
// and on every road an archive takes (the finder, a bundle, a file from disk).

#include <string>

#include "core/iodd.h"

namespace tavrin {

// "{device}: IODD {version} of {releaseDate} by {vendorName}, device id
// {deviceId}, IO-Link {ioLinkRevision}, stamp {state}." A value the IODD
// lacks reads "unknown". `device` is the product name, or for a file from
// disk the file as the user gave it.
std::string iodd_line(const std::string& device, const IoddIdentity& identity);

}  // namespace tavrin
