// The ORVEL20 upload transaction: go-ahead, announcement, chunks, completion poll.

#include "masters/orvel20_upload.h"

#include <chrono>
#include <sstream>
#include <string>
#include <system_error>

#include <nlohmann/json.hpp>

#include "core/json_rules.h"
#include "core/opened_file.h"
#include "core/startup_settings.h"
#include "core/stop.h"
#include "masters/member_path_copy.h"
#include "masters/orvel20_transaction.h"
#include "masters/private_xml.h"
#include "net/exchange_limits.h"

namespace masters {
namespace {

using nlohmann::json;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

// The master needs a moment between status queries, and a longer one while
// it reports that it is still busy (status 6).
constexpr milliseconds kPollWait{100};
constexpr milliseconds kBusyExtraWait{100};
constexpr long kUnauthorized = 401;

bool status_is(const json& reply, double value) {
  return tavrin::json_rules::equals_number(tavrin::json_rules::member_or_null(reply, "status"), value);
}

std::string seconds_text(milliseconds duration) {
  std::ostringstream text;
  text << static_cast<double>(duration.count()) / 1000.0;
  return text.str();
}

// The announcement's members in the order the master expects them.
std::string announcement_body(std::uintmax_t size, const std::string& name, int upid) {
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

// A status reply as the transaction reads it: nothing when it counts as no
// reply, or why it cannot be read at all.
struct ReadReply {
  const json* object = nullptr;
  std::string unreadable;  // set when the reply is refused or not an object
};

ReadReply read_reply(const StatusQuery& query) {
  if (query.refused) return {nullptr, query.problem};
  if (!query.reply || !tavrin::json_rules::is_present(*query.reply)) return {};
  if (!query.reply->is_object()) {
    return {nullptr, "the status reply is " + tavrin::json_rules::kind_of(*query.reply) + ", not a JSON object"};
  }
  return {&*query.reply, {}};
}

// Why the first status query gave no go-ahead, and what that means.
struct NoGoAhead {
  tavrin::Outcome outcome;
  std::string why;
};

std::optional<NoGoAhead> refusal_of_go_ahead(const StatusQuery& query) {
  using tavrin::Outcome;
  if (query.http_status == 0) return NoGoAhead{Outcome::MasterUnreachable, query.problem};
  if (query.http_status == kUnauthorized) {
    return NoGoAhead{Outcome::PasswordRefused, "the master refused the password (HTTP 401)"};
  }
  if (query.http_status != 200) {
    return NoGoAhead{Outcome::UploadRefused,
                     "the status query was answered with HTTP status " + std::to_string(query.http_status)};
  }
  const ReadReply reply = read_reply(query);
  if (!reply.unreadable.empty()) return NoGoAhead{Outcome::UploadRefused, reply.unreadable};
  if (!query.reply) return NoGoAhead{Outcome::UploadRefused, query.problem};
  if (reply.object == nullptr) return NoGoAhead{Outcome::UploadRefused, "the status reply is empty"};
  const auto status = reply.object->find("status");
  if (status == reply.object->end()) return NoGoAhead{Outcome::UploadRefused, "the status reply holds no \"status\""};
  if (!status_is(*reply.object, 0)) {
    return NoGoAhead{Outcome::UploadRefused,
                     "the master reports status " + status->dump(-1, ' ', false, json::error_handler_t::replace)};
  }
  return std::nullopt;
}

tavrin::Outcome refused_with(long http_status) {
  return http_status == kUnauthorized ? tavrin::Outcome::PasswordRefused : tavrin::Outcome::UploadRefused;
}

// Sleeps for `wait`, but not past `deadline`; a stop of the job ends it at
// once with tavrin::Cancelled.
void sleep_within(milliseconds wait, steady_clock::time_point deadline) {
  const auto now = steady_clock::now();
  if (now >= deadline) return;
  if (!tavrin::sleep_unless_stopped(std::min<steady_clock::duration>(wait, deadline - now))) throw tavrin::Cancelled();
}

// Polls until the master reports the upload finished or `limit` has passed.
// Every query may take only the time that is left, so the bound holds
// however slowly the master answers.
tavrin::Outcome await_completion(net::Session& session, const std::string& base_url, int upid, const std::string& name,
                                 milliseconds limit, const tavrin::LogCallback& log_callback) {
  const auto deadline = steady_clock::now() + limit;
  for (;;) {
    sleep_within(kPollWait, deadline);
    const auto left = std::chrono::ceil<milliseconds>(deadline - steady_clock::now());
    if (left <= milliseconds{0}) break;
    const StatusQuery query = query_status(session, base_url, upid, left);
    const ReadReply reply = read_reply(query);
    if (!reply.unreadable.empty()) {
      log_callback("Upload of " + name + " not confirmed: " + reply.unreadable, tavrin::kError);
      return tavrin::Outcome::NotConfirmed;
    }
    if (reply.object != nullptr) {
      if (status_is(*reply.object, 7) || status_is(*reply.object, 0)) {
        log_callback("Upload completed successfully for " + name, tavrin::kSuccess);
        return tavrin::Outcome::Installed;
      }
      if (status_is(*reply.object, 6)) sleep_within(kBusyExtraWait, deadline);
    }
    if (steady_clock::now() >= deadline) break;
  }
  log_callback("Upload of " + name + " not confirmed by the master after " + seconds_text(limit) + " s; giving up.",
               tavrin::kError);
  return tavrin::Outcome::NotConfirmed;
}

void log_extraction_failure(const PrivateExtraction& extracted, const std::string& archive_path,
                            const tavrin::LogCallback& log_callback) {
  switch (extracted.failure) {
    case ExtractFailure::NoXmlMember:
      log_callback("No XML file found in the ZIP archive: " + archive_path, tavrin::kError);
      return;
    case ExtractFailure::Missing:
      // The same words as the ORVEL4/5 upload for the same situation.
      log_callback("The file " + archive_path + " was not found.", tavrin::kError);
      return;
    default:
      log_callback("Cannot extract the XML file from " + archive_path + ": " + extracted.reason, tavrin::kError);
  }
}

}  // namespace

tavrin::Outcome uploadIoddorvel20(const std::string& ip_address, const std::string& device_name,
                                  const tavrin::LogCallback& log_callback, const tavrin::SharedFile& archive,
                                  const Orvel20UploadOptions& options) {
  if (!archive) {
    log_callback("No archive was given for " + device_name + ".", tavrin::kError);
    return tavrin::Outcome::ArchiveUnusable;
  }
  const int upid = draw_upload_id();
  const std::string base_url = "http://" + ip_address + "/file_upload";
  const net::ExchangeLimits limits = net::limits_for(net::Exchange::Orvel20Exchange);
  const milliseconds bound = options.completion_poll_limit.value_or(limits.completion_poll);

  // Holds the private folder until this upload ends, however it ends.
  const PrivateExtraction extracted = extract_xml_privately(*archive, options.private_dir);
  if (!extracted.xml) {
    log_extraction_failure(extracted, archive->path(), log_callback);
    return tavrin::Outcome::ArchiveUnusable;
  }
  const PrivateXml& xml = *extracted.xml;
  const std::string& name = xml.name;
  if (options.copy_to_member_path) {
    // A convenience for whoever looks in the working directory; the upload
    // itself never reads it back.
    const MemberPathCopy copy = copy_to_member_path(*xml.file, xml.cleaned_path);
    if (!copy.written()) {
      log_callback("Cannot leave a copy of " + xml.cleaned_path + " in the working directory: " + copy.reason,
                   tavrin::kError);
    }
  }

  // One session for the whole transaction: one connection, and the Digest
  // challenge answered once and then reused by every later request.
  net::Session session;
  session.set_digest(net::DigestCredentials{USERNAME, tavrin::startup_settings().default_password});

  const StatusQuery first = query_status(session, base_url, upid, bound);
  if (const auto refusal = refusal_of_go_ahead(first)) {
    log_callback("No go-ahead from the master for " + name + ": " + refusal->why, tavrin::kError);
    return refusal->outcome;
  }

  log_callback("Uploading file: " + name, tavrin::kInfo);
  net::Request announcement;
  announcement.method = net::Request::Method::Post;
  announcement.url = base_url;
  announcement.body = announcement_body(xml.size, name, upid);
  announcement.content_type = "application/json";
  announcement.timeouts = exchange_timeouts(bound);
  announcement.max_body = limits.max_body;
  const net::Response announced = session.perform(announcement);
  if (announced.status != 200) {
    log_callback("The master refused the announcement of " + name + ": HTTP status " + std::to_string(announced.status),
                 tavrin::kError);
    return refused_with(announced.status);
  }

  ChunkTransfer transfer;
  try {
    transfer = send_file_in_chunks(session, *xml.file, with_upload_id(base_url, upid), bound);
  } catch (const std::system_error& failure) {
    log_callback("Cannot read the extracted file " + xml.cleaned_path + ": " + failure.code().message(),
                 tavrin::kError);
    return tavrin::Outcome::ArchiveUnusable;
  }
  if (!transfer.accepted) {
    log_callback("The master refused chunk " + std::to_string(transfer.refused_chunk) + " of " + name +
                     ": HTTP status " + std::to_string(transfer.refused_status),
                 tavrin::kError);
    return refused_with(transfer.refused_status);
  }

  return await_completion(session, base_url, upid, name, bound, log_callback);
}

tavrin::Outcome uploadIoddorvel20(const std::string& ip_address, const std::string& device_name,
                                  const tavrin::LogCallback& log_callback, const std::optional<std::string>& file_path,
                                  const Orvel20UploadOptions& options) {
  const std::string archive_path = file_path.value_or("iodd_file_" + device_name + ".zip");
  return uploadIoddorvel20(ip_address, device_name, log_callback, tavrin::OpenedFile::open(archive_path), options);
}

tavrin::Outcome uploadIoddorvel20(const std::string& ip_address, const std::string& device_name,
                                  const tavrin::LogCallback& log_callback,
                                  const std::optional<std::string>& file_path) {
  return uploadIoddorvel20(ip_address, device_name, log_callback, file_path, Orvel20UploadOptions{});
}

}  // namespace masters
