#pragma once

// What the session reads of a reply's header lines, as libcurl hands them
// over one by one (status line and header fields alike, each with its line
// end). Pure functions, so a fuzzer can hold them to their word.

#include <string_view>

namespace net {

// The status code of a status line ("HTTP/1.1 200 OK", "HTTP/2 401"): the
// three digits after the first space of a line that begins "HTTP/". 0 when
// the line is another header, or those three bytes are not all digits.
int status_of_status_line(std::string_view line);

// Whether the line begins a final reply (status 200 or above): each one is
// a request on the wire, and replaces whatever body an earlier reply (a
// Digest challenge, a redirect) left behind. Interim replies (1xx) do not.
bool starts_final_reply(std::string_view line);

}  // namespace net
