#pragma once

#include <optional>
#include <string>

#include "net/session.h"

namespace repository {

// Where the finder keeps one IODD, as the download path needs it.
struct IoddLocation {
  std::string vendor_id;
  std::string iodd_id;
};

struct SearchOutcome {
  long status = 0;
  // Only with status 200: the first hit, when it has an "ioddId".
  std::optional<IoddLocation> first_hit;
};

// Searches the finder for the product name, within the limits of
// net::Exchange::FinderSearch, following redirects to https only. Throws
// net::TransportError when no reply comes, for a status from 400 to 599, and
// for a 200 body that is refused: not JSON, or past the size, depth or
// value-count bounds (the text says it was refused and why);
// std::runtime_error for a 200 body without usable "content".
SearchOutcome search_iodd(net::Session& session, const std::string& base_url, const std::string& product_name);

// The search URL for the product name.
std::string search_url(const std::string& base_url, const std::string& product_name);

// Reads a search reply body; nullopt when there is no hit or the first hit has
// no "ioddId". Throws as search_iodd() does for the body.
std::optional<IoddLocation> first_hit(const std::string& body);

// The download URL of the IODD archive at `location`.
std::string download_url(const std::string& base_url, const IoddLocation& location);

}  // namespace repository
