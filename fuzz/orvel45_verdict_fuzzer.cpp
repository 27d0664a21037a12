// An ORVEL4/5 master's reply to an upload, judged into log lines and an
// outcome. The input's first line is the device name, the rest the reply.
// Checked against the verdict's promises: which lines each outcome logs and
// in which colour, and that a refusal by exception logs at most the first
// refused line (nothing when the reply is no object or its "error" has no
// text form at all).

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/bounded_json.h"
#include "fuzz/fuzz_support.h"
#include "masters/orvel45_verdict.h"

namespace {

using nlohmann::json;
using Line = std::pair<std::string, std::string>;  // message, kind

void check_lines(tavrin::Outcome outcome, const std::vector<Line>& lines, const std::string& device) {
  for (const auto& [message, kind] : lines) {
    fuzz::require(kind == tavrin::kSuccess || kind == tavrin::kError, "a verdict line of kind " + kind);
  }
  fuzz::require(!lines.empty(), "a verdict without a log line");
  fuzz::require(lines.front().first.find(device) != std::string::npos, "the first verdict line omits the device");
  switch (outcome) {
    case tavrin::Outcome::Installed:
      fuzz::require(lines.size() == 1 && lines[0].second == tavrin::kSuccess, "installed, but not one success line");
      break;
    case tavrin::Outcome::AlreadyInstalled:
      fuzz::require(lines.size() == 1 && lines[0].second == tavrin::kError, "already there, but not one error line");
      break;
    case tavrin::Outcome::UploadRefused:
      fuzz::require(lines.size() == 2 && lines[0].second == tavrin::kError && lines[1].second == tavrin::kError &&
                        lines[1].first.rfind("Error: ", 0) == 0,
                    "refused, but not the two error lines");
      break;
    default:
      fuzz::broken("judge_orvel45_reply returned an outcome outside its rules");
  }
}

void check_refusal(const json& reply, const std::vector<Line>& lines) {
  if (!reply.is_object()) {
    fuzz::require(lines.empty(), "a reply that is no object was logged before it was refused");
    return;
  }
  const auto error = reply.find("error");
  fuzz::require(error != reply.end() && !error->is_string(), "refused a reply whose \"error\" is text or missing");
  const bool no_text_at_all = error->is_null() || error->is_number() || error->is_boolean();
  fuzz::require(lines.size() <= (no_text_at_all ? 0U : 1U), "refused after logging more than the rules allow");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input = fuzz::text_of(data, size);
  const std::size_t line_end = input.find('\n');
  if (line_end == std::string::npos) return 0;
  const std::string device = input.substr(0, line_end);

  json reply;
  try {
    reply = tavrin::parse_json_within(std::string_view(input).substr(line_end + 1));
  } catch (const tavrin::JsonRefused&) {
    return 0;
  }
  if (reply.is_discarded()) return 0;

  std::vector<Line> lines;
  const tavrin::LogCallback record = [&lines](const std::string& message, const std::string& kind) {
    lines.emplace_back(message, kind);
  };
  try {
    check_lines(masters::judge_orvel45_reply(reply, device, record), lines, device);
  } catch (const std::runtime_error&) {
    check_refusal(reply, lines);
  }
  return 0;
}
