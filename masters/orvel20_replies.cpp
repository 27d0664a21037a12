#include "masters/orvel20_replies.h"

#include "core/json_rules.h"

namespace masters {
namespace {

using nlohmann::json;
using tavrin::Outcome;

constexpr long kUnauthorized = 401;

bool status_is(const json& reply, double value) {
  return tavrin::json_rules::equals_number(tavrin::json_rules::member_or_null(reply, "status"), value);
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

FirstStatus refused(Outcome outcome, std::string why) {
  return {FirstStatus::Verdict::Refused, outcome, std::move(why)};
}

}  // namespace

FirstStatus judge_first_status(const StatusQuery& query) {
  if (query.http_status == 0) return refused(Outcome::MasterUnreachable, query.problem);
  if (query.http_status == kUnauthorized) {
    return refused(Outcome::PasswordRefused, "the master refused the password (HTTP 401)");
  }
  if (query.http_status != 200) {
    return refused(Outcome::UploadRefused,
                   "the status query was answered with HTTP status " + std::to_string(query.http_status));
  }
  const ReadReply reply = read_reply(query);
  if (!reply.unreadable.empty()) return refused(Outcome::UploadRefused, reply.unreadable);
  if (!query.reply) return refused(Outcome::UploadRefused, query.problem);
  if (reply.object == nullptr) return refused(Outcome::UploadRefused, "the status reply is empty");
  const auto status = reply.object->find("status");
  if (status == reply.object->end()) return refused(Outcome::UploadRefused, "the status reply holds no \"status\"");
  if (status_is(*reply.object, 0)) return {FirstStatus::Verdict::GoAhead, Outcome::Installed, {}};
  FirstStatus answer =
      refused(Outcome::UploadRefused,
              "the master reports status " + status->dump(-1, ' ', false, json::error_handler_t::replace));
  // 6 (busy) and 7 (finished) are what the master says of an upload id it
  // already knows: one from an earlier upload, by this or another client.
  if (status_is(*reply.object, 6) || status_is(*reply.object, 7)) answer.verdict = FirstStatus::Verdict::KnownId;
  return answer;
}

std::optional<Outcome> refusal_of_exchange(long http_status) {
  if (http_status == 200) return std::nullopt;
  return http_status == kUnauthorized ? Outcome::PasswordRefused : Outcome::UploadRefused;
}

PollStatus judge_poll_status(const StatusQuery& query) {
  const ReadReply reply = read_reply(query);
  if (!reply.unreadable.empty()) return {PollStatus::Verdict::Unreadable, reply.unreadable};
  if (reply.object == nullptr) return {PollStatus::Verdict::KeepPolling, {}};
  if (status_is(*reply.object, 7) || status_is(*reply.object, 0)) return {PollStatus::Verdict::Finished, {}};
  if (status_is(*reply.object, 6)) return {PollStatus::Verdict::Busy, {}};
  return {PollStatus::Verdict::KeepPolling, {}};
}

}  // namespace masters
