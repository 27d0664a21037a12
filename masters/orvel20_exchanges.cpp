// The single exchanges of the ORVEL20 upload transaction, and its upload id.

#include "masters/orvel20_exchanges.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <new>
#include <random>
#include <sstream>
#include <string>
#include <system_error>

#include <nlohmann/json.hpp>

#include "core/bounded_json.h"
#include "core/stop.h"
#include "masters/stdout_diagnostic.h"
#include "net/exchange_limits.h"

namespace masters {

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// The master needs a moment between status queries, and a longer one while
// it reports that it is still busy (status 6).
constexpr milliseconds kPollWait{100};
constexpr milliseconds kBusyExtraWait{100};

net::Request exchange(net::Request::Method method, const std::string& url, milliseconds time_left) {
  net::Request request;
  request.method = method;
  request.url = url;
  request.timeouts = exchange_timeouts(time_left);
  request.max_body = net::limits_for(net::Exchange::Orvel20Exchange).max_body;
  return request;
}

// The announcement's members in the order the master expects them.
std::string announcement_body(std::uint64_t size, const std::string& name, int upid) {
  nlohmann::ordered_json body;
  body["size"] = size;
  body["name"] = name;
  body["action"] = "iodd";
  body["upid"] = upid;
  body["aux"] = "";
  body["port"] = 0;
  // A member name that is not valid UTF-8 must not stop the upload: its
  // invalid bytes are sent as U+FFFD.
  return body.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string seconds_text(milliseconds duration) {
  std::ostringstream text;
  text << static_cast<double>(duration.count()) / 1000.0;
  return text.str();
}

// Sleeps for `wait`, but not past `deadline`; a stop of the job ends it at
// once with tavrin::Cancelled.
void sleep_within(milliseconds wait, steady_clock::time_point deadline) {
  const auto now = steady_clock::now();
  if (now >= deadline) return;
  if (!tavrin::sleep_unless_stopped(std::min<steady_clock::duration>(wait, deadline - now))) throw tavrin::Cancelled();
}

}  // namespace

// The generator changes with every draw, hence the lock. Draws are random, not unique: two uploads
// can get the same id.
int draw_upload_id() {
  static std::mutex mutex;
  static std::mt19937 generator{std::random_device{}()};
  std::uniform_int_distribution<int> distribution(1, 1000000);
  const std::lock_guard lock(mutex);
  return distribution(generator);
}

int draw_upload_id_other_than(int upid) {
  int drawn = draw_upload_id();
  while (drawn == upid) drawn = draw_upload_id();
  return drawn;
}

// The id is appended as it is, so `base_url` must not already hold a query string.
std::string with_upload_id(const std::string& base_url, int upid) {
  return base_url + "?upid=" + std::to_string(upid);
}

net::Timeouts exchange_timeouts(milliseconds time_left) {
  net::Timeouts timeouts = net::limits_for(net::Exchange::Orvel20Exchange).timeouts;
  // A total of 0 would mean "no limit": the last millisecond still gets one.
  const milliseconds left = std::max(time_left, milliseconds{1});
  timeouts.total = timeouts.total.count() > 0 ? std::min(timeouts.total, left) : left;
  return timeouts;
}

StatusQuery get_status(net::Session& session, const std::string& base_url, int upid, milliseconds time_left) {
  StatusQuery result;
  try {
    const net::Response response =
        session.perform(exchange(net::Request::Method::Get, with_upload_id(base_url, upid), time_left));
    result.http_status = response.status;
    if (response.status != 200) return result;
    nlohmann::json decoded = tavrin::parse_json_within(response.body);
    if (decoded.is_discarded()) {
      result.problem = "the status reply is not JSON";
    } else {
      result.reply = std::move(decoded);
      return result;
    }
  } catch (const tavrin::JsonRefused& refused) {
    result.problem = std::string("the status reply was refused: ") + refused.what();
    result.refused = true;
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const tavrin::Cancelled&) {
    throw;
  } catch (const std::exception& failure) {
    result.problem = failure.what();
  }
  print_diagnostic("Error in get_status: " + result.problem);
  return result;
}

std::uint64_t get_file_size(const tavrin::OpenedFile& file) {
  struct stat info {};
  if (::fstat(file.fd(), &info) != 0) {
    throw std::system_error(errno, std::generic_category(), "cannot measure " + file.path());
  }
  return static_cast<std::uint64_t>(info.st_size);
}

net::Response announce_upload(net::Session& session, const std::string& base_url, std::uint64_t size,
                              const std::string& name, int upid, milliseconds time_left) {
  net::Request announcement = exchange(net::Request::Method::Post, base_url, time_left);
  announcement.body = announcement_body(size, name, upid);
  announcement.content_type = "application/json";
  return session.perform(announcement);
}

ChunkTransfer upload_file_in_chunks(net::Session& session, const tavrin::OpenedFile& file, const std::string& url,
                                    milliseconds time_left_per_chunk) {
  net::Request request = exchange(net::Request::Method::Post, url, time_left_per_chunk);
  std::string buffer(CHUNK_SIZE, '\0');
  ChunkTransfer transfer;
  off_t offset = 0;
  for (std::size_t number = 1;; ++number) {
    // A chunk is full unless the file ends: a short read is read on.
    std::size_t got = 0;
    while (got < buffer.size()) {
      const ssize_t piece = ::pread(file.fd(), buffer.data() + got, buffer.size() - got, offset);
      if (piece < 0) {
        if (errno == EINTR) continue;
        throw std::system_error(errno, std::generic_category(), "cannot read " + file.path());
      }
      if (piece == 0) break;
      got += static_cast<std::size_t>(piece);
      offset += piece;
    }
    if (got == 0) return transfer;
    request.body.assign(buffer.data(), got);
    const net::Response response = session.perform(request);
    if (response.status != 200) {
      print_diagnostic("Error uploading chunk.");
      transfer.accepted = false;
      transfer.refused_chunk = number;
      transfer.refused_status = response.status;
      return transfer;
    }
  }
}

tavrin::Outcome await_completion(net::Session& session, const std::string& base_url, int upid, const std::string& name,
                                 milliseconds limit, const tavrin::LogCallback& log_callback) {
  const auto deadline = steady_clock::now() + limit;
  for (;;) {
    sleep_within(kPollWait, deadline);
    const auto left = std::chrono::ceil<milliseconds>(deadline - steady_clock::now());
    if (left <= milliseconds{0}) break;
    const PollStatus status = judge_poll_status(get_status(session, base_url, upid, left));
    switch (status.verdict) {
      case PollStatus::Verdict::Unreadable:
        log_callback("Upload of " + name + " not confirmed: " + status.why, tavrin::kError);
        return tavrin::Outcome::NotConfirmed;
      case PollStatus::Verdict::Finished:
        log_callback("Upload completed successfully for " + name, tavrin::kSuccess);
        return tavrin::Outcome::Installed;
      case PollStatus::Verdict::Busy:
        sleep_within(kBusyExtraWait, deadline);
        break;
      case PollStatus::Verdict::KeepPolling:
        break;
    }
    if (steady_clock::now() >= deadline) break;
  }
  log_callback("Upload of " + name + " not confirmed by the master after " + seconds_text(limit) + " s; giving up.",
               tavrin::kError);
  return tavrin::Outcome::NotConfirmed;
}

}  // namespace masters
