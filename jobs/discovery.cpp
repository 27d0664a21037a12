#include "jobs/discovery.h"

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/bounded_json.h"
#include "core/log.h"
#include "core/trim.h"
#include "jobs/family.h"
#include "masters/device_documents.h"
#include "net/exchange_limits.h"
#include "net/session.h"

namespace jobs {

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
  if (settings.family == Family::Orvel45) {
    std::optional<std::string> password;
    if (tavrin::ascii_lower(settings.orvel45_applied) == "y")
      password = tavrin::trim_whitespace(settings.orvel45_password);
    return {"/api/status/data/iolink", &masters::orvel45_valid_names, password,
            "Unauthorized access. Incorrect password for ORVEL4/5."};
  }
  return {"/info.json", &masters::orvel20_valid_names, tavrin::trim_whitespace(settings.admin_password),
          "Unauthorized access. Incorrect password for ORVEL20."};
}

// The names of a document, or why it gives none.
struct ReadNames {
  std::vector<std::string> names;
  std::string why_unreadable;  // empty when the names were read
};

// Decodes and filters the whole document before the first name is posted, so
// a document that turns out unreadable halfway adds no name at all. The text
// is measured before a tree is built (core/bounded_json.h): a master cannot
// make a document within the size cap cost more than a few MiB.
ReadNames names_in(const FamilyBranch& family, const std::string& body) {
  json document;
  try {
    document = tavrin::parse_json_within(body);
  } catch (const tavrin::JsonRefused& refused) {
    return {{}, refused.what()};
  }
  if (document.is_discarded()) return {{}, "the reply is not JSON"};
  try {
    return {family.valid_names(document), {}};
  } catch (const std::exception& unreadable) {
    return {{}, unreadable.what()};
  }
}

net::Request document_request(const std::string& url, net::Exchange exchange) {
  const net::ExchangeLimits limits = net::limits_for(exchange);
  net::Request request;
  request.url = url;
  request.timeouts = limits.timeouts;
  request.max_body = limits.max_body;
  return request;
}

// How the branch ended, and whether the master answered (the window then
// rebuilds its action bar).
struct BranchEnd {
  bool answered;
  ListingEnd end;
};

// What a run tells its front end, in the words of jobs/events.h.
class RunEvents {
 public:
  explicit RunEvents(EventSink& sink) : sink_(sink) {}
  void started() { sink_.report(RunStarted{JobKind::Listing, 0}); }
  void log_line(const std::string& message, const std::string& kind) { sink_.report(LogLine{0, message, kind}); }
  void error_notice(const std::string& text) { sink_.report(Notice{Notice::Severity::Error, text}); }
  void device_listed(const std::string& name) { sink_.report(DeviceListed{name}); }

 private:
  EventSink& sink_;
};

// A document the run cannot use ends it with one red line and no names; the
// action bar is left as it was, as on every exit that lists nothing.
BranchEnd cannot_read(const std::string& address, const std::string& why, RunEvents& events) {
  events.log_line("Cannot read the device list from " + address + ": " + why, tavrin::kError);
  return {false, ListingEnd::Failed};
}

BranchEnd connection_error(const net::TransportError& error, RunEvents& events) {
  events.error_notice(std::string("Connection error: ") + error.what());
  return {false, ListingEnd::Unreachable};
}

BranchEnd run_family_branch(const FamilyBranch& family, const std::string& address, RunEvents& events) {
  const std::string url = "http://" + address + family.path;
  // One session for both requests: after a 401 libcurl already holds the
  // master's challenge, so the Digest retry is a single request.
  std::optional<net::Session> session;
  net::Response reply;
  try {
    session.emplace();
    reply = session->perform(document_request(url, net::Exchange::Discovery));
  } catch (const net::ReplyRefused& refused) {
    return cannot_read(address, refused.reason(), events);
  } catch (const net::TransportError& error) {
    return connection_error(error, events);
  }

  if (reply.status == 200) {
    const ReadNames read = names_in(family, reply.body);
    if (!read.why_unreadable.empty()) return cannot_read(address, read.why_unreadable, events);
    if (read.names.empty()) {
      events.log_line("No valid devices found.", tavrin::kError);
    } else {
      for (const auto& name : read.names) events.device_listed(name);
      events.log_line("Devices retrieved successfully.", tavrin::kSuccess);
    }
    return {true, ListingEnd::Listed};
  }

  if (reply.status == 401) {
    if (!family.retry_password) {
      events.error_notice("Unauthorized access. Please indicate if an admin password is applied and provide it.");
      return {true, ListingEnd::PasswordRefused};
    }
    session->set_digest(net::DigestCredentials{kDiscoveryDigestUser, *family.retry_password});
    net::Response retry;
    try {
      retry = session->perform(document_request(url, net::Exchange::DiscoveryDigestRetry));
    } catch (const net::ReplyRefused& refused) {
      return cannot_read(address, refused.reason(), events);
    } catch (const net::TransportError& error) {
      return connection_error(error, events);
    }
    if (retry.status == 200) {
      const ReadNames read = names_in(family, retry.body);
      if (!read.why_unreadable.empty()) return cannot_read(address, read.why_unreadable, events);
      // Logged whatever the number of names, none included.
      for (const auto& name : read.names) events.device_listed(name);
      events.log_line("Devices retrieved successfully with admin credentials.", tavrin::kSuccess);
      return {true, ListingEnd::Listed};
    }
    events.error_notice(family.incorrect_password_text);
    return {true, ListingEnd::PasswordRefused};
  }

  events.error_notice("Failed to retrieve data. Status code: " + std::to_string(reply.status));
  return {true, ListingEnd::Failed};
}

BranchEnd run(const FamilyBranch& family, const DiscoverySettings& settings, RunEvents& events) {
  const std::string address = tavrin::trim_whitespace(settings.ip_address);
  events.started();
  if (!masters::is_valid_ipv4_address(address)) {
    events.error_notice("IP address entered is incorrect format");
    return {false, ListingEnd::InvalidAddress};
  }
  events.log_line("Connecting to device at " + address, tavrin::kInfo);
  return run_family_branch(family, address, events);
}

}  // namespace

void discover_devices(const DiscoverySettings& settings, EventSink& events) {
  const FamilyBranch family = branch_for(settings);
  RunEvents run_events(events);
  BranchEnd end{false, ListingEnd::Failed};
  try {
    end = run(family, settings, run_events);
  } catch (...) {
    // Nothing a master sends gets here: the branch turns every reply and
    // every transport failure into a notice or a line. What does (memory
    // exhausted, a sink that failed to report) still ends the run as failed
    // instead of ending the worker's thread.
    end = {false, ListingEnd::Failed};
  }
  try {
    RunEnded ended;
    ended.end = RunEnd::Listing;
    ended.listing = end.end;
    ended.master_answered = end.answered;
    events.report(ended);
  } catch (...) {
    // The run is over either way; the caller's thread must survive the sink.
  }
}

}  // namespace jobs
