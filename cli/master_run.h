#pragma once

// One master of a run, start to end, on a worker thread: the window's jobs
// (discovery, download-and-upload, local upload) with the reporter in the
// window's place.

#include <optional>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "cli/inventory.h"
#include "cli/reporter.h"
#include "jobs/install.h"
#include "repository/archive_source.h"
#include "repository/iodd_finder.h"

namespace cli {

struct RunSettings {
  Verb verb = Verb::Devices;
  jobs::InstallOptions install;               // how archives are installed (provision, install)
  std::vector<std::string> devices;           // provision: named devices; empty: every listed one
  std::vector<std::string> archives;          // install
  std::optional<std::string> admin_password;  // ORVEL4/5 device listing
};

// Reports everything about master `index` to `reporter`, ending with
// master_finished, whatever happens. `archives` is needed for provision
// and plan.
void run_master(int index, const MasterEntry& master, const RunSettings& settings, Reporter& reporter,
                repository::ArchiveSource* archives, repository::FinderConnection& finder) noexcept;

// The fetch verb: each product name once, through `finder`, reported as the
// devices of master `index`.
void run_fetch(int index, const std::vector<std::string>& product_names, Reporter& reporter,
               repository::ArchiveSource& archives, repository::FinderConnection& finder) noexcept;

}  // namespace cli
