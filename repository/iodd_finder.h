#pragma once

// Finding a device's IODD in the IODD finder service and storing the archive.

#include <string>

#include "core/log.h"

namespace repository {

// Replaces each of < > : " / \ | ? * by '_'; every other character passes.
std::string sanitize_filename(const std::string& filename);

// Percent-encodes all but A-Z a-z 0-9 _ . - ~ and '/', bytes as %XX (upper case).
std::string percent_encode(const std::string& text);

// "iodd_file_" + sanitize_filename(product_name) + ".zip"
std::string archive_file_name(const std::string& product_name);

// Looks the product name up, downloads the archive and stores it in the working
// directory. True when stored; every false outcome has been logged. Throws
// net::TransportError for transport failures, a search status 400..599 and a
// search body that is not JSON; other exceptions for a search reply without
// usable "content" and an archive that cannot be written.
bool fetch_iodd_file(const std::string& device_name, const tavrin::LogCallback& log_callback);

}  // namespace repository
