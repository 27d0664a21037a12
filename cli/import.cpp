#include "cli/import.h"

#include <unistd.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "cli/input_error.h"
#include "cli/inventory.h"
#include "cli/reporter.h"
#include "cli/signals.h"
#include "cli/target_dir.h"
#include "cli/terminal_text.h"
#include "core/iodd_line.h"
#include "core/limits.h"
#include "core/log.h"
#include "repository/archive_import.h"
#include "repository/lock_file.h"

namespace cli {
namespace {

std::string joined(const std::vector<std::string>& names) {
  std::string text;
  for (const auto& name : names) text += (text.empty() ? "" : ", ") + name;
  return text;
}

// A product named with --product that the IODD does not name: the user may
// know better (a device reporting a shortened name), so it is only told.
void warn_unnamed(const repository::ImportCandidate& candidate, const std::vector<std::string>& products) {
  for (const auto& product : products) {
    if (tavrin::is_named_by(*candidate.iodd, product)) continue;
    const std::string warning = "tavrin-cli: warning: " + product + " is not among the names the IODD in " +
                                candidate.file + " gives (" + joined(tavrin::product_names_of(*candidate.iodd)) +
                                "); it is imported as " + product + " all the same.";
    std::fprintf(stderr, "%s\n", printable(warning).c_str());
  }
}

}  // namespace

int run_import(const CommandLine& command) {
  try {
    prepare_target_dir(command.dir);
    // A lock that would refuse every pin stops the run before any file is
    // read, as it stops the other verbs.
    repository::read_lock_file(command.dir);
  } catch (const InputError& e) {
    std::fprintf(stderr, "tavrin-cli: %s\n", e.what());
    return kExitInputError;
  } catch (const repository::LockFileError& e) {
    std::fprintf(stderr, "tavrin-cli: %s\n", e.what());
    return kExitInputError;
  }

  // One row in the summary, as fetch has one for the finder.
  Reporter reporter({MasterEntry{jobs::Family::Orvel45, "", command.dir, 0}},
                    OutputStyle::detect(Verb::Import, command.json, 1));
  repository::ArchiveImport import(command.dir);
  std::set<std::string> seen;
  for (const auto& file : command.operands) {
    if (!seen.insert(file).second) continue;
    // Each file is imported whole or not at all: between two is where an
    // interrupt may stop the run.
    if (const int signal_number = wait_for_signal(std::chrono::milliseconds(0))) {
      // The reporter keeps its output locked from here on: leave as an
      // interrupted provision does, without unwinding past it.
      reporter.finish_interrupted(Reporter::kOutputWaitOnInterrupt);
      ::_exit(128 + signal_number);
    }
    const tavrin::LogCallback log = [&](const std::string& message, const std::string& kind) {
      reporter.log(0, file, message, kind);
    };
    const repository::ImportCandidate candidate = repository::read_import_candidate(file);
    if (candidate.iodd && !command.products.empty()) warn_unnamed(candidate, command.products);
    log("Importing " + file + " into " + command.dir + ".", tavrin::kInfo);
    if (candidate.iodd) log(tavrin::iodd_line(file, *candidate.iodd), tavrin::kInfo);
    if (!candidate.check) {
      log(file + " is not imported: " + candidate.check.reason() + ".", tavrin::kError);
      reporter.device_finished(0, file, tavrin::Outcome::ArchiveUnusable);
      continue;
    }
    const std::vector<std::string> products =
        command.products.empty() ? repository::import_product_names(*candidate.iodd) : command.products;
    if (products.empty() || products.size() > tavrin::limits::kMaxImportedNames) {
      const std::string why =
          products.empty() ? "its IODD gives no product name"
                           : "its IODD gives " + std::to_string(products.size()) + " product names, more than the " +
                                 std::to_string(tavrin::limits::kMaxImportedNames) + " an import stores it for";
      log(file + " is not imported: " + why + "; name the products with --product.", tavrin::kError);
      reporter.device_finished(0, file, tavrin::Outcome::ArchiveUnusable);
      continue;
    }
    reporter.device_finished(0, file, import.store(candidate, products, log));
  }
  reporter.master_finished(0);
  reporter.finish();
  return reporter.exit_status();
}

}  // namespace cli
