#pragma once

#include <optional>
#include <string>

#include "core/iodd.h"

namespace cli {

// What a run reports, one event at a time. The text output shows the log
// lines (and, for `devices`, the listed names); --json shows every event.
enum class Step {
  Log,     // a status-log line: kind and message
  Listed,  // discovery listed a device: device
  Device,  // a device ended: device and outcome
  Master,  // a master ended: outcome, done and failed
  Plan,    // plan: what a device would get, and from where
};

const char* step_name(Step step);

struct Event {
  Step step = Step::Log;
  std::string master;   // its label; empty when no master is involved (fetch)
  std::string address;  // empty when no master is involved
  std::string device;   // empty when the event concerns no one device
  std::string outcome;  // Device and Master events
  std::string kind;     // Log events: "info", "success" or "error"
  std::string message;
  std::optional<int> done;    // Master events: devices done
  std::optional<int> failed;  // Master events: devices failed
  // Plan events, where known: "lock", "imported", "directory" or "finder", the IODD's
  // ids, the archive's file name and the number of hits in the search reply.
  std::string source;
  std::string iodd_id;
  std::string vendor_id;
  std::string file;
  std::optional<int> hits;
  // Plan events of a finder's hit: what the hit says of its IODD's version
  // and IO-Link revision, where it says it.
  std::string version_string;
  std::string iolink_rev;
  // The IODD the event is about: on the line that says which IODD a device
  // is given, on the device's end, and on a plan event of an archive on disk.
  std::optional<tavrin::IoddIdentity> iodd;
};

}  // namespace cli
