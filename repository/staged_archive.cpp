/*
 * Carries a checked download through its last step: store() either hands on a result that needs no
 * storing or renames the waiting temporary file and logs the outcome. A set pending_ selects the
 * second path. store() moves the pending file and the result out of the object, so nothing useful
 * is left for a second call.
 */
#include "repository/staged_archive.h"

#include <stdexcept>
#include <utility>

#include "core/iodd_line.h"
#include "repository/pending_archive.h"

namespace repository {

std::string store_failure_line(const std::string& product_name, const std::string& why) {
  return "Cannot store the IODD file for " + product_name + ": " + why;
}

StagedArchive::StagedArchive(FetchedArchive settled) : fetched_(std::move(settled)) {}

StagedArchive::StagedArchive(FetchedArchive checked, std::unique_ptr<PendingArchive> pending, std::string product_name)
    : fetched_(std::move(checked)), pending_(std::move(pending)), product_name_(std::move(product_name)) {}

// Defaulted here rather than in the header, where PendingArchive is only declared: unique_ptr
// needs the complete type to delete it.
StagedArchive::~StagedArchive() = default;
StagedArchive::StagedArchive(StagedArchive&&) noexcept = default;
StagedArchive& StagedArchive::operator=(StagedArchive&&) noexcept = default;

FetchedArchive StagedArchive::store(const tavrin::LogCallback& log) {
  if (!pending_) return std::move(fetched_);
  // Whatever happens below, the temporary file is settled: renamed, or
  // removed when `pending` goes.
  const std::unique_ptr<PendingArchive> pending = std::move(pending_);
  try {
    pending->commit();
  } catch (const std::runtime_error&) {
    log(store_failure_line(product_name_, pending->error()), tavrin::kError);
    FetchedArchive unusable;
    unusable.outcome = tavrin::Outcome::ArchiveUnusable;
    unusable.hits = fetched_.hits;
    unusable.hit = std::move(fetched_.hit);
    return unusable;
  }
  log("IODD file downloaded successfully for " + product_name_ + ".", tavrin::kSuccess);
  if (fetched_.iodd) log(tavrin::iodd_line(product_name_, *fetched_.iodd), tavrin::kInfo);
  return std::move(fetched_);
}

}  // namespace repository
