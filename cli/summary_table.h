#pragma once

#include <string>
#include <vector>

namespace cli {

struct SummaryRow {
  std::string master;  // label, with the address when the label differs
  std::string result;  // master_end_name
  int done = 0;
  int failed = 0;
};

// The end-of-run table, one row per master in inventory order, columns
// aligned; `done_heading` names the done column ("installed", "listed",
// "fetched"). Without `with_failed` the failed column is left out.
std::string summary_table(const std::vector<SummaryRow>& rows, const std::string& done_heading, bool with_failed);

}  // namespace cli
