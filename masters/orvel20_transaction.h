#pragma once

// The four steps of the ORVEL20 upload transaction, and the pieces of
// uploadIoddorvel20 that tests and the simulator need to reach.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/log.h"
#include "core/outcome.h"
#include "net/session.h"
#include "net/timeouts.h"

namespace masters {

// The member's path made safe to write below the working directory:
// backslashes count as separators; a leading drive letter, empty, "." and
// ".." components are dropped. Components are joined with "/". Empty when
// nothing is left.
std::string clean_member_path(std::string_view member_name);

// Writes the archive's first member (central-directory order) whose name ends
// in ".xml" to its cleaned path below the working directory and returns that
// path. Nothing when no member matches; nothing, after the line
// "Error extracting XML: {description}" on stdout, on any failure.
std::optional<std::string> extract_xml_from_zip(const std::string& zip_file_path);

// "{base_url}?upid={upid}": where the status queries and the chunks go.
std::string with_upload_id(const std::string& base_url, int upid);

// Size in bytes; std::filesystem::filesystem_error when it cannot be measured.
std::uintmax_t get_file_size(const std::string& file_path);

// GET "{base_url}?upid={upid}". The decoded JSON of a 200 reply, whatever its
// type; nothing for any other status. On a transport failure or a body that
// is not JSON it writes "Error in get_status: {description}" to stdout and
// gives nothing. Never throws.
std::optional<nlohmann::json> get_status(net::Session& session, const std::string& base_url, int upid);
// The same on a session of its own with USERNAME / DEFAULT_PASSWORD.
std::optional<nlohmann::json> get_status(const std::string& base_url, int upid);

// POSTs the file to `url` in pieces of CHUNK_SIZE bytes, one request each,
// through `session` (whose Digest credential all chunks share). True when every
// chunk was answered 200; false, after "Error uploading chunk." on stdout, at
// the first chunk that was not. A transport failure leaves as
// net::TransportError; a file that cannot be opened or read as another
// std::runtime_error.
bool upload_file_in_chunks(net::Session& session, const std::string& file_path, const std::string& url);
// The same on a session of its own answering challenges with `auth`.
bool upload_file_in_chunks(const std::string& file_path, const std::string& url,
                           const net::DigestCredentials& auth);

// A fresh upload id, uniform in 1..1000000, from one process-wide source that
// any thread may draw from.
int draw_upload_id();

struct Orvel20UploadOptions {
  // How long to keep polling for completion after the last chunk.
  std::chrono::milliseconds completion_poll_limit = net::limits::kOrvel20CompletionPoll;
};

// uploadIoddorvel20 with a chosen completion-poll bound (tests use a short one).
tavrin::Outcome uploadIoddorvel20(const std::string& ip_address, const std::string& device_name,
                       const tavrin::LogCallback& log_callback, const std::optional<std::string>& file_path,
                       const Orvel20UploadOptions& options);

}  // namespace masters
