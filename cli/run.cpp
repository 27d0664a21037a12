#include "cli/run.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <stop_token>

#include "cli/admin_password.h"
#include "cli/extraction_leftovers.h"
#include "cli/import.h"
#include "cli/input_error.h"
#include "cli/inspect.h"
#include "cli/inventory.h"
#include "cli/master_run.h"
#include "cli/open_file_limit.h"
#include "cli/reporter.h"
#include "cli/signals.h"
#include "cli/staging_dir.h"
#include "cli/target_dir.h"
#include "cli/worker_pool.h"
#include "core/file_bytes.h"
#include "repository/archive_source.h"
#include "repository/lock_file.h"

namespace cli {
namespace {

// How often the main thread looks for an interrupt while workers run.
constexpr std::chrono::milliseconds kSignalPoll{50};
constexpr std::chrono::milliseconds kOutputWaitOnInterrupt = Reporter::kOutputWaitOnInterrupt;

std::vector<MasterEntry> masters_of(const CommandLine& command) {
  // The finder stands in for the master of a fetch: one summary row, no
  // master in the events (and no family: a fetch never reads it).
  if (command.verb == Verb::Fetch) return {MasterEntry{jobs::Family::Orvel45, "", "IODD finder", 0}};
  if (!command.inventory.empty()) return read_inventory(command.inventory);
  return {command_line_master(command.family, command.address)};
}

std::string unmatched_pick_text(const std::string& name) {
  return "--pick: \"" + name + "\" names no product of this run";
}

// Each archive must be a readable regular file: a missing one is a typing
// error the user should see before any master is touched.
void check_archives(const std::vector<std::string>& archives) {
  for (const auto& archive : archives) {
    const tavrin::FileCheck check = tavrin::check_readable_file(archive);
    if (check.state == tavrin::FileCheck::State::Readable) continue;
    if (check.error != 0) throw InputError("cannot read archive " + archive + ": " + std::strerror(check.error));
    throw InputError("archive " + archive + " is not a regular file");
  }
}

// The first Ctrl-C stops the run: no further task starts, and each worker's
// transfer or wait in flight ends within about a second, its device reported
// as cancelled and its partial download removed. Returns once the workers
// have ended, or early on a second signal or when they take longer than
// kOutputWaitOnInterrupt.
void stop_workers(std::stop_source& stop, WorkerPool& pool) {
  stop.request_stop();
  pool.stop_starting();
  const auto deadline = std::chrono::steady_clock::now() + kOutputWaitOnInterrupt;
  while (!pool.wait_for(std::chrono::milliseconds(0)) && std::chrono::steady_clock::now() < deadline) {
    if (wait_for_signal(kSignalPoll) != 0) return;
  }
}

[[noreturn]] void leave_interrupted(int signal_number, Reporter& reporter, StagingDir* staging,
                                    repository::ArchiveSource* archives) {
  reporter.finish_interrupted(kOutputWaitOnInterrupt);
  if (archives != nullptr) archives->discard_waiting();
  if (staging != nullptr) staging->remove();
  remove_extraction_leftovers();
  // Workers that did not end may still be inside a transfer; leaving at
  // once is what the user asked for.
  ::_exit(128 + signal_number);
}

}  // namespace

int run(const CommandLine& command) {
  // Reads the files only: no master, no finder, no directory of archives.
  if (command.verb == Verb::Inspect) return run_inspect(command.operands, command.json);
  // Files from disk into the directory: no master, no finder.
  if (command.verb == Verb::Import) return run_import(command);
  std::vector<MasterEntry> masters;
  RunSettings settings;
  std::unique_ptr<StagingDir> staging;
  std::unique_ptr<repository::ArchiveSource> archives;
  const bool uses_archives =
      command.verb == Verb::Provision || command.verb == Verb::Fetch || command.verb == Verb::Plan;
  try {
    masters = masters_of(command);
    settings.verb = command.verb;
    settings.devices = command.devices;
    settings.archives = command.operands;
    if (command.verb == Verb::Devices || command.verb == Verb::Provision || command.verb == Verb::Plan) {
      settings.admin_password = read_admin_password(command.password_file);
    }
    if (command.verb == Verb::Install) check_archives(command.operands);
    // Downloads need a directory to land in; a plan and an offline run only
    // read one, which may be on read-only media.
    const bool downloads = (command.verb == Verb::Provision || command.verb == Verb::Fetch) && !command.offline;
    if (downloads) {
      prepare_target_dir(command.dir);
      try {
        staging = std::make_unique<StagingDir>(command.dir);
      } catch (const std::runtime_error& e) {
        // --locked downloads only what does not match its pin: a read-only
        // bundle whose pins all match needs no writing, and a download it
        // does need fails that device alone (its partial file cannot be
        // made). The ORVEL20 XML then goes to TMPDIR.
        if (!command.locked) throw InputError(e.what());
      }
    }
    // Products known from the arguments: a pick that names none of them is
    // a typing error, told before anything is sent.
    const std::vector<std::string>& named = command.verb == Verb::Fetch ? command.operands : command.devices;
    if (uses_archives && !named.empty()) {
      const auto unmatched = repository::unmatched_picks(command.picks, {named.begin(), named.end()});
      if (!unmatched.empty()) throw InputError(unmatched_pick_text(unmatched.front()));
    }
    if (uses_archives) {
      repository::ArchivePolicy policy;
      policy.directory = command.dir;
      policy.pins = true;
      policy.locked = command.locked;
      policy.offline = command.offline;
      policy.once_per_run = true;
      policy.picks = command.picks;
      try {
        archives = std::make_unique<repository::ArchiveSource>(std::move(policy));
      } catch (const repository::LockFileError& e) {
        throw InputError(e.what());
      }
    }
  } catch (const InputError& e) {
    std::fprintf(stderr, "tavrin-cli: %s\n", e.what());
    return kExitInputError;
  }

  Reporter reporter(masters, OutputStyle::detect(command.verb, command.json, masters.size()));
  // The command line leaves no XML outside its own staging directory; runs
  // without one extract into TMPDIR.
  settings.install.leave_xml_copy = false;
  if (staging) settings.install.private_dir = staging->path();

  std::vector<WorkerPool::Task> tasks;
  if (command.verb == Verb::Fetch) {
    tasks.emplace_back(
        [&](repository::FinderConnection& finder) { run_fetch(0, command.operands, reporter, *archives, finder); });
  } else {
    for (std::size_t i = 0; i < masters.size(); ++i) {
      tasks.emplace_back([&, i](repository::FinderConnection& finder) {
        run_master(static_cast<int>(i), masters[i], settings, reporter, archives.get(), finder);
      });
    }
  }

  {
    const int wanted = std::min<int>(command.jobs, static_cast<int>(tasks.size()));
    const int workers = workers_within_open_file_limit(wanted, stderr);
    std::stop_source stop;
    WorkerPool pool(std::move(tasks), workers, stop.get_token());
    while (!pool.wait_for(std::chrono::milliseconds(0))) {
      if (const int signal_number = wait_for_signal(kSignalPoll)) {
        stop_workers(stop, pool);
        leave_interrupted(signal_number, reporter, staging.get(), archives.get());
      }
    }
  }
  if (staging) staging->remove();
  reporter.finish();
  int status = reporter.exit_status();
  // Products known only from the masters' lists: a pick that named none of
  // them is told at the end, and the run did not do all it was asked.
  if (archives) {
    for (const auto& name : archives->unmatched_picks()) {
      std::fprintf(stderr, "tavrin-cli: %s\n", unmatched_pick_text(name).c_str());
      status = std::max(status, kExitDeviceFailed);
    }
  }
  return status;
}

}  // namespace cli
