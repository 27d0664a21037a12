#pragma once

#include <string>
#include <vector>

// What a batch job takes from the window when it starts, on the UI thread.
// The worker uses only this copy, so later edits in the window do not touch
// a running job.
struct BatchInputs {
  std::vector<std::string> selected_entries;  // texts of the selected list entries, in list order
  std::string ip_address;                     // trimmed, not validated
  std::string orvel_type;                     // "2" ORVEL4/5, "1" ORVEL20
};
