// The single exchanges of the ORVEL20 upload transaction, and its upload id.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <mutex>
#include <new>
#include <random>
#include <string>
#include <system_error>

#include "core/bounded_json.h"
#include "core/opened_file.h"
#include "core/startup_settings.h"
#include "core/stop.h"
#include "masters/orvel20_transaction.h"
#include "masters/orvel20_upload.h"
#include "masters/stdout_diagnostic.h"
#include "net/exchange_limits.h"

namespace masters {

namespace {

using std::chrono::milliseconds;

net::Request exchange(net::Request::Method method, const std::string& url, milliseconds time_left) {
  net::Request request;
  request.method = method;
  request.url = url;
  request.timeouts = exchange_timeouts(time_left);
  request.max_body = net::limits_for(net::Exchange::Orvel20Exchange).max_body;
  return request;
}

}  // namespace

std::string with_upload_id(const std::string& base_url, int upid) {
  return base_url + "?upid=" + std::to_string(upid);
}

std::uintmax_t get_file_size(const std::string& file_path) {
  return std::filesystem::file_size(file_path);
}

net::Timeouts exchange_timeouts(milliseconds time_left) {
  net::Timeouts timeouts = net::limits_for(net::Exchange::Orvel20Exchange).timeouts;
  // A total of 0 would mean "no limit": the last millisecond still gets one.
  const milliseconds left = std::max(time_left, milliseconds{1});
  timeouts.total = timeouts.total.count() > 0 ? std::min(timeouts.total, left) : left;
  return timeouts;
}

StatusQuery query_status(net::Session& session, const std::string& base_url, int upid, milliseconds time_left) {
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

std::optional<nlohmann::json> get_status(net::Session& session, const std::string& base_url, int upid) {
  return query_status(session, base_url, upid, net::limits_for(net::Exchange::Orvel20Exchange).completion_poll).reply;
}

std::optional<nlohmann::json> get_status(const std::string& base_url, int upid) {
  try {
    net::Session session;
    session.set_digest(net::DigestCredentials{USERNAME, tavrin::startup_settings().default_password});
    return get_status(session, base_url, upid);
  } catch (const net::TransportError& e) {
    // Only making the session can fail here.
    print_diagnostic(std::string("Error in get_status: ") + e.what());
    return std::nullopt;
  }
}

ChunkTransfer send_file_in_chunks(net::Session& session, const std::string& file_path, const std::string& url,
                                  milliseconds time_left_per_chunk) {
  // O_NONBLOCK: a named pipe opens at once instead of waiting for a writer,
  // and then fails the first read.
  const int fd = ::open(file_path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "cannot open " + file_path);
  return send_file_in_chunks(session, *tavrin::OpenedFile::adopt(fd, file_path), url, time_left_per_chunk);
}

ChunkTransfer send_file_in_chunks(net::Session& session, const tavrin::OpenedFile& file, const std::string& url,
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

bool upload_file_in_chunks(net::Session& session, const std::string& file_path, const std::string& url) {
  const milliseconds bound = net::limits_for(net::Exchange::Orvel20Exchange).completion_poll;
  return send_file_in_chunks(session, file_path, url, bound).accepted;
}

bool upload_file_in_chunks(const std::string& file_path, const std::string& url, const net::DigestCredentials& auth) {
  net::Session session;
  session.set_digest(auth);
  return upload_file_in_chunks(session, file_path, url);
}

int draw_upload_id() {
  static std::mutex mutex;
  static std::mt19937 generator{std::random_device{}()};
  std::uniform_int_distribution<int> distribution(1, 1000000);
  const std::lock_guard lock(mutex);
  return distribution(generator);
}

}  // namespace masters
