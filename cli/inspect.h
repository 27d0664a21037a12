#pragma once

// tavrin-cli inspect: what each archive holds, read from disk only: the
// member taken as its IODD, the IODD's identity, its variants and the names
// it gives a product, the stamp's result and the file's SHA-256.

#include <optional>
#include <string>
#include <vector>

#include "core/iodd.h"

namespace cli {

struct Inspection {
  std::string file;                          // as the user gave it
  std::string sha256;                        // of the whole file; empty when it cannot be read
  std::optional<tavrin::IoddIdentity> iodd;  // when the file holds a readable IODD
  // Why the file is not an archive to install as it stands: it cannot be
  // read, is no ZIP archive, holds no readable IODD, or its stamp is not
  // verified. Each a clause on its own ("it is not a ZIP archive").
  std::vector<std::string> problems;
};

Inspection inspect_file(const std::string& file);

// Inspects each file in turn and writes what it found to standard output:
// a paragraph of lines per file, or with `json` one JSON object per line.
// Returns 0 when every file holds a readable IODD with a verified stamp, 1
// otherwise and when standard output cannot be written.
int run_inspect(const std::vector<std::string>& files, bool json);

}  // namespace cli
