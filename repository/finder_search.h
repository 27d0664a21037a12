#pragma once

#include <string>
#include <vector>

#include "net/session.h"
#include "repository/iodd_finder.h"

namespace repository {

// Why a hit of a search reply cannot be taken.
enum class HitRefusal {
  None,          // it can
  NotObject,     // it is no JSON object
  NoIoddId,      // its "ioddId" is not present
  OtherProduct,  // its "productName" names another product
  UnplainId,     // its "vendorId" or "ioddId" is not a plain id (see plain_id)
};

// One hit of a search reply, as read.
struct ReadHit {
  // The ids only when plain; the product name and the version fields as
  // the hit gives them.
  IoddHit hit;
  HitRefusal refusal = HitRefusal::None;
  // For NotObject and UnplainId: what is wrong with it, e.g.
  // "its vendorId \"../admin\" is not a plain ID".
  std::string why;
};

struct SearchOutcome {
  long status = 0;
  std::vector<ReadHit> hits;  // only with status 200; every hit of the reply, in order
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

// Reads every hit of a search reply body, judged for `product_name`; none
// when "content" is empty. Throws as search_iodd() does for the body: the
// reply as a whole (not an object, no usable "content", a first hit that is
// no object) is refused there, a later hit only on its own.
std::vector<ReadHit> read_hits(const std::string& body, const std::string& product_name);

// The download URL of the IODD archive of `hit`, whose ids are plain.
std::string download_url(const std::string& base_url, const IoddHit& hit);

}  // namespace repository
