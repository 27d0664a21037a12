#include "cli/master_run.h"

#include <map>
#include <set>
#include <stdexcept>
#include <variant>

#include "core/failure_text.h"
#include "core/log.h"
#include "core/startup_settings.h"
#include "core/stop.h"
#include "jobs/batch_jobs.h"
#include "jobs/discovery.h"
#include "net/transport_error.h"

namespace cli {
namespace {

// The jobs' events for one master, onto the reporter: log lines keep the
// device they are about, boxes become error lines, and each entry's end and
// the listing's end feed the master's tally.
class MasterEvents : public jobs::EventSink {
 public:
  MasterEvents(int index, Reporter& reporter) : index_(index), reporter_(reporter) {}

  void report(const jobs::Event& event) override {
    std::visit([this](const auto& e) { on(e); }, event);
  }

  const std::vector<std::string>& listed() const { return listed_; }
  std::optional<jobs::ListingEnd> listing_end() const { return listing_end_; }

  // After a job that ended early: every entry it did not finish failed.
  void fail_unfinished(const std::vector<std::string>& entries, const std::string& reason) {
    if (finished_ >= entries.size()) return;
    reporter_.log(index_, entries[finished_], "The job for " + entries[finished_] + " ended early: " + reason,
                  tavrin::kError);
    for (; finished_ < entries.size(); ++finished_) {
      reporter_.device_finished(index_, entries[finished_], tavrin::Outcome::Failed);
    }
  }

 private:
  void on(const jobs::RunStarted&) { listed_.clear(); }
  void on(const jobs::LogLine& line) {
    reporter_.log(index_, entry_of(line.device), line.message, line.kind, line.iodd);
  }
  void on(const jobs::Notice& notice) { reporter_.log(index_, "", notice.text, tavrin::kError); }
  void on(const jobs::DeviceListed& device) {
    listed_.push_back(device.name);
    reporter_.listed(index_, device.name);
  }
  void on(const jobs::DeviceStarted& device) { entries_[device.device] = device.entry; }
  void on(const jobs::DeviceFinished& device) {
    reporter_.device_finished(index_, device.entry, device.outcome, device.iodd);
    ++finished_;
  }
  void on(const jobs::RunEnded& ended) {
    if (ended.end != jobs::RunEnd::Listing) return;
    listing_end_ = ended.listing;
    reporter_.listing_ended(index_, ended.listing);
  }

  std::string entry_of(int device) const {
    const auto found = entries_.find(device);
    return found == entries_.end() ? std::string() : found->second;
  }

