#include "jobs/install.h"

#include "core/iodd.h"
#include "core/iodd_line.h"
#include "masters/orvel20_upload.h"
#include "masters/orvel45_upload.h"

namespace jobs {

tavrin::Check chosen_iodd_check(const tavrin::OpenedFile& archive, const std::string& listed, DeviceLog& log) {
  const tavrin::IoddArchive read = tavrin::read_iodd_archive(archive);
  if (!read.ok()) return tavrin::Check::fail(read.reason);
  if (read.identity.stamp != tavrin::StampState::Verified) {
    log("The IODD in " + listed + " " + tavrin::unverified_stamp_clause(read.identity.stamp) + ".", tavrin::kError);
  }
  log.identity(tavrin::iodd_line(listed, read.identity), read.identity);
  return tavrin::Check::pass();
}

tavrin::Outcome install_archive(Family family, const std::string& ip_address, const std::string& device_name,
                                const tavrin::LogCallback& log, const tavrin::SharedFile& archive,
                                const InstallOptions& options) {
  if (family == Family::Orvel45) return masters::uploadIodd(ip_address, device_name, log, archive);
  // Only this path reads the options: an ORVEL4/5 upload has already returned above, so neither
  // setting affects it.
  masters::Orvel20UploadOptions orvel20;
  orvel20.private_dir = options.private_dir;
  orvel20.copy_to_member_path = options.leave_xml_copy;
  return masters::uploadIoddorvel20(ip_address, device_name, log, archive, orvel20);
}

}  // namespace jobs
