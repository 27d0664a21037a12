#pragma once

// A pin whose archive was imported (tavrin-cli import of a file downloaded
// by hand) is its product's archive in every run, online or not: it has no
// finder ids, so the finder is never asked for that product, and a file
// that no longer matches it cannot be downloaded again.

#include <string>

#include "core/log.h"
#include "repository/iodd_finder.h"
#include "repository/lock_file.h"

namespace repository {

struct ArchivePolicy;

bool is_imported(const PinnedIodd& pin);

// Whether a run under `policy` takes the product's archive from its pin
// alone: always for an imported pin, else only --locked or --offline.
bool pin_decides(const ArchivePolicy& policy, const PinnedIodd& pin);

// "{path} does not match the pin of {product}; it was imported and cannot
// be downloaded again." (without its full stop for a plan's clause)
std::string imported_pin_mismatch(const std::string& path, const std::string& product);

// The red line for an imported pin whose file is missing or changed, and
// the failure that ends the product's fetch.
FetchedArchive refuse_imported_mismatch(const std::string& path, const std::string& product,
                                        const tavrin::LogCallback& log);

// What a plan says of an imported pin: "imported by hand (IODD V1.03 of
// vendor 1222, device id 18)"; without the parenthesis for a pin that
// recorded no identity.
std::string imported_pin_text(const PinnedIodd& pin);

}  // namespace repository
