#pragma once

// Asking a master which IO-Link devices are connected and operational.

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace masters {

// Family codes as the window holds them.
inline constexpr const char* kFamilyOrvel45 = "2";
inline constexpr const char* kFamilyOrvel20 = "1";

// A copy of the connection settings, taken on the UI thread when a run starts.
struct DiscoverySettings {
  std::string orvel_type;        // "2" ORVEL4/5, "1" ORVEL20
  std::string ip_address;        // as typed; the run trims it
  std::string admin_password;    // ORVEL20 Digest retry; the run trims it
  std::string orvel45_applied;   // "y" / "n", compared lower-cased
  std::string orvel45_password;  // ORVEL4/5 Digest retry; the run trims it
};

// How a listing run ended, for callers that act on it (the command line's
// exit status); the window ignores it.
enum class ListingEnd {
  Listed,           // the master answered with a document that was read (names or none)
  InvalidAddress,   // the address failed the address rule; nothing was sent
  Unreachable,      // the master could not be reached, on the first request or the Digest retry
  PasswordRefused,  // 401, and no password or the wrong one
  Failed,           // another status, or a document that was refused or could not be read
};

// What a run does to the window. The window posts each call to its UI thread,
// where they run in the order made; tests record them.
class DiscoveryView {
 public:
  virtual ~DiscoveryView() = default;
  // mode "remote", list title "Valid Device Names", every entry removed
  virtual void reset_list() = 0;
  // a modal box titled "Error"
  virtual void show_error_box(const std::string& text) = 0;
  virtual void log(const std::string& message, const std::string& kind) = 0;
  virtual void append_device(const std::string& name) = 0;
  // update_action_buttons for the mode current when it runs
  virtual void rebuild_action_bar() = 0;
  // The run's last call, whatever the exit.
  virtual void listing_ended(ListingEnd /*end*/) {}
};

// Four decimal numbers 0..255 without leading zeros, separated by single dots.
bool is_valid_ipv4_address(const std::string& trimmed_address);

// Product names of the counted ports, in port order. Throw (never a
// net::TransportError) on a document they cannot read.
std::vector<std::string> orvel45_valid_names(const nlohmann::json& status_document);
std::vector<std::string> orvel20_valid_names(const nlohmann::json& info_document);

// One discovery run, start to end, on the calling (worker) thread. Every
// exit ends with exactly one listing_ended(). A document that is not JSON,
// cannot be read or passes the size, depth or value-count bounds gives one
// red line "Cannot read the device list from {address}: {why}" and no name;
// a transport failure of either request gives the "Connection error: {error}"
// box. Throws only std::invalid_argument, for a family code that is neither
// kFamilyOrvel45 nor kFamilyOrvel20, before anything is shown.
void discover_devices(const DiscoverySettings& settings, DiscoveryView& view);

}  // namespace masters
