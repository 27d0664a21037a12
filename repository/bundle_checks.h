#pragma once

// What an archive taken from disk must prove before it is installed: a
// pin's file (--locked, --offline, an imported pin) or the directory's file
// of an unpinned product (--offline). The same proof as a finder download,
// with the pin or the IODD itself vouching for the product in place of the
// finder's hit.

#include <string>

#include "core/check.h"
#include "core/iodd.h"
#include "core/opened_file.h"
#include "repository/lock_file.h"

namespace repository {

struct ArchivePolicy;

// The archive's IODD as read, and whether it may be installed for the
// product. The reason is a whole clause about `path`, e.g. "x.zip holds no
// IODD: it is not a ZIP archive", "the IODD in x.zip does not match its
// stamp: it was changed after it was checked".
struct DiskArchiveCheck {
  tavrin::Check check = tavrin::Check::pass();
  tavrin::IoddIdentity identity;
};

// A pin's file: readable, its stamp verified and, where the pin records an
// identity, that identity.
DiskArchiveCheck check_pinned_archive(const tavrin::OpenedFile& file, const std::string& path, const PinnedIodd& pin);

// An unpinned file: readable, its stamp verified, and the product among the
// names its IODD gives (nothing else vouches for it).
DiskArchiveCheck check_unpinned_archive(const tavrin::OpenedFile& file, const std::string& path,
                                        const std::string& product);

// Whether the identity a pin records is the one its IODD gives. Only what
// the pin records is compared (a member the lock left out reads as empty).
// The reason says what differs: "it records version V1.03, its file holds
// V1.04".
tavrin::Check recorded_identity_check(const PinnedIodd& pin, const tavrin::IoddIdentity& identity);

// Throws LockFileError naming the entry when a pin that records an identity
// has, in `directory`, the very file it pins (its SHA-256) and that file's
// IODD, read whole and stamped, is not the recorded one: the lock was changed by hand or broken, and
// nothing it pins can be trusted for the run. Pins with no file, or another
// one, are left to the run (downloaded again, or that device fails).
// Only pins the policy takes archives from alone (pin_decides) are read.
void refuse_broken_identities(const LockFile& lock, const ArchivePolicy& policy);

// The red line of an archive a failed check keeps from being installed:
// "{reason}; it is not installed.", a reason that begins "the IODD" with
// its first letter upper case (one that begins with a path keeps it as
// written).
std::string not_installed_line(const tavrin::Check& check);

}  // namespace repository
