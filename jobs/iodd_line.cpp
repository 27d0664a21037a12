#include "jobs/iodd_line.h"

namespace jobs {
namespace {

std::string or_unknown(const std::string& value) {
  return value.empty() ? "unknown" : value;
}

}  // namespace

std::string iodd_line(const std::string& device, const tavrin::IoddIdentity& identity) {
  return device + ": IODD " + or_unknown(identity.version) + " of " + or_unknown(identity.release_date) + " by " +
         or_unknown(identity.vendor_name) + ", device id " + or_unknown(identity.device_id) + ", IO-Link " +
         or_unknown(identity.iolink_revision) + ", stamp " + tavrin::stamp_text(identity.stamp) + ".";
}

}  // namespace jobs
