// The ORVEL20 upload transaction: go-ahead, announcement, chunks, completion poll.

#include "masters/orvel20_upload.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <system_error>

#include "core/opened_file.h"
#include "core/startup_settings.h"
#include "masters/member_path_copy.h"
#include "masters/orvel20_exchanges.h"
#include "masters/orvel20_extract.h"
#include "masters/orvel20_replies.h"
#include "net/exchange_limits.h"

namespace masters {
namespace {

using std::chrono::milliseconds;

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

tavrin::Outcome cannot_read(const PrivateXml& xml, const std::system_error& failure,
                            const tavrin::LogCallback& log_callback) {
  log_callback("Cannot read the extracted file " + xml.cleaned_path + ": " + failure.code().message(), tavrin::kError);
  return tavrin::Outcome::ArchiveUnusable;
}

}  // namespace

tavrin::Outcome uploadIoddorvel20(const std::string& ip_address, const std::string& device_name,
                                  const tavrin::LogCallback& log_callback, const tavrin::SharedFile& archive,
                                  const Orvel20UploadOptions& options) {
  if (!archive) {
    log_callback("No archive was given for " + device_name + ".", tavrin::kError);
    return tavrin::Outcome::ArchiveUnusable;
  }
  int upid = draw_upload_id();
  const std::string base_url = "http://" + ip_address + "/file_upload";
  const net::ExchangeLimits limits = net::limits_for(net::Exchange::Orvel20Exchange);
  const milliseconds bound = options.completion_poll_limit.value_or(limits.completion_poll);

  // Holds the private folder until this upload ends, however it ends.
  const PrivateExtraction extracted = extract_xml_from_zip(*archive, options.private_dir);
  if (!extracted.xml) {
    log_extraction_failure(extracted, archive->path(), log_callback);
    return tavrin::Outcome::ArchiveUnusable;
  }
  const PrivateXml& xml = *extracted.xml;
  const std::string& name = xml.name;
  std::uint64_t size = 0;
  try {
    size = get_file_size(*xml.file);
  } catch (const std::system_error& failure) {
    return cannot_read(xml, failure, log_callback);
  }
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

  FirstStatus first = judge_first_status(get_status(session, base_url, upid, bound));
  if (first.verdict == FirstStatus::Verdict::KnownId) {
    // A long-lived master remembers the ids of earlier uploads, and a fresh
    // id drawn from a million meets one of them now and then. One more draw
    // is enough; a master that knows that one too refuses as before.
    log_callback("The master already knows upload id " + std::to_string(upid) + "; trying another.", tavrin::kInfo);
    upid = draw_upload_id_other_than(upid);
    first = judge_first_status(get_status(session, base_url, upid, bound));
  }
  if (first.verdict != FirstStatus::Verdict::GoAhead) {
    log_callback("No go-ahead from the master for " + name + ": " + first.why, tavrin::kError);
    return first.outcome;
  }

  log_callback("Uploading file: " + name, tavrin::kInfo);
  const net::Response announced = announce_upload(session, base_url, size, name, upid, bound);
  if (const auto refusal = refusal_of_exchange(announced.status)) {
    log_callback("The master refused the announcement of " + name + ": HTTP status " + std::to_string(announced.status),
                 tavrin::kError);
    return *refusal;
  }

  ChunkTransfer transfer;
  try {
    transfer = upload_file_in_chunks(session, *xml.file, with_upload_id(base_url, upid), bound);
  } catch (const std::system_error& failure) {
    return cannot_read(xml, failure, log_callback);
  }
  if (!transfer.accepted) {
    log_callback("The master refused chunk " + std::to_string(transfer.refused_chunk) + " of " + name +
                     ": HTTP status " + std::to_string(transfer.refused_status),
                 tavrin::kError);
    return refusal_of_exchange(transfer.refused_status).value_or(tavrin::Outcome::UploadRefused);
  }

  return await_completion(session, base_url, upid, name, bound, log_callback);
}

}  // namespace masters
