#include "jobs/install.h"

#include "masters/orvel20_upload.h"
#include "masters/orvel45_upload.h"

namespace jobs {

tavrin::Outcome install_archive(Family family, const std::string& ip_address, const std::string& device_name,
                                const tavrin::LogCallback& log, const tavrin::SharedFile& archive,
                                const InstallOptions& options) {
  if (family == Family::Orvel45) return masters::uploadIodd(ip_address, device_name, log, archive);
  masters::Orvel20UploadOptions orvel20;
  orvel20.private_dir = options.private_dir;
  orvel20.copy_to_member_path = options.leave_xml_copy;
  return masters::uploadIoddorvel20(ip_address, device_name, log, archive, orvel20);
}

}  // namespace jobs
