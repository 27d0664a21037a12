/*
 * Formats an identity as one sentence, sending every identity text it prints through or_unknown so
 * that an empty value leaves no gap; the device name is used as given.
 */
#include "core/iodd_line.h"

namespace tavrin {
namespace {

std::string or_unknown(const std::string& value) {
  return value.empty() ? "unknown" : value;
}

}  // namespace

std::string iodd_line(const std::string& device, const IoddIdentity& identity) {
  return device + ": IODD " + or_unknown(identity.version) + " of " + or_unknown(identity.release_date) + " by " +
         or_unknown(identity.vendor_name) + ", device id " + or_unknown(identity.device_id) + ", IO-Link " +
         or_unknown(identity.iolink_revision) + ", stamp " + stamp_text(identity.stamp) + ".";
}

}  // namespace tavrin
