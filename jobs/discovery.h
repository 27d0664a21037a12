#pragma once

// Asking a master which IO-Link devices are connected and operational: one
// listing run, reported as events.

#include <string>

#include "jobs/events.h"
#include "jobs/family.h"

namespace jobs {

// A copy of the connection settings, taken on the UI thread when a run starts.
struct DiscoverySettings {
  Family family = Family::Orvel45;
  std::string ip_address;        // as typed; the run trims it
  std::string admin_password;    // ORVEL20 Digest retry; the run trims it
  std::string orvel45_applied;   // "y" / "n", compared lower-cased
  std::string orvel45_password;  // ORVEL4/5 Digest retry; the run trims it
};

// One discovery run, start to end, on the calling (worker) thread. It starts
// with RunStarted (the front end empties its list), lists each device with
// DeviceListed and ends with exactly one RunEnded of kind Listing, whatever
// the exit. A document that is not JSON, cannot be read or passes the size,
// depth or value-count bounds gives one red line "Cannot read the device list
// from {address}: {why}" and no name; a transport failure of either request
// gives the Notice "Connection error: {error}".
void discover_devices(const DiscoverySettings& settings, EventSink& events);

}  // namespace jobs
