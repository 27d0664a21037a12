// An ORVEL4/5 master's reply to an upload, judged into log lines and an
// outcome. The input's first line is the device name, the rest the reply.
// Checked against the verdict's promises: which lines each outcome logs and
// in which colour, that a reply which is no object gets its one line, and
// that judging never throws.

#include <cstddef>
#include <cstdint>
#include <new>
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

void check_lines(const json& reply, tavrin::Outcome outcome, const std::vector<Line>& lines,
                 const std::string& device) {
  for (const auto& [message, kind] : lines) {
    fuzz::require(kind == tavrin::kSuccess || kind == tavrin::kError, "a verdict line of kind " + kind);
  }
  fuzz::require(!lines.empty(), "a verdict without a log line");
  fuzz::require(lines.front().first.find(device) != std::string::npos, "the first verdict line omits the device");
  if (!reply.is_object()) {
    const std::string expected_start = masters::unreadable_reply_line(device, "it is ");
    fuzz::require(outcome == tavrin::Outcome::UploadRefused && lines.size() == 1 &&
                      lines[0].first.rfind(expected_start, 0) == 0 && lines[0].second == tavrin::kError,
                  "a reply that is no object, but not its one error line");
    return;
  }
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
    check_lines(reply, masters::judge_orvel45_reply(reply, device, record), lines, device);
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& e) {
    fuzz::broken(std::string("judging a reply threw: ") + e.what());
  }
  return 0;
}
