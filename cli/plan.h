#pragma once

// What provision would install for a product, and where it would come
// from, found without downloading, installing or writing anything.

#include <string>

#include "cli/event.h"
#include "cli/product_archives.h"
#include "core/outcome.h"
#include "repository/iodd_finder.h"

namespace cli {

struct PlannedIodd {
  // Fetched when provision would have an archive to install; otherwise why
  // not, as provision's outcome would say.
  tavrin::Outcome outcome = tavrin::Outcome::Failed;
  // The plan event's facts (source, ids, file, hits) and its text.
  Event event;
};

// For the product `device`: the pin of the lock, the archive in the
// directory, or the finder's hit, as the archives' policy would choose.
// Asks the finder only for a search, and only when provision would.
// Throws as a finder search does (net::TransportError and others).
PlannedIodd plan_product(ProductArchives& archives, repository::FinderConnection& finder, const std::string& device);

}  // namespace cli
