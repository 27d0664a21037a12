#pragma once

// The ORVEL20 upload may leave a copy of the archive's XML below the working
// directory, written through a hidden partial file
// ".{name}.part-{pid}-{digits}" renamed into place when whole
// (masters/member_path_copy.h). An interrupted run removes the partial files
// of this process that are still there, held or not; those of a run killed
// outright are unheld, and the next copy of that member removes them.

namespace cli {

// Looks through the working directory and the folders below it (at most
// kMaxEntriesLooked entries, so a huge tree cannot hold up the exit) and
// removes the files named "*.part-{getpid()}-{digits}".
void remove_extraction_leftovers() noexcept;

inline constexpr int kMaxEntriesLooked = 20000;

}  // namespace cli
