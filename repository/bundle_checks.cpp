/*
 * Decides from an archive's own bytes whether it may be installed. Each per-file check first reads
 * the IODD through the opened file and requires a verified stamp, then compares it with what
 * vouches for the product: the pin's record or the names the IODD gives. The pin comparison is
 * shared with the pass over a whole lock, which throws where the per-file checks return a reason.
 */
#include "repository/bundle_checks.h"

#include <filesystem>
#include <utility>

#include "core/sha256.h"
#include "repository/archive_source.h"
#include "repository/imported_pin.h"

namespace repository {
namespace {

std::string shown(const std::string& value) {
  return value.empty() ? "nothing" : value;
}

// Readable and stamped: what every archive from disk must be.
DiskArchiveCheck read_and_stamped(const tavrin::OpenedFile& file, const std::string& path) {
  DiskArchiveCheck result;
  const tavrin::IoddArchive read = tavrin::read_iodd_archive(file);
  if (!read.ok()) {
    result.check = tavrin::Check::fail(tavrin::holds_no_iodd_text(path, read.reason));
    return result;
  }
  // Filled in before the stamp is judged, so a result refused for its stamp still carries the
  // identity; one refused as unreadable leaves it empty.
  result.identity = read.identity;
  if (read.identity.stamp != tavrin::StampState::Verified) {
    result.check =
        tavrin::Check::fail("the IODD in " + path + " " + tavrin::unverified_stamp_clause(read.identity.stamp));
  }
  return result;
}

}  // namespace

tavrin::Check recorded_identity_check(const PinnedIodd& pin, const tavrin::IoddIdentity& identity) {
  if (!pin.iodd) return tavrin::Check::pass();
  const tavrin::IoddIdentity& recorded = *pin.iodd;
  for (const auto& [name, field] : tavrin::kIoddIdentityTexts) {
    const std::string& wanted = recorded.*field;
    // The exemption is one-sided: a text the pin leaves empty is skipped, but one it records fails
    // against an empty text in the file, shown as "nothing".
    if (!wanted.empty() && wanted != identity.*field) {
      return tavrin::Check::fail(std::string("it records ") + name + " " + wanted + ", its file holds " +
                                 shown(identity.*field));
    }
  }
  // Unlike the texts, the stamp has no "not recorded" case. Both callers below pass an identity
  // whose stamp is Verified, so a pin recording any other state fails here.
  if (recorded.stamp != identity.stamp) {
    return tavrin::Check::fail(std::string("it records the stamp ") + tavrin::stamp_text(recorded.stamp) +
                               ", its file's is " + tavrin::stamp_text(identity.stamp));
  }
  if (!recorded.variants.empty() && recorded.variants != identity.variants) {
    return tavrin::Check::fail("it records other variants than its file holds");
  }
  return tavrin::Check::pass();
}

DiskArchiveCheck check_pinned_archive(const tavrin::OpenedFile& file, const std::string& path, const PinnedIodd& pin) {
  DiskArchiveCheck result = read_and_stamped(file, path);
  if (!result.check) return result;
  if (const tavrin::Check same = recorded_identity_check(pin, result.identity); !same) {
    result.check = tavrin::Check::fail("the IODD in " + path + " is not the one its pin records: " + same.reason());
  }
  return result;
}

DiskArchiveCheck check_unpinned_archive(const tavrin::OpenedFile& file, const std::string& path,
                                        const std::string& product) {
  DiskArchiveCheck result = read_and_stamped(file, path);
  // Returns a failed check with its first reason, or a pass; the names below are gathered only to
  // word the refusal.
  if (!result.check || tavrin::is_named_by(result.identity, product)) return result;
  std::string names;
  for (const std::string& name : tavrin::product_names_of(result.identity)) {
    names += (names.empty() ? "" : ", ") + name;
  }
  result.check = tavrin::Check::fail("the IODD in " + path + " does not name " + product + " (it names " +
                                     (names.empty() ? std::string("no product") : names) + ")");
  return result;
}

void refuse_broken_identities(const LockFile& lock, const ArchivePolicy& policy) {
  const std::filesystem::path directory = policy.directory.empty() ? "." : policy.directory;
  // Used both to open files and to name them in messages: x.zip stays "x.zip" for "" or ".", and
  // gains the directory otherwise.
  const auto shown_path = [&](const std::string& name) {
    return policy.directory.empty() || policy.directory == "." ? name : (directory / name).string();
  };
  for (const auto& [product, pin] : lock.products) {
    if (!pin.iodd || !pin_decides(policy, pin)) continue;
    const tavrin::SharedFile file = tavrin::OpenedFile::open(shown_path(pin.file));
    // The open test must come first, as the hash needs a valid descriptor.
    if (!file->is_open() || tavrin::sha256_of_fd(file->fd()) != pin.sha256) continue;
    const tavrin::IoddArchive read = tavrin::read_iodd_archive(*file);
    // An archive that is no sound IODD fails its device, with the reason,
    // at its turn: the lock may well be right about what it was.
    if (!read.ok() || read.identity.stamp != tavrin::StampState::Verified) continue;
    // The hash already matched, so a difference here lies in the lock's record, not in a replaced
    // file. The first one found ends the pass.
    if (const tavrin::Check same = recorded_identity_check(pin, read.identity); !same) {
      throw LockFileError(shown_path(kLockFileName) + ": the entry for \"" + product +
                          "\" does not describe its file " + pin.file + ": " + same.reason());
    }
  }
}

std::string not_installed_line(const tavrin::Check& check) {
  std::string line = check.reason();
  // The prefix test also keeps front() off an empty reason.
  if (line.starts_with("the IODD")) line.front() = 'T';
  return line + "; it is not installed.";
}

}  // namespace repository
