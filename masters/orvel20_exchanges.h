#pragma once

// The exchanges of one ORVEL20 upload transaction on "/file_upload", each
// through the transaction's one Digest session: the status query, the
// announcement, the chunks and the completion poll; and the upload id they
// all carry.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/log.h"
#include "core/opened_file.h"
#include "core/outcome.h"
#include "masters/orvel20_replies.h"
#include "net/session.h"

namespace masters {

inline constexpr const char* USERNAME = "admin";
inline constexpr std::size_t CHUNK_SIZE = 10240;

// A fresh upload id, uniform in 1..1000000, from one process-wide source that
// any thread may draw from.
int draw_upload_id();
// A fresh upload id that is not `upid`.
int draw_upload_id_other_than(int upid);

// "{base_url}?upid={upid}": where the status queries and the chunks go.
std::string with_upload_id(const std::string& base_url, int upid);

// The time-outs of one exchange that may take at most `time_left`: the
// connect and stall limits of every ORVEL20 exchange (as
// net::limits_for(net::Exchange::Orvel20Exchange) gives them), and a total of
// time_left, so that no master, however slowly it drips its reply, holds the
// transaction past its bound.
net::Timeouts exchange_timeouts(std::chrono::milliseconds time_left);

// One status query. The reply is held to the cap of net::Exchange::Orvel20Exchange
// and decoded within the bounds of tavrin::parse_json_within. On a transport
// failure, a 200 body that is not JSON or one refused, "Error in get_status:
// {description}" goes to stdout. Never throws but std::bad_alloc and
// tavrin::Cancelled.
StatusQuery get_status(net::Session& session, const std::string& base_url, int upid,
                       std::chrono::milliseconds time_left);

// Bytes in the file now; std::system_error when it cannot be measured.
std::uint64_t get_file_size(const tavrin::OpenedFile& file);

// POSTs the announcement of the file `name` of `size` bytes under `upid` to
// the base URL, and gives the master's answer. A transport failure leaves as
// net::TransportError.
net::Response announce_upload(net::Session& session, const std::string& base_url, std::uint64_t size,
                              const std::string& name, int upid, std::chrono::milliseconds time_left);

// How a chunked transfer ended.
struct ChunkTransfer {
  bool accepted = true;           // every chunk was answered 200
  std::size_t refused_chunk = 0;  // its number (1 = first) when one was not
  long refused_status = 0;        // and the status it got
};

// POSTs the file to `url` in pieces of CHUNK_SIZE bytes, one request each,
// through `session` (whose Digest credential all chunks share), each within
// `time_left_per_chunk`. The file is read by offset from its start to its
// end (its position, shared by every copy of the descriptor, is left alone).
// Stops at the first chunk not answered 200, after "Error uploading chunk."
// on stdout. A transport failure leaves as net::TransportError; a file that
// cannot be read as std::system_error.
ChunkTransfer upload_file_in_chunks(net::Session& session, const tavrin::OpenedFile& file, const std::string& url,
                                    std::chrono::milliseconds time_left_per_chunk);

// Polls until the master reports the upload of `name` finished or `limit`
// has passed, and logs how it ended. Every query may take only the time that
// is left, so the bound holds however slowly the master answers. A stop of
// the job ends it at once with tavrin::Cancelled.
tavrin::Outcome await_completion(net::Session& session, const std::string& base_url, int upid, const std::string& name,
                                 std::chrono::milliseconds limit, const tavrin::LogCallback& log_callback);

}  // namespace masters
