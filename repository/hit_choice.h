#pragma once

#include <string>
#include <vector>

#include "repository/finder_search.h"
#include "repository/iodd_finder.h"

namespace repository {

// The hit a fetch of `product_name` downloads, from a search answered with
// `status` whose hits were read as `hits`, and the lines that tell the user
// about the hits passed over. See look_up().
Lookup choose_hit(const std::string& product_name, long status, const std::vector<ReadHit>& hits,
                  const std::string& pick_iodd_id);

}  // namespace repository
