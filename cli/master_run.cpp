#include "cli/master_run.h"

#include <set>
#include <stdexcept>

#include "core/log.h"
#include "core/startup_settings.h"
#include "jobs/batch_jobs.h"
#include "masters/discovery.h"
#include "net/transport_error.h"

namespace cli {
namespace {

// The window's device list and message boxes, headless: names are collected,
// boxes become error lines.
class ListingView : public masters::DiscoveryView {
 public:
  ListingView(int index, Reporter& reporter) : index_(index), reporter_(reporter) {}

  void reset_list() override { names_.clear(); }
  void show_error_box(const std::string& text) override { reporter_.log(index_, "", text, tavrin::kError); }
  void log(const std::string& message, const std::string& kind) override {
    reporter_.log(index_, "", message, kind);
  }
  void append_device(const std::string& name) override {
    names_.push_back(name);
    reporter_.listed(index_, name);
  }
  void rebuild_action_bar() override {}
  void listing_ended(masters::ListingEnd end) override {
    end_ = end;
    reporter_.listing_ended(index_, end);
  }

  const std::vector<std::string>& names() const { return names_; }
  std::optional<masters::ListingEnd> end() const { return end_; }

 private:
  int index_;
  Reporter& reporter_;
  std::vector<std::string> names_;
  std::optional<masters::ListingEnd> end_;
};

// The window's batch panel, headless: the log lines carry the device they
// are about, and each device's end goes to the reporter.
class BatchReportView : public jobs::BatchView {
 public:
  BatchReportView(int index, Reporter& reporter, std::vector<std::string> entries, bool local)
      : index_(index), reporter_(reporter), entries_(std::move(entries)), local_(local) {}

  // The download job starts a device by fetching it.
  void begin(const std::string& entry) { current_ = entry; }

  void log(const std::string& message, const std::string& kind) override {
    // The local job starts each file with this line.
    if (local_ && finished_ < entries_.size() && message == "Uploading local file: " + entries_[finished_]) {
      current_ = entries_[finished_];
    }
    reporter_.log(index_, current_, message, kind);
  }
  void show_warning_box(const std::string& text) override { reporter_.log(index_, "", text, tavrin::kError); }
  void show_progress() override {}
  void reset_progress(int) override {}
  void update_progress(int, int) override {}
  void complete_progress() override {}
  void device_finished(int, const std::string& entry, tavrin::Outcome outcome) override {
    reporter_.device_finished(index_, entry, outcome);
    current_.clear();
    ++finished_;
  }

  // After a job that ended early: every entry it did not finish failed.
  void fail_unfinished(const std::string& reason) {
    if (finished_ >= entries_.size()) return;
    reporter_.log(index_, current_, "The job for " + entries_[finished_] + " ended early: " + reason, tavrin::kError);
    while (finished_ < entries_.size()) device_finished(0, entries_[finished_], tavrin::Outcome::Failed);
  }

 private:
  int index_;
  Reporter& reporter_;
  std::vector<std::string> entries_;
  bool local_;
  std::size_t finished_ = 0;
  std::string current_;
};

std::string reason_of(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown failure";
  }
}

// Lists the master's devices; nothing when the listing did not succeed.
std::optional<std::vector<std::string>> list_devices(int index, const MasterEntry& master,
                                                     const RunSettings& settings, Reporter& reporter) {
  masters::DiscoverySettings discovery;
  discovery.orvel_type = master.family_code;
  discovery.ip_address = master.address;
  // As the window's fields start out: the ORVEL20 listing answers with the
  // default password; ORVEL4/5 retries only when a password was given.
  discovery.admin_password = tavrin::startup_settings().default_password;
  discovery.orvel45_applied.assign(1, settings.admin_password ? 'y' : 'n');
  discovery.orvel45_password = settings.admin_password.value_or("");

  ListingView view(index, reporter);
  try {
    masters::discover_devices(discovery, view);
  } catch (const net::TransportError& e) {
    reporter.log(index, "", "Cannot list the devices of " + master.address + ": " + e.what(), tavrin::kError);
    reporter.listing_ended(index, masters::ListingEnd::Unreachable);
    return std::nullopt;
  } catch (const std::exception& e) {
    reporter.log(index, "", "Cannot read the device list of " + master.address + ": " + e.what(), tavrin::kError);
    reporter.listing_ended(index, masters::ListingEnd::Failed);
    return std::nullopt;
  }
  if (view.end() != masters::ListingEnd::Listed) return std::nullopt;
  return view.names();
}

void run_batch(int index, const MasterEntry& master, std::vector<std::string> entries, bool local,
               Reporter& reporter, SharedFetcher* fetcher, repository::FinderConnection& finder) {
  BatchReportView view(index, reporter, entries, local);
  jobs::BatchInputs inputs;
  inputs.selected = std::move(entries);
  inputs.ip_address = master.address;
  inputs.orvel_type = master.family_code;
  if (!local) {
    inputs.fetch_archive = [&](const std::string& name, const tavrin::LogCallback& log) {
      view.begin(name);
      return fetcher->fetch(finder, name, log);
    };
  }
  try {
    if (local) {
      jobs::upload_selected_local(inputs, view);
    } else {
      jobs::download_and_upload(inputs, view);
    }
  } catch (...) {
    view.fail_unfinished(reason_of(std::current_exception()));
  }
}

}  // namespace

void run_master(int index, const MasterEntry& master, const RunSettings& settings, Reporter& reporter,
                SharedFetcher* fetcher, repository::FinderConnection& finder) noexcept {
  try {
    switch (settings.verb) {
      case Verb::Devices:
        list_devices(index, master, settings, reporter);
        break;
      case Verb::Provision: {
        std::optional<std::vector<std::string>> devices = settings.devices;
        if (settings.devices.empty()) devices = list_devices(index, master, settings, reporter);
        if (devices && !devices->empty()) run_batch(index, master, *devices, false, reporter, fetcher, finder);
        break;
      }
      case Verb::Install:
        run_batch(index, master, settings.archives, true, reporter, fetcher, finder);
        break;
      case Verb::Fetch:
        break;
    }
  } catch (...) {
    // Reporting itself failed (out of memory): the master still ends below.
  }
  try {
    reporter.master_finished(index);
  } catch (...) {
  }
}

void run_fetch(int index, const std::vector<std::string>& product_names, Reporter& reporter, SharedFetcher& fetcher,
               repository::FinderConnection& finder) noexcept {
  try {
    std::set<std::string> seen;
    for (const auto& name : product_names) {
      if (!seen.insert(name).second) continue;
      const tavrin::LogCallback log = [&](const std::string& message, const std::string& kind) {
        reporter.log(index, name, message, kind);
      };
      tavrin::Outcome outcome = tavrin::Outcome::Failed;
      try {
        outcome = fetcher.fetch(finder, name, log).outcome;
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
  try {
    reporter.master_finished(index);
  } catch (...) {
  }
}

}  // namespace cli
