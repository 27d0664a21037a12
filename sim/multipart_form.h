#pragma once

// A strict reader of multipart/form-data bodies (RFC 7578), so the simulated
// masters can check a form part by part, in the order it was sent, byte for
// byte. The product never parses multipart itself; only the simulator does.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sim {

struct ReceivedFormPart {
  std::string name;
  std::optional<std::string> file_name;                      // the Content-Disposition filename, when given
  std::optional<std::string> content_type;                   // the part's Content-Type header, when given
  std::vector<std::pair<std::string, std::string>> headers;  // every header of the part, as sent
  std::string data;                                          // every byte of the content
};

struct ParsedForm {
  std::vector<ReceivedFormPart> parts;  // in the order received
  std::string problem;                  // empty when the body is well-formed
  bool ok() const { return problem.empty(); }
};

// Reads a body sent with the given Content-Type header. No preamble or
// epilogue beyond the closing CRLF is accepted, each part needs a
// "form-data" Content-Disposition with a name, and the closing delimiter
// must be there: whatever deviates is reported in `problem`.
ParsedForm parse_multipart_form(std::string_view content_type_header, std::string_view body);

}  // namespace sim
