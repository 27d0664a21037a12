#pragma once

// What an archive's IODD must prove before the archive is installed, and
// how it is told. Written once for every way an archive comes in: from the
// finder (window and tavrin-cli), into or from a bundle, or chosen by hand.

#include <optional>
#include <string>

#include "core/check.h"
#include "core/iodd.h"
#include "repository/iodd_finder.h"

namespace repository {

// An archive from the finder: its IODD read, its stamp verified, its
// vendorId that of the hit and, when the hit carries a deviceId, its
// deviceId that one. The reason completes "The IODD finder sent no usable
// archive for {device}: ", e.g. "its IODD is for vendor 1222, not the vendor
// 999 the finder named".
tavrin::Check finder_iodd_check(const tavrin::IoddArchive& read, const IoddHit& hit);

// "{device} is not among the names its IODD gives ({names})." when the IODD
// does not name the product; nothing when it does.
std::optional<std::string> unnamed_product_line(const std::string& device, const tavrin::IoddIdentity& identity);

}  // namespace repository
