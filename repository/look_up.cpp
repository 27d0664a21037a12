/*
 * Runs one product lookup in two steps: search the configured finder address over the connection's
 * session, then let choose_hit settle status, hits and requested id.
 */
#include "core/startup_settings.h"
#include "net/session.h"
#include "repository/finder_search.h"
#include "repository/hit_choice.h"
#include "repository/iodd_finder.h"

namespace repository {

Lookup look_up(FinderConnection& finder, const std::string& product_name, const std::string& pick_iodd_id) {
  const SearchOutcome search =
      search_iodd(finder.session(), tavrin::startup_settings().iodd_finder_base_url, product_name);
  return choose_hit(product_name, search.status, search.hits, pick_iodd_id);
}

}  // namespace repository
