#pragma once

// The window's adapter of the jobs' events: each event becomes the change it
// means for the window (log lines, list entries, boxes, the progress panel),
// posted to the UI thread in the order the job emits them. The worker never
// touches the window: the window pointer is used only inside the posted
// changes, which run on the UI thread and are dropped once the window is gone.

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/target_master.h"
#include "jobs/events.h"

class IoddGui;
class UiQueue;

class PostedEvents : public jobs::EventSink {
 public:
  // `listing_generation`: for a listing run, the generation its starter
  // drew. Once a newer run has started, this run's list changes and its
  // rebuild of the action bar are dropped as they reach the UI thread; its
  // log lines and boxes still show, as what happened. `listed`: the master
  // the run asks, which the list it fills then shows.
  PostedEvents(std::shared_ptr<UiQueue> queue, IoddGui* window, int listing_generation = 0,
               std::optional<MasterTarget> listed = std::nullopt)
      : queue_(std::move(queue)),
        window_(window),
        listing_generation_(listing_generation),
        listed_(std::move(listed)) {}
  // For a batch: `entry_ids[n - 1]` is the list entry (list_entries.h) of
  // the batch's device n, which gets that device's outcome mark. Plain ids
  // rather than item pointers or model indexes: this object lives and dies
  // on the worker, and an id means nothing until the UI thread looks it up.
  PostedEvents(std::shared_ptr<UiQueue> queue, IoddGui* window, std::vector<int> entry_ids)
      : queue_(std::move(queue)), window_(window), listing_generation_(0), entry_ids_(std::move(entry_ids)) {}

  void report(const jobs::Event& event) override;

 private:
  void post(std::function<void(IoddGui&)> change);
  void post_while_current(std::function<void(IoddGui&)> change);

  void on(const jobs::RunStarted& started);
  void on(const jobs::LogLine& line);
  void on(const jobs::Notice& notice);
  void on(const jobs::DeviceListed& listed);
  void on(const jobs::DeviceStarted& started);
  void on(const jobs::DeviceFinished& finished);
  void on(const jobs::RunEnded& ended);
  // The entry id of the batch's device `device`, 0 for none.
  int entry_of(int device) const;

  std::shared_ptr<UiQueue> queue_;
  IoddGui* window_;
  const int listing_generation_;
  const std::optional<MasterTarget> listed_;
  const std::vector<int> entry_ids_;
  int total_ = 0;  // the batch's entries, for the progress steps
};
