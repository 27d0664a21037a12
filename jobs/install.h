#pragma once

// Installing one archive on a master of either family: the one place the
// jobs choose between the two upload protocols.

#include <string>

#include "core/check.h"
#include "core/log.h"
#include "core/opened_file.h"
#include "core/outcome.h"
#include "jobs/device_log.h"
#include "jobs/family.h"

namespace jobs {

// Reads the IODD of a file the user chose, before it is uploaded. Fails,
// telling nothing, with the reader's reason when the file holds no readable
// IODD. Otherwise tells, under `listed` (the file as the user listed it), a
// warning when its stamp is not verified, then its identity line, which
// carries the IODD (kept by `log` for the entry's end): the user chose the
// file, so a stamp alone does not stop its upload.
tavrin::Check chosen_iodd_check(const tavrin::OpenedFile& archive, const std::string& listed, DeviceLog& log);

struct InstallOptions {
  // ORVEL20: also leave the extracted XML at its member path in the working
  // directory, as the window always has. The command line leaves none.
  bool leave_xml_copy = true;
  // ORVEL20: where the XML is extracted privately for the upload; "" for TMPDIR.
  std::string private_dir;
};

// Sends exactly the bytes of `archive` to the master at `ip_address` with
// the family's upload and returns how it ended. `device_name` is what the
// upload's messages name. Lets through what the uploads let through (a
// transport failure of an ORVEL20 announcement or chunk).
tavrin::Outcome install_archive(Family family, const std::string& ip_address, const std::string& device_name,
                                const tavrin::LogCallback& log, const tavrin::SharedFile& archive,
                                const InstallOptions& options);

}  // namespace jobs
