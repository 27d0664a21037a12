#pragma once

// The jobs' events turned into the calls the window makes of them (reset the
// list, a box, a log line, a progress step, ...), for tests that record the
// shape of a run in those terms. Override what a test looks at.

#include <string>
#include <variant>
#include <vector>

#include "core/outcome.h"
#include "jobs/events.h"

namespace testing_support {

class WindowCalls : public jobs::EventSink {
 public:
  void report(const jobs::Event& event) override {
    std::visit([this](const auto& e) { on(e); }, event);
  }

  virtual void reset_list() {}
  virtual void show_error_box(const std::string&) {}
  virtual void show_warning_box(const std::string&) {}
  virtual void log(const std::string&, const std::string&) {}
  virtual void append_device(const std::string&) {}
  virtual void rebuild_action_bar() {}
  virtual void listing_ended(jobs::ListingEnd) {}
  virtual void show_progress() {}
  virtual void reset_progress(int) {}
  virtual void update_progress(int, int) {}
  virtual void complete_progress() {}
  virtual void device_finished(int, const std::string&, tavrin::Outcome) {}

 private:
  void on(const jobs::RunStarted& e) {
    total_ = e.total;
    if (e.kind == jobs::JobKind::Listing) {
      reset_list();
    } else {
      show_progress();
      reset_progress(e.total);
    }
  }
  void on(const jobs::LogLine& e) { log(e.message, e.kind); }
  void on(const jobs::Notice& e) {
    if (e.severity == jobs::Notice::Severity::Warning) {
      show_warning_box(e.text);
    } else {
      show_error_box(e.text);
    }
  }
  void on(const jobs::DeviceListed& e) { append_device(e.name); }
  void on(const jobs::DeviceStarted&) {}
  void on(const jobs::DeviceFinished& e) {
    device_finished(e.device, e.entry, e.outcome);
    update_progress(e.device, total_);
  }
  void on(const jobs::RunEnded& e) {
    if (e.end == jobs::RunEnd::Completed) complete_progress();
    if (e.end != jobs::RunEnd::Listing) return;
    if (e.master_answered) rebuild_action_bar();
    listing_ended(e.listing);
  }

  int total_ = 0;
};

// Every call a discovery run makes on the window, in order, as one line
// each ("log error: ...", "append: ...", "error box: ..."), and how it ended.
class RecordingDiscoveryView : public WindowCalls {
 public:
  void reset_list() override { calls.push_back("reset_list"); }
  void show_error_box(const std::string& text) override { calls.push_back("error box: " + text); }
  void log(const std::string& message, const std::string& kind) override {
    calls.push_back("log " + kind + ": " + message);
  }
  void append_device(const std::string& name) override { calls.push_back("append: " + name); }
  void rebuild_action_bar() override { calls.push_back("rebuild_action_bar"); }
  void listing_ended(jobs::ListingEnd end) override { ends.push_back(end); }

  std::vector<std::string> calls;
  std::vector<jobs::ListingEnd> ends;
};

}  // namespace testing_support
