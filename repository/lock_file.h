#pragma once

// tavrin.lock: the IODD archives that fetch and provision stored or
// installed, one pin per product, so that a line can be provisioned again
// with the same archives, checked later, or provisioned offline from a
// carried directory.
//
// The file is a JSON object:
//   {
//     "format": 2,
//     "products": {
//       "PX-310": {
//         "fetched": "2026-12-16T11:02:03Z",
//         "file": "iodd_file_PX-310.zip",
//         "iodd": {
//           "checker": "IODD-Checker V1.1.4", "deviceId": "18", "ioLinkRevision": "V1.1",
//           "member": "Acme-PX310-20190726-IODD1.1.xml", "names": ["PX-310", "4711"],
//           "productNameDefault": "PX-310", "releaseDate": "2019-07-26", "stamp": "verified",
//           "variants": [{"name": "PX-310", "productId": "4711"}],
//           "vendorId": "310", "vendorName": "Acme Sensors", "version": "V1.03"
//         },
//         "ioddId": "1234",
//         "productName": "PX-310",
//         "releaseDate": "2023-05-11",
//         "sha256": "<64 lower-case hex digits>",
//         "size": 18211,
//         "source": "finder",
//         "vendorId": "310",
//         "version": "1.1"
//       }
//     }
//   }
// "ioddId" and "vendorId" are the finder's ids; an entry whose "source" is
// "imported" may lack them. "iodd" is what the archive's IODD says of
// itself; "names" in it is derived from the rest and not read back. A
// format-1 file (no "source", no "iodd") reads as pins from the finder and
// is written back as format 2; a later format is refused.
//
// Refused on reading, before anything acts on the file: a "file" that is
// not a bare name, that is tavrin.lock itself, is hidden, or holds a
// backslash or a control character (lock_file_name_allowed); two entries
// naming one file; a member name given twice in one object (a product
// given twice above all).
// Members this version does not know, at the top level or in an entry, are
// kept as they are when the file is rewritten; a later version may add some.
//
// Writers hold flock(2) on the directory itself (opened O_RDONLY |
// O_DIRECTORY), never on tavrin.lock: the file is replaced by a rename, and
// a lock on the replaced file would not exclude a writer that opens the new
// one. Readers take no lock: they see the old file or the new one, whole.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/check.h"
#include "core/iodd.h"
#include "core/limits.h"

namespace repository {

inline constexpr const char* kLockFileName = "tavrin.lock";

// The version members of an entry that read_lock_file() returns in
// PinnedIodd::version, in this order.
inline constexpr const char* kVersionMembers[] = {"version", "ioLinkRev", "releaseDate"};

// One product's pinned archive.
struct PinnedIodd {
  std::string file;    // the archive's bare file name in the lock's directory
  std::string sha256;  // lower-case hex of the archive's bytes
  std::uint64_t size = 0;
  std::string vendor_id;  // plain ids: letters, digits, '-' and '_'
  std::string iodd_id;
  std::string fetched;       // UTC, "2026-12-16T11:02:03Z"
  std::string product_name;  // the finder hit's own spelling; "" when unknown
  // Member name and text, names from kVersionMembers only; absent when unknown.
  std::vector<std::pair<std::string, std::string>> version;
  // Where the archive came from: "finder" (downloaded; the ids above say
  // which) or "imported" (tavrin-cli import of a file downloaded by hand;
  // no finder ids, never downloaded again).
  std::string source = "finder";
  // What its IODD said of itself when it was pinned; absent in pins written
  // before the IODD was read (format 1).
  std::optional<tavrin::IoddIdentity> iodd;

  bool operator==(const PinnedIodd&) const = default;
};

// Everything refused about a lock file, naming the file and what is wrong,
// e.g. `tavrin.lock: the entry for "PX-310" has a "file" that is not a bare
// file name: "../x.zip"`.
class LockFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct LockFile {
  bool found = false;                          // false: there is no tavrin.lock (an empty lock)
  std::map<std::string, PinnedIodd> products;  // by exact product name

  // The pin of the product, or nullptr.
  const PinnedIodd* find(const std::string& product_name) const;
  std::vector<std::string> product_names() const;
};

// The lock file in `directory` ("" or "." for the working directory). A
// missing file is an empty lock. Throws LockFileError for a file that cannot
// be read (a pipe or a device is refused without waiting), is larger than
// limits::kMaxLockFileBytes, is not JSON within the lock's bounds (depth 64,
// limits::kLockMaxValues values; repository/lock_document.h), or whose
// content is malformed or refused as above. A "sha256" in upper or mixed
// case is read as the same digest in lower case (some hashing tools print
// upper case).
// Creates, locks and writes nothing.
LockFile read_lock_file(const std::string& directory);

// The lock file's content, checked as read_lock_file() checks it; `path`
// names the file in messages. For callers (and fuzzers) that hold the text.
LockFile parse_lock_file(const std::string& text, const std::string& path);

// Whether `name` may be a pin's "file": a bare file name (no '/' or '\\', not
// "." or ".."), not tavrin.lock, not hidden (no leading '.'), valid UTF-8
// without control characters (C0, DEL, C1). The reason completes a
// sentence about the name: "is the lock file itself", "is a hidden name".
tavrin::Check lock_file_name_allowed(const std::string& name);

// What recording pins makes of a lock file's text.
struct LockUpdate {
  std::string text;                           // the new file's bytes
  std::map<std::string, PinnedIodd> changed;  // as record_pins() returns them
};

// The text record_pins() writes in place of `current` (nullopt: there is no
// file yet), without touching the disk; `path` names the file in messages.
// Throws LockFileError as record_pins() does for the current text or a pin.
LockUpdate updated_lock_text(const std::optional<std::string>& current, const std::map<std::string, PinnedIodd>& pins,
                             const std::string& path);

// Records the pins in the lock file of `directory`, creating the file when
// there is none: under the directory's lock it reads the current file, gives
// each pinned product its new entry (replacing its whole old one), leaves the
// other entries and members as they are, and replaces the file atomically.
// Returns the previous entries of the products whose pin changed (another
// file, digest, size or id; a new "fetched" alone is no change); a product
// that had no entry is not among them. Throws LockFileError, leaving the file
// as it was and no temporary file behind, when the current file is refused as
// read_lock_file() refuses it, a pin would be refused on reading, the lock
// stays held by another program for `lock_wait`, or the file cannot be
// written (a read-only directory, a full disk). Throws tavrin::Cancelled,
// the file untouched, when the thread's job is stopped while it waits for
// the lock (core/stop.h).
std::map<std::string, PinnedIodd> record_pins(const std::string& directory,
                                              const std::map<std::string, PinnedIodd>& pins,
                                              std::chrono::milliseconds lock_wait = tavrin::limits::kDefaultLockWait);

// The time point in UTC, ISO 8601 to the second: "2026-12-16T11:02:03Z".
std::string utc_timestamp(std::chrono::system_clock::time_point when);
std::string utc_timestamp_now();

}  // namespace repository
