/*
 * Splits a multipart/form-data body into its parts and stops at the first deviation, which it
 * describes in the form's problem text. The boundary comes from the Content-Type header, then a
 * loop walks from delimiter to delimiter, reading each part's header block and taking the bytes up
 * to the next delimiter as its data. One parameter splitter serves both the request's Content-Type
 * and each part's Content-Disposition. Parts read before a problem stay in the result, so callers
 * have to check the problem before relying on them.
 */
#include "sim/multipart_form.h"

#include <algorithm>
#include <cctype>
#include <map>

namespace sim {

namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  // Taking the character as unsigned char matters: std::tolower is undefined for negative values,
  // which bytes above 127 would be where char is signed.
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// The result is a view into the caller's text and copies nothing, so it must not outlive that
// text.
std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// "type; key=value; key=\"quoted\"" -> the type and its parameters (keys
// lower-cased). Returns false on a malformed or repeated parameter.
bool split_parameters(std::string_view header, std::string& type, std::map<std::string, std::string>& params,
                      std::string& problem) {
  const auto semicolon = header.find(';');
  // Without a semicolon the position is npos and substr takes the whole header as the type; the
  // loop below then has nothing to read.
  type = lower(trim(header.substr(0, semicolon)));
  std::size_t pos = semicolon == std::string_view::npos ? header.size() : semicolon + 1;
  while (pos < header.size()) {
    while (pos < header.size() && (header[pos] == ' ' || header[pos] == '\t')) ++pos;
    const auto equals = header.find('=', pos);
    if (equals == std::string_view::npos) {
      problem = "parameter without a value in \"" + std::string(header) + "\"";
      return false;
    }
    const std::string key = lower(trim(header.substr(pos, equals - pos)));
    pos = equals + 1;
    std::string value;
    // Inside quotes a semicolon is part of the value, so "a;b" stays whole, whereas an unquoted
    // value ends at the first one.
    if (pos < header.size() && header[pos] == '"') {
      ++pos;
      bool closed = false;
      // Form clients escape a quote inside a name as %22 (HTML5), never with
      // a backslash, so a backslash here is an ordinary character.
      while (pos < header.size()) {
        const char c = header[pos++];
        if (c == '"') {
          closed = true;
          break;
        }
        value += c;
      }
      if (!closed) {
        problem = "unterminated quoted value in \"" + std::string(header) + "\"";
        return false;
      }
      while (pos < header.size() && (header[pos] == ' ' || header[pos] == '\t')) ++pos;
      if (pos < header.size() && header[pos] != ';') {
        problem = "text after a quoted value in \"" + std::string(header) + "\"";
        return false;
      }
    } else {
      // The last value has no semicolon after it, so npos is brought down to the header's length.
      const auto end = std::min(header.find(';', pos), header.size());
      value = std::string(trim(header.substr(pos, end - pos)));
      pos = end;
    }
    // Keys are already lower-cased, so "Name" and "name" count as the same parameter given twice.
    if (!params.emplace(key, value).second) {
      problem = "parameter \"" + key + "\" given twice in \"" + std::string(header) + "\"";
      return false;
    }
    if (pos < header.size()) ++pos;  // the ';'
  }
  return true;
}

bool read_part_headers(std::string_view block, ReceivedFormPart& part, std::string& problem) {
  bool has_disposition = false;
  std::size_t pos = 0;
  while (pos < block.size()) {
    auto end = block.find("\r\n", pos);
    // The block is passed without its final CRLF, so the last line runs to the end; pos then moves
    // past the size and the loop stops.
    if (end == std::string_view::npos) end = block.size();
    const std::string_view line = block.substr(pos, end - pos);
    pos = end + 2;
    const auto colon = line.find(':');
    // A colon in first place would mean an empty header name, which is refused like a missing
    // colon.
    if (colon == std::string_view::npos || colon == 0) {
      problem = "malformed part header \"" + std::string(line) + "\"";
      return false;
    }
    const std::string name(line.substr(0, colon));
    const std::string value(trim(line.substr(colon + 1)));
    // The name is stored with its letter case as received; only the comparison key below is
    // lower-cased.
    part.headers.emplace_back(name, value);
    const std::string key = lower(name);
    if (key == "content-disposition") {
      if (has_disposition) {
        problem = "two Content-Disposition headers in one part";
        return false;
      }
      has_disposition = true;
      std::string type;
      std::map<std::string, std::string> params;
      if (!split_parameters(value, type, params, problem)) return false;
      if (type != "form-data") {
        problem = "Content-Disposition \"" + value + "\" is not form-data";
        return false;
      }
      const auto field = params.find("name");
      if (field == params.end()) {
        problem = "Content-Disposition \"" + value + "\" names no field";
        return false;
      }
      part.name = field->second;
      // An absent filename leaves the optional unset, while filename="" sets it to an empty
      // string, so the two can be told apart.
      if (const auto file = params.find("filename"); file != params.end()) part.file_name = file->second;
    } else if (key == "content-type") {
      if (part.content_type) {
        problem = "two Content-Type headers in one part";
        return false;
      }
      part.content_type = value;
    }
  }
  if (!has_disposition) {
    problem = "a part without Content-Disposition";
    return false;
  }
  return true;
}

}  // namespace

