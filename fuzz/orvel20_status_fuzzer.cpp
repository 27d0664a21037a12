// An ORVEL20 master's reply to a status query, decoded and judged with the
// JSON rules the completion poll uses on it: present or not, an object or
// not, its "status" equal to 7, 0 or 6. Besides not crashing, the rules must
// agree with one another: for numbers and booleans "present" is exactly
// "not equal to 0", and no other kind of value ever equals a number.

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/bounded_json.h"
#include "core/json_rules.h"
#include "fuzz/fuzz_support.h"

namespace {

namespace rules = tavrin::json_rules;
using nlohmann::json;

void check_rules_agree(const json& value, const char* where) {
  const bool numeric = value.is_number() || value.is_boolean();
  const bool equals_zero = rules::equals_number(value, 0);
  if (numeric) {
    fuzz::require(rules::is_present(value) == !equals_zero,
                  std::string(where) + ": is_present disagrees with equals_number(0) on " + value.dump());
  } else {
    fuzz::require(!equals_zero && !rules::equals_number(value, 7) && !rules::equals_number(value, 6),
                  std::string(where) + ": a " + value.type_name() + " compared equal to a number");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  json reply;
  try {
    reply = tavrin::parse_json_within(fuzz::text_of(data, size));
  } catch (const tavrin::JsonRefused&) {
    return 0;
  }
  if (reply.is_discarded()) return 0;

  check_rules_agree(reply, "the reply");
  if (!rules::is_present(reply)) return 0;
  const json& status = rules::member_or_null(reply, "status");
  if (!reply.is_object()) {
    fuzz::require(status.is_null(), "member_or_null found a member in a " + std::string(reply.type_name()));
    return 0;
  }
  check_rules_agree(status, "\"status\"");
  // The poll's three readings of one value are exclusive.
  const int matches = int{rules::equals_number(status, 7)} + int{rules::equals_number(status, 0)} +
                      int{rules::equals_number(status, 6)};
  fuzz::require(matches <= 1, "\"status\" " + status.dump() + " equals two of 7, 0 and 6");
  return 0;
}