  int index_;
  Reporter& reporter_;
  std::map<int, std::string> entries_;
  std::vector<std::string> listed_;
  std::optional<jobs::ListingEnd> listing_end_;
  std::size_t finished_ = 0;
};

// Lists the master's devices; nothing when the listing did not succeed.
std::optional<std::vector<std::string>> list_devices(int index, const MasterEntry& master, const RunSettings& settings,
                                                     Reporter& reporter) {
  jobs::DiscoverySettings discovery;
  discovery.family = master.family;
  discovery.ip_address = master.address;
  // As the window's fields start out: the ORVEL20 listing answers with the
  // default password; ORVEL4/5 retries only when a password was given.
  discovery.admin_password = tavrin::startup_settings().default_password;
  discovery.orvel45_applied.assign(1, settings.admin_password ? 'y' : 'n');
  discovery.orvel45_password = settings.admin_password.value_or("");

  MasterEvents events(index, reporter);
  try {
    jobs::discover_devices(discovery, events);
  } catch (const net::TransportError& e) {
    reporter.log(index, "", "Cannot list the devices of " + master.address + ": " + e.what(), tavrin::kError);
    reporter.listing_ended(index, jobs::ListingEnd::Unreachable);
    return std::nullopt;
  } catch (const tavrin::Cancelled&) {
    throw;
  } catch (const std::exception& e) {
    reporter.log(index, "", "Cannot read the device list of " + master.address + ": " + e.what(), tavrin::kError);
    reporter.listing_ended(index, jobs::ListingEnd::Failed);
    return std::nullopt;
  }
  if (events.listing_end() != jobs::ListingEnd::Listed) return std::nullopt;
  return events.listed();
}

void run_batch(int index, const MasterEntry& master, const std::vector<std::string>& entries, bool local,
               const RunSettings& settings, Reporter& reporter, repository::ArchiveSource* archives,
               repository::FinderConnection& finder) {
  MasterEvents events(index, reporter);
  jobs::BatchInputs inputs;
  inputs.selected = entries;
  inputs.ip_address = master.address;
  inputs.family = master.family;
  inputs.install = settings.install;
  // The worker's stop (Ctrl-C) reaches the job through its own scope.
  inputs.stop = tavrin::current_stop_token();
  if (!local) {
    // Used by the job's thread, or by its helper that fetches the next
    // device's archive while one uploads; never by both at once, so this
    // worker's finder connection is still used by one thread at a time.
    inputs.archive_source = archives;
    inputs.finder = &finder;
  }
  try {
    if (local) {
      jobs::upload_selected_local(inputs, events);
    } else {
      jobs::download_and_upload(inputs, events);
    }
  } catch (...) {
    events.fail_unfinished(entries, tavrin::current_failure_text());
  }
}

// What a hit says of its IODD under `name`; "" when it says nothing.
std::string hit_member(const repository::IoddHit& hit, const std::string& name) {
  for (const auto& [member, value] : hit.version) {
    if (member == name) return value;
  }
  return "";
}

// The plan event of a device.
Event plan_event(const std::string& device, const repository::PlannedArchive& plan) {
  Event event;
  event.device = device;
  event.source = plan.source;
  event.file = plan.file;
  if (plan.hit) {
    event.iodd_id = plan.hit->iodd_id;
    event.vendor_id = plan.hit->vendor_id;
    event.version_string = hit_member(*plan.hit, "version");
    event.iolink_rev = hit_member(*plan.hit, "ioLinkRev");
  }
  event.iodd = plan.iodd;
  event.hits = plan.hits;
  event.message = plan.message;
  return event;
}

// What provision would install on each device, reported as plan events.
void run_plan(int index, const std::vector<std::string>& devices, Reporter& reporter,
              repository::ArchiveSource& archives, repository::FinderConnection& finder) {
  for (const auto& device : devices) {
    repository::PlannedArchive plan;
    try {
      plan = archives.plan(finder, device);
    } catch (const net::TransportError& e) {
      plan = {};
      plan.outcome = tavrin::Outcome::DownloadFailed;
      plan.source = "finder";
      plan.message = device + ": nothing to install: the IODD finder cannot be asked: " + e.what();
    } catch (const tavrin::Cancelled&) {
      throw;
    } catch (const std::exception& e) {
      plan = {};
      plan.outcome = tavrin::Outcome::Failed;
      plan.message = device + ": nothing to install: " + e.what();
    }
    reporter.planned(index, plan_event(device, plan), plan.outcome);
  }
}

// A master whose work the run's stop cut short is left unfinished, so the
// interrupted run's report calls it interrupted.
void finish_master(int index, Reporter& reporter) noexcept {
  if (tavrin::stop_requested()) return;
  try {
    reporter.master_finished(index);
  } catch (...) {
  }
}

}  // namespace

void run_master(int index, const MasterEntry& master, const RunSettings& settings, Reporter& reporter,
                repository::ArchiveSource* archives, repository::FinderConnection& finder) noexcept {
  try {
    switch (settings.verb) {
      case Verb::Devices:
        list_devices(index, master, settings, reporter);
        break;
      case Verb::Provision:
      case Verb::Plan: {
        std::optional<std::vector<std::string>> devices = settings.devices;
        if (settings.devices.empty()) devices = list_devices(index, master, settings, reporter);
        if (!devices || devices->empty()) break;
        if (settings.verb == Verb::Plan) {
          run_plan(index, *devices, reporter, *archives, finder);
        } else {
          run_batch(index, master, *devices, false, settings, reporter, archives, finder);
        }
        break;
      }
      case Verb::Install:
        run_batch(index, master, settings.archives, true, settings, reporter, archives, finder);
        break;
      case Verb::Fetch:
      case Verb::Inspect:
      case Verb::Import:
        break;
    }
  } catch (...) {
    // Stopped (Ctrl-C), or reporting itself failed (out of memory): the
    // master still ends below.
  }
  finish_master(index, reporter);
}

void run_fetch(int index, const std::vector<std::string>& product_names, Reporter& reporter,
               repository::ArchiveSource& archives, repository::FinderConnection& finder) noexcept {
  try {
    std::set<std::string> seen;
    for (const auto& name : product_names) {
      if (!seen.insert(name).second) continue;
      const tavrin::LogCallback log = [&](const std::string& message, const std::string& kind) {
        reporter.log(index, name, message, kind);
      };
      tavrin::Outcome outcome = tavrin::Outcome::Failed;
      try {
        outcome = archives.obtain(finder, name, log).take(log).outcome;
      } catch (const tavrin::Cancelled&) {
        reporter.device_finished(index, name, tavrin::Outcome::Cancelled);
        throw;
      } catch (const net::TransportError& e) {
        log("Error fetching IODD file for " + name + ": " + e.what(), tavrin::kError);
        outcome = tavrin::Outcome::DownloadFailed;
      } catch (const std::exception& e) {
        log("Error fetching IODD file for " + name + ": " + e.what(), tavrin::kError);
      }
      reporter.device_finished(index, name, outcome);
    }
  } catch (...) {
  }
  finish_master(index, reporter);
}

}  // namespace cli
