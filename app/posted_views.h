#pragma once

// What a job on a worker does to the window, posted to the UI thread in the
// order the job makes the calls. The worker never touches the window: the
// window pointer is used only inside the posted changes, which run on the UI
// thread and are dropped once the window is gone.

#include <functional>
#include <memory>
#include <string>

#include "jobs/batch_jobs.h"
#include "masters/discovery.h"

class IoddGui;
class UiQueue;

class WindowPoster {
 public:
  WindowPoster(std::shared_ptr<UiQueue> queue, IoddGui* window) : queue_(std::move(queue)), window_(window) {}

 protected:
  void post(std::function<void(IoddGui&)> change);
  void post_log(const std::string& message, const std::string& kind);

 private:
  std::shared_ptr<UiQueue> queue_;
  IoddGui* window_;
};

// One listing run. Once a newer run has started, this run's list changes
// and its rebuild of the action bar are dropped as they reach the UI
// thread; its log lines and error boxes still show, as what happened.
class PostedDiscoveryView : public masters::DiscoveryView, private WindowPoster {
 public:
  PostedDiscoveryView(std::shared_ptr<UiQueue> queue, IoddGui* window, int generation)
      : WindowPoster(std::move(queue), window), generation_(generation) {}
  void reset_list() override;
  void show_error_box(const std::string& text) override;
  void log(const std::string& message, const std::string& kind) override;
  void append_device(const std::string& name) override;
  void rebuild_action_bar() override;

 private:
  void post_while_current(std::function<void(IoddGui&)> change);
  const int generation_;
};

class PostedBatchView : public jobs::BatchView, private WindowPoster {
 public:
  using WindowPoster::WindowPoster;
  void log(const std::string& message, const std::string& kind) override;
  void show_warning_box(const std::string& text) override;
  void show_progress() override;
  void reset_progress(int total) override;
  void update_progress(int current, int total) override;
  void complete_progress() override;
};
