#include "cli/iodd_json.h"

namespace cli {

nlohmann::ordered_json text_or_null(const std::string& text) {
  return text.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(text);
}

nlohmann::ordered_json iodd_json(const tavrin::IoddIdentity& identity) {
  nlohmann::ordered_json object;
  object["vendorId"] = text_or_null(identity.vendor_id);
  object["deviceId"] = text_or_null(identity.device_id);
  object["vendorName"] = text_or_null(identity.vendor_name);
  object["version"] = text_or_null(identity.version);
  object["releaseDate"] = text_or_null(identity.release_date);
  object["ioLinkRevision"] = text_or_null(identity.iolink_revision);
  object["stamp"] = tavrin::stamp_text(identity.stamp);
  object["member"] = text_or_null(identity.member);
  return object;
}

}  // namespace cli
