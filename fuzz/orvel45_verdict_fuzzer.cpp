// An ORVEL4/5 master's reply body to an upload, judged into log lines and an
// outcome by the verdict the upload itself uses, whatever the body holds.
// The input's first line is the device name, the rest the body. Checked
// against the verdict's promises: a body that is not JSON gets its one
// parse-failure line with the body's text, one past the JSON bounds its one
// unreadable line, and a decoded one the lines of its rule, in their colour;
// judging never throws.

#include <cstddef>
#include <cstdint>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/bounded_json.h"
#include "core/utf8_text.h"
#include "fuzz/fuzz_support.h"
#include "masters/orvel45_verdict.h"

namespace {

using nlohmann::json;
using Line = std::pair<std::string, std::string>;  // message, kind

constexpr const char* kParseFailure = "Failed to parse JSON response. Response Text: ";

bool starts_with(const std::string& text, const std::string& start) {
  return text.rfind(start, 0) == 0;
}

void require_one_error_line(tavrin::Outcome outcome, const std::vector<Line>& lines, const char* what) {
  fuzz::require(outcome == tavrin::Outcome::UploadRefused && lines.size() == 1 && lines[0].second == tavrin::kError,
                std::string(what) + ", but not one error line and a refusal");
}

// A body that was decoded: the lines of the rule that decided.
void check_judged(const json& reply, tavrin::Outcome outcome, const std::vector<Line>& lines,
                  const std::string& device) {
  fuzz::require(lines.front().first.find(device) != std::string::npos, "the first verdict line omits the device");
  if (!reply.is_object()) {
    require_one_error_line(outcome, lines, "a reply that is no object");
    fuzz::require(starts_with(lines[0].first, masters::unreadable_reply_line(device, "it is ")),
                  "a reply that is no object, but not its line");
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
                        starts_with(lines[1].first, "Error: "),
                    "refused, but not the two error lines");
      break;
    default:
      fuzz::broken("the verdict returned an outcome outside its rules");
  }
}

void check_lines(const std::string& body, tavrin::Outcome outcome, const std::vector<Line>& lines,
                 const std::string& device) {
  fuzz::require(!lines.empty(), "a verdict without a log line");
  for (const auto& [message, kind] : lines) {
    fuzz::require(kind == tavrin::kSuccess || kind == tavrin::kError, "a verdict line of kind " + kind);
  }
  if (starts_with(lines[0].first, kParseFailure)) {
    require_one_error_line(outcome, lines, "the parse-failure line");
    fuzz::require(!json::accept(body), "a JSON body was reported as not JSON");
    fuzz::require(lines[0].first.substr(std::string(kParseFailure).size()) == tavrin::to_valid_utf8(body),
                  "the parse-failure line does not show the body");
    return;
  }
  json decoded;
  try {
    decoded = tavrin::parse_json_within(body);
  } catch (const tavrin::JsonRefused& refused) {
    require_one_error_line(outcome, lines, "a body past the JSON bounds");
    fuzz::require(lines[0].first == masters::unreadable_reply_line(device, refused.what()),
                  "a body past the JSON bounds, but not its unreadable line");
    return;
  }
  fuzz::require(!decoded.is_discarded(), "a body that is not JSON was judged");
  check_judged(decoded, outcome, lines, device);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input = fuzz::text_of(data, size);
  const std::size_t line_end = input.find('\n');
  if (line_end == std::string::npos) return 0;
  const std::string device = input.substr(0, line_end);
  const std::string body = input.substr(line_end + 1);

  std::vector<Line> lines;
  const tavrin::LogCallback record = [&lines](const std::string& message, const std::string& kind) {
    lines.emplace_back(message, kind);
  };
  tavrin::Outcome outcome = tavrin::Outcome::Failed;
  try {
    outcome = masters::judge_orvel45_reply(body, device, record);
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& e) {
    fuzz::broken(std::string("judging a reply threw: ") + e.what());
  }
  check_lines(body, outcome, lines, device);
  return 0;
}
