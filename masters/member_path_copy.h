#pragma once

// Leaving a copy of an extracted XML file at its member's path below the
// working directory, where engineers have always found it.

#include <string>

#include "core/opened_file.h"
#include "masters/orvel20_extract.h"

namespace masters {

struct MemberPathCopy {
  ExtractFailure failure = ExtractFailure::None;  // None, DiskFull or CannotWrite
  std::string reason;                             // why it was not written; empty when it was
  bool written() const { return failure == ExtractFailure::None; }
};

// Writes every byte of `xml` to `cleaned_path` (see clean_member_path) below
// the working directory, through a partial file renamed into place. No
// symbolic link on the way is followed, neither a folder of the path nor the
// final name: an archive may name a member after a link that someone planted
// in the working directory. Folders made for the copy are removed again when
// it fails, and limits::kExtractDiskReserve stays free. Partial files of the
// same name that no living copy holds (left by a copy that was killed) are
// removed from the target's folder first.
MemberPathCopy copy_to_member_path(const tavrin::OpenedFile& xml, const std::string& cleaned_path);

}  // namespace masters
