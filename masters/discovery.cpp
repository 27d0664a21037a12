#include "masters/discovery.h"

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/trim.h"
#include "net/session.h"
#include "net/timeouts.h"

namespace masters {

namespace {

using nlohmann::json;

// The masters' admin account, as the Digest retry of device listing names it.
constexpr const char* kDiscoveryDigestUser = "Admin";

struct FamilyBranch {
  const char* path;  // the family's status_url after "http://{address}"
  std::vector<std::string> (*valid_names)(const json&);
  // The Digest retry's password, or nothing when no retry is to be made.
  std::optional<std::string> retry_password;
  const char* incorrect_password_text;
};

FamilyBranch branch_for(const DiscoverySettings& settings) {
  if (settings.orvel_type == kFamilyOrvel45) {
    std::optional<std::string> password;
    std::string applied = settings.orvel45_applied;
    for (char& c : applied) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (applied == "y") password = tavrin::trim_whitespace(settings.orvel45_password);
    return {"/api/status/data/iolink", &orvel45_valid_names, password,
            "Unauthorized access. Incorrect password for ORVEL4/5."};
  }
  if (settings.orvel_type == kFamilyOrvel20) {
    return {"/info.json", &orvel20_valid_names, tavrin::trim_whitespace(settings.admin_password),
            "Unauthorized access. Incorrect password for ORVEL20."};
  }
  throw std::invalid_argument("unknown device family code \"" + settings.orvel_type + "\"");
}

// Decodes and filters the whole document before the first name is posted, so
// a document that turns out unreadable halfway adds no name at all.
std::vector<std::string> names_in(const FamilyBranch& family, const std::string& body) {
  return family.valid_names(json::parse(body));
}

// How the branch ended, and whether the run goes on to rebuild the action bar.
struct BranchEnd {
  bool rebuild;
  ListingEnd end;
};

BranchEnd run_family_branch(const FamilyBranch& family, const std::string& address, DiscoveryView& view) {
  const std::string url = "http://" + address + family.path;
  // One session for both requests: after a 401 libcurl already holds the
  // master's challenge, so the Digest retry is a single request.
  net::Session session;
  net::Response reply;
  try {
    reply = session.get(url, net::limits::kDiscovery);
  } catch (const net::TransportError& error) {
    view.show_error_box(std::string("Connection error: ") + error.what());
    return {false, ListingEnd::Unreachable};
  }

  if (reply.status == 200) {
    const auto names = names_in(family, reply.body);
    if (names.empty()) {
      view.log("No valid devices found.", tavrin::kError);
    } else {
      for (const auto& name : names) view.append_device(name);
      view.log("Devices retrieved successfully.", tavrin::kSuccess);
    }
    return {true, ListingEnd::Listed};
  }

  if (reply.status == 401) {
    if (!family.retry_password) {
      view.show_error_box("Unauthorized access. Please indicate if an admin password is applied and provide it.");
      return {true, ListingEnd::PasswordRefused};
    }
    session.set_digest(net::DigestCredentials{kDiscoveryDigestUser, *family.retry_password});
    // A transport failure here is not caught: the run ends without a message.
    const net::Response retry = session.get(url, net::limits::kDiscoveryDigestRetry);
    if (retry.status == 200) {
      // Logged whatever the number of names, none included.
      for (const auto& name : names_in(family, retry.body)) view.append_device(name);
      view.log("Devices retrieved successfully with admin credentials.", tavrin::kSuccess);
      return {true, ListingEnd::Listed};
    }
    view.show_error_box(family.incorrect_password_text);
    return {true, ListingEnd::PasswordRefused};
  }

  view.show_error_box("Failed to retrieve data. Status code: " + std::to_string(reply.status));
  return {true, ListingEnd::Failed};
}

}  // namespace

void discover_devices(const DiscoverySettings& settings, DiscoveryView& view) {
  const FamilyBranch family = branch_for(settings);
  const std::string address = tavrin::trim_whitespace(settings.ip_address);

  view.reset_list();
  if (!is_valid_ipv4_address(address)) {
    view.show_error_box("IP address entered is incorrect format");
    view.listing_ended(ListingEnd::InvalidAddress);
    return;
  }
  view.log("Connecting to device at " + address, tavrin::kInfo);
  const BranchEnd branch = run_family_branch(family, address, view);
  if (branch.rebuild) view.rebuild_action_bar();
  view.listing_ended(branch.end);
}

}  // namespace masters
