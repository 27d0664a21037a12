#pragma once

// The four steps of the ORVEL20 upload transaction, and the pieces of
// uploadIoddorvel20 that tests and the simulator need to reach.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/limits.h"
#include "core/log.h"
#include "core/opened_file.h"
#include "core/outcome.h"
#include "net/session.h"

namespace masters {

// The member's path made safe to write below the working directory:
// backslashes count as separators; a leading drive letter, empty, "." and
// ".." components are dropped. Components are joined with "/". Empty when
// nothing is left.
std::string clean_member_path(std::string_view member_name);

// Why extract_xml_from_zip wrote no XML file.
enum class ExtractFailure {
  None,         // the XML file was written
  NoXmlMember,  // the archive holds no member whose name ends in ".xml"
  Missing,      // no file at the archive path
  Unreadable,   // the file is there but cannot be read (permission, a folder, a pipe)
  NotZip,       // the file is not a ZIP archive
  Damaged,      // the archive or its XML member is damaged
  Encrypted,    // the XML member is encrypted
  TooLarge,     // the XML member expands past limits::kMaxXmlSize
  DiskFull,     // no room left for it (limits::kExtractDiskReserve stays free)
  CannotWrite,  // the XML file or its folder cannot be written
};

struct ExtractedXml {
  std::optional<std::string> path;  // the written file, relative to the working directory
  ExtractFailure failure = ExtractFailure::None;
  std::string reason;  // what went wrong, for the log; empty for None and NoXmlMember
};

// Writes the archive's first member (central-directory order) whose name ends
// in ".xml" to its cleaned path below the working directory and gives that
// path. A member that comes out damaged, too large or larger than the disk
// leaves nothing behind, not even an earlier XML file of the same path
// changed; a symbolic link on that path is never followed. On every failure
// but NoXmlMember it also writes "Error extracting XML: {reason}" through
// print_diagnostic. Uploads use extract_xml_privately (private_xml.h).
ExtractedXml extract_xml_from_zip(const std::string& zip_file_path);

// "{base_url}?upid={upid}": where the status queries and the chunks go.
std::string with_upload_id(const std::string& base_url, int upid);

// Size in bytes; std::filesystem::filesystem_error when it cannot be measured.
std::uintmax_t get_file_size(const std::string& file_path);

// The time-outs of one exchange that may take at most `time_left`: the
// connect and stall limits of every ORVEL20 exchange (as
// net::limits_for(net::Exchange::Orvel20Exchange) gives them), and a total of
// time_left, so that no master, however slowly it drips its reply, holds the
// transaction past its bound.
net::Timeouts exchange_timeouts(std::chrono::milliseconds time_left);

// One status query, GET "{base_url}?upid={upid}", as it went.
struct StatusQuery {
  // The decoded JSON of a 200 reply, whatever its type.
  std::optional<nlohmann::json> reply;
  // The reply's HTTP status; 0 when no reply came.
  long http_status = 0;
  // Why a 200 reply gave no decoded value, or the transport failure.
  std::string problem;
  // The 200 reply was JSON but too deep or too large to decode.
  bool refused = false;
};

// The reply is held to the cap of net::Exchange::Orvel20Exchange and decoded within the
// bounds of tavrin::parse_json_within. On a transport failure, a 200 body that
// is not JSON or one refused, "Error in get_status: {description}" goes to
// stdout. Never throws but std::bad_alloc.
StatusQuery query_status(net::Session& session, const std::string& base_url, int upid,
                         std::chrono::milliseconds time_left);

// The decoded JSON of a 200 reply, or nothing, as query_status finds it with
// the whole completion bound (net::limits_for) to spend.
std::optional<nlohmann::json> get_status(net::Session& session, const std::string& base_url, int upid);
// The same on a session of its own with USERNAME / DEFAULT_PASSWORD.
std::optional<nlohmann::json> get_status(const std::string& base_url, int upid);

// How a chunked transfer ended.
struct ChunkTransfer {
  bool accepted = true;           // every chunk was answered 200
  std::size_t refused_chunk = 0;  // its number (1 = first) when one was not
  long refused_status = 0;        // and the status it got
};

// POSTs the file to `url` in pieces of CHUNK_SIZE bytes, one request each,
// through `session` (whose Digest credential all chunks share), each within
// `time_left_per_chunk`. Stops at the first chunk not answered 200, after
// "Error uploading chunk." on stdout. A transport failure leaves as
// net::TransportError; a file that cannot be opened or read as
// std::system_error.
ChunkTransfer send_file_in_chunks(net::Session& session, const std::string& file_path, const std::string& url,
                                  std::chrono::milliseconds time_left_per_chunk);
// The same from a file already open, read by offset from its start to its
// end (its position, shared by every copy of the descriptor, is left alone).
ChunkTransfer send_file_in_chunks(net::Session& session, const tavrin::OpenedFile& file, const std::string& url,
                                  std::chrono::milliseconds time_left_per_chunk);

// send_file_in_chunks with the whole completion bound per chunk: true when
// every chunk was accepted.
bool upload_file_in_chunks(net::Session& session, const std::string& file_path, const std::string& url);
// The same on a session of its own answering challenges with `auth`.
bool upload_file_in_chunks(const std::string& file_path, const std::string& url, const net::DigestCredentials& auth);

// A fresh upload id, uniform in 1..1000000, from one process-wide source that
// any thread may draw from.
int draw_upload_id();

struct Orvel20UploadOptions {
  // How long to keep polling for completion after the last chunk; also the
  // ceiling of every single exchange before it. Unset: the completion_poll
  // of net::limits_for(net::Exchange::Orvel20Exchange) when the upload starts.
  std::optional<std::chrono::milliseconds> completion_poll_limit;
  // Where the XML is extracted for this upload alone, in a private folder of
  // its own that is removed afterwards: "" for TMPDIR (or /tmp).
  std::string private_dir;
  // Also leave a copy of the XML at its member path below the working
  // directory, as the window always has; never written through a symbolic
  // link. The command line leaves none.
  bool copy_to_member_path = true;
};

// The upload of an archive already opened: the XML comes from exactly these
// bytes, extracted privately, and the chunks are read from that private file.
tavrin::Outcome uploadIoddorvel20(const std::string& ip_address, const std::string& device_name,
                                  const tavrin::LogCallback& log_callback, const tavrin::SharedFile& archive,
                                  const Orvel20UploadOptions& options);

// uploadIoddorvel20 with a chosen completion-poll bound (tests use a short one).
tavrin::Outcome uploadIoddorvel20(const std::string& ip_address, const std::string& device_name,
                                  const tavrin::LogCallback& log_callback, const std::optional<std::string>& file_path,
                                  const Orvel20UploadOptions& options);

}  // namespace masters