ParsedForm parse_multipart_form(std::string_view content_type_header, std::string_view body) {
  ParsedForm form;
  std::string type;
  std::map<std::string, std::string> params;
  if (!split_parameters(content_type_header, type, params, form.problem)) return form;
  if (type != "multipart/form-data") {
    form.problem = "Content-Type \"" + std::string(content_type_header) + "\" is not multipart/form-data";
    return form;
  }
  const auto boundary_param = params.find("boundary");
  // 70 characters is the longest boundary the multipart standard allows.
  if (boundary_param == params.end() || boundary_param->second.empty() || boundary_param->second.size() > 70) {
    form.problem = "Content-Type \"" + std::string(content_type_header) + "\" has no usable boundary";
    return form;
  }
  const std::string dash_boundary = "--" + boundary_param->second;
  // Boundary B gives "--B" for the opening line and CRLF plus "--B" for later ones. That CRLF
  // belongs to the delimiter, not to the data before it.
  const std::string delimiter = "\r\n" + dash_boundary;

  if (body.substr(0, dash_boundary.size()) != dash_boundary) {
    form.problem = "the body does not start with the boundary";
    return form;
  }
  std::size_t pos = dash_boundary.size();
  for (;;) {
    // At the top of each round pos stands just behind a boundary. It never exceeds the body's
    // size, so substr cannot throw; a body that ends here yields fewer than two characters and
    // fails the CRLF check.
    const std::string_view after = body.substr(pos, 2);
    if (after == "--") {
      const std::string_view rest = body.substr(pos + 2);
      if (!rest.empty() && rest != "\r\n") form.problem = "bytes after the closing boundary";
      if (form.parts.empty() && form.problem.empty()) form.problem = "a form without parts";
      return form;
    }
    if (after != "\r\n") {
      form.problem = "a boundary not followed by CRLF";
      return form;
    }
    pos += 2;
    // Without this check the search below would run on into the content and take a later blank
    // line for the end of the headers.
    if (body.substr(pos, 2) == "\r\n") {
      form.problem = "a part without headers";
      return form;
    }
    const auto headers_end = body.find("\r\n\r\n", pos);
    if (headers_end == std::string_view::npos) {
      form.problem = "a part whose headers never end";
      return form;
    }
    ReceivedFormPart part;
    if (!read_part_headers(body.substr(pos, headers_end - pos), part, form.problem)) return form;
    const std::size_t data_start = headers_end + 4;
    // Searching from data_start lets an empty content match at once, giving data of length 0.
    // Content may hold CRLFs or zero bytes, since only the full delimiter ends it.
    const auto data_end = body.find(delimiter, data_start);
    if (data_end == std::string_view::npos) {
      form.problem = "the body ends inside part \"" + part.name + "\" (no closing boundary)";
      return form;
    }
    part.data = std::string(body.substr(data_start, data_end - data_start));
    form.parts.push_back(std::move(part));
    pos = data_end + delimiter.size();
  }
}

}  // namespace sim
