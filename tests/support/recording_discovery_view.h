#pragma once

#include <string>
#include <vector>

#include "masters/discovery.h"

namespace testing_support {

// Every call a discovery run makes on the window, in order, as one line
// each ("log error: ...", "append: ...", "error box: ..."), and how it ended.
class RecordingDiscoveryView : public masters::DiscoveryView {
 public:
  void reset_list() override { calls.push_back("reset_list"); }
  void show_error_box(const std::string& text) override { calls.push_back("error box: " + text); }
  void log(const std::string& message, const std::string& kind) override {
    calls.push_back("log " + kind + ": " + message);
  }
  void append_device(const std::string& name) override { calls.push_back("append: " + name); }
  void rebuild_action_bar() override { calls.push_back("rebuild_action_bar"); }
  void listing_ended(masters::ListingEnd end) override { ends.push_back(end); }

  std::vector<std::string> calls;
  std::vector<masters::ListingEnd> ends;
};

}  // namespace testing_support
