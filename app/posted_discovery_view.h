#pragma once

#include <memory>

#include "masters/discovery.h"

class IoddGui;
class UiQueue;

// What a discovery run does to the window, posted to the UI thread in the
// order the run makes it. The worker never touches the window itself: the
// window pointer is used only by the posted changes, which run on the UI
// thread and are dropped once the window is gone.
class PostedDiscoveryView : public masters::DiscoveryView {
 public:
  PostedDiscoveryView(std::shared_ptr<UiQueue> queue, IoddGui* window);
  void reset_list() override;
  void show_error_box(const std::string& text) override;
  void log(const std::string& message, const std::string& kind) override;
  void append_device(const std::string& name) override;
  void rebuild_action_bar() override;

 private:
  std::shared_ptr<UiQueue> queue_;
  IoddGui* window_;
};
