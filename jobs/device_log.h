#pragma once

// The log callback a batch hands the protocols for one entry: every line
// becomes a LogLine event about that entry, and the last red line is kept as
// the reason the entry failed. It also keeps the IODD the entry was given,
// for the entry's end.

#include <optional>
#include <string>
#include <utility>

#include "core/iodd.h"
#include "core/log.h"
#include "jobs/events.h"

namespace jobs {

class DeviceLog {
 public:
  DeviceLog(EventSink& events, int device) : events_(events), device_(device) {}
  DeviceLog(const DeviceLog&) = delete;
  DeviceLog& operator=(const DeviceLog&) = delete;

  void operator()(const std::string& message, const std::string& kind) {
    if (kind == tavrin::kError) last_error_ = message;
    events_.report(LogLine{device_, message, kind});
  }
  // The line that says which IODD the entry is given, carrying it; the entry
  // keeps it for its end.
  void identity(const std::string& message, const tavrin::IoddIdentity& iodd) {
    iodd_ = iodd;
    events_.report(LogLine{device_, message, tavrin::kInfo, iodd});
  }
  void given(std::optional<tavrin::IoddIdentity> iodd) { iodd_ = std::move(iodd); }
  // For the protocols, which take a tavrin::LogCallback. Valid while this lives.
  tavrin::LogCallback callback() {
    return [this](const std::string& message, const std::string& kind) { (*this)(message, kind); };
  }
  const std::string& last_error() const { return last_error_; }
  const std::optional<tavrin::IoddIdentity>& iodd() const { return iodd_; }

 private:
  EventSink& events_;
  int device_;
  std::string last_error_;
  std::optional<tavrin::IoddIdentity> iodd_;
};

}  // namespace jobs
