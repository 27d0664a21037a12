#pragma once

// IODD archives downloaded by hand (the finder asked for a login, or the
// site has no internet) made the archives of products in a directory with a
// lock, as fetch would have stored them. Nothing vouches for such a file but
// its IODD's checker, so it must hold a readable IODD whose stamp is
// verified. Each product gets its file under the name fetch gives it
// (repository/archive_names.h) and a pin with "source" "imported", its
// SHA-256 and the IODD's identity and no finder ids; from then on every run
// takes that archive for the product and never asks the finder for it
// (repository/imported_pin.h).
//
// The file is opened once. What is checked, hashed, copied and pinned are
// the bytes of that one opening: every copy is hashed as it is written and
// must have the SHA-256 taken before the check, so a file rewritten in
// place meanwhile (a browser still saving it) is refused, not stored.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/check.h"
#include "core/iodd.h"
#include "core/log.h"
#include "core/opened_file.h"
#include "core/outcome.h"
#include "repository/archive_names.h"

namespace repository {

// A file read and checked for import.
struct ImportCandidate {
  std::string file;                          // as the user named it
  tavrin::SharedFile opened;                 // its one opening
  std::string sha256;                        // of its bytes, before the IODD was read
  std::optional<tavrin::IoddIdentity> iodd;  // when it holds a readable IODD
  // Passed when it may be imported; else why not, as a clause: "cannot read
  // it: ...", "it is not a ZIP archive", "its stamp does not match: it was
  // changed after it was checked", ...
  tavrin::Check check = tavrin::Check::pass();
};

// Opens, hashes and reads the file; never throws for what the file holds.
ImportCandidate read_import_candidate(const std::string& file);

// The products an archive is imported for when none is named: its IODD's
// variant names and the V_ProductName default, in that order, without
// repeats. Not the product ids: a master reports a device by its name.
std::vector<std::string> import_product_names(const tavrin::IoddIdentity& identity);

// Imports into one directory ("" for the working directory), one file
// after another. Not thread-safe.
class ArchiveImport {
 public:
  explicit ArchiveImport(std::string directory);

  // Stores a candidate that passed as the archive of each product and pins
  // them all, or none: a copy that cannot be written, does not hash as the
  // candidate did, or a lock that refuses the pins leaves the directory and
  // the lock as they were (ArchiveUnusable or Failed, after a red line).
  // Logs a product moved off a shared archive name, a pin it replaces
  // ("The pin of {product} in tavrin.lock changes from ...") and, for each
  // product, "IODD file imported successfully for {product}: {path}.".
  // Fetched when every product was stored.
  tavrin::Outcome store(const ImportCandidate& candidate, const std::vector<std::string>& products,
                        const tavrin::LogCallback& log);

 private:
  std::string path_of(const std::string& file_name) const;

  const std::string directory_;
  ArchiveNames names_{true};  // products of this run keep apart, as with a lock
};

}  // namespace repository
