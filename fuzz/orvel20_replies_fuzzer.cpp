// What an ORVEL20 master's replies mean to the upload transaction: the pure
// decisions the live upload calls on its first status query, on every poll
// after the last chunk and on the announcement's and chunks' HTTP status.
//
// Input: an optional first line "#NNN" giving the HTTP status of the reply
// ("#0" for none at all, as after a transport failure), then the body; with
// no such line the reply is a 200 with the whole input as its body. The
// body is decoded as the status query decodes it.
//
// Promises checked, each against a second reading of the reply written
// differently: the go-ahead comes exactly for an object whose "status"
// equals 0; a known id exactly for 6 or 7; every refusal says why and
// carries the outcome of its HTTP status; the poll finishes exactly on 7 or
// 0, waits longer exactly on 6, and gives up only on a reply it cannot
// read; what gives the go-ahead also finishes a poll. And the JSON rules
// the decisions stand on agree with one another.

#include <cstddef>
#include <cstdint>
#include <new>
#include <stdexcept>
#include <string>

#include "core/bounded_json.h"
#include "core/json_rules.h"
#include "fuzz/fuzz_support.h"
#include "masters/orvel20_replies.h"

namespace {

namespace rules = tavrin::json_rules;
using masters::FirstStatus;
using masters::PollStatus;
using masters::StatusQuery;
using nlohmann::json;
using tavrin::Outcome;

void check_rules_agree(const json& value, const char* where) {
  const bool numeric = value.is_number() || value.is_boolean();
  const bool equals_zero = rules::equals_number(value, 0);
  if (numeric) {
    fuzz::require(rules::is_present(value) == !equals_zero,
                  std::string(where) + ": is_present disagrees with equals_number(0) on " + value.dump());
  } else {
    fuzz::require(!equals_zero && !rules::equals_number(value, 7) && !rules::equals_number(value, 6),
                  std::string(where) + ": a " + value.type_name() + " compared equal to a number");
  }
}

// The status query as get_status hands it on.
StatusQuery query_of(long http_status, const std::string& body) {
  StatusQuery query;
  query.http_status = http_status;
  if (http_status == 0) {
    query.problem = "Failed to connect";
    return query;
  }
  if (http_status != 200) return query;
  try {
    json decoded = tavrin::parse_json_within(body);
    if (decoded.is_discarded()) {
      query.problem = "the status reply is not JSON";
    } else {
      query.reply = std::move(decoded);
    }
  } catch (const tavrin::JsonRefused& refused) {
    query.problem = std::string("the status reply was refused: ") + refused.what();
    query.refused = true;
  }
  return query;
}

// The "status" member of an object reply, read without the JSON rules:
// which of 0, 6 and 7 it is as a number or boolean, -1 for none of them.
int plain_status(const StatusQuery& query) {
  if (!query.reply || !query.reply->is_object()) return -1;
  const auto status = query.reply->find("status");
  if (status == query.reply->end()) return -1;
  double value = 0;
  if (status->is_boolean()) {
    value = status->get<bool>() ? 1 : 0;
  } else if (status->is_number()) {
    value = status->get<double>();
  } else {
    return -1;
  }
  if (value == 0) return 0;
  if (value == 6) return 6;
  if (value == 7) return 7;
  return -1;
}

void check_first_status(const StatusQuery& query, const FirstStatus& first) {
  const int status = query.http_status == 200 ? plain_status(query) : -1;
  fuzz::require((first.verdict == FirstStatus::Verdict::GoAhead) == (status == 0),
                "the go-ahead does not come exactly for \"status\" 0");
  fuzz::require((first.verdict == FirstStatus::Verdict::KnownId) == (status == 6 || status == 7),
                "a known upload id does not come exactly for \"status\" 6 or 7");
  if (first.verdict == FirstStatus::Verdict::GoAhead) return;
  fuzz::require(!first.why.empty(), "no go-ahead, and no reason why");
  const Outcome expected = query.http_status == 0     ? Outcome::MasterUnreachable
                           : query.http_status == 401 ? Outcome::PasswordRefused
                                                      : Outcome::UploadRefused;
  fuzz::require(first.outcome == expected, "no go-ahead, with the outcome of another HTTP status");
}

void check_poll_status(const StatusQuery& query, const PollStatus& poll, const FirstStatus& first) {
  const int status = plain_status(query);
  fuzz::require((poll.verdict == PollStatus::Verdict::Finished) == (status == 0 || status == 7),
                "the poll does not finish exactly on \"status\" 7 or 0");
  fuzz::require((poll.verdict == PollStatus::Verdict::Busy) == (status == 6),
                "the poll does not wait longer exactly on \"status\" 6");
  const bool unreadable =
      query.refused || (query.reply && rules::is_present(*query.reply) && !query.reply->is_object());
  fuzz::require((poll.verdict == PollStatus::Verdict::Unreadable) == unreadable,
                "the poll gives up on a reply it can read, or reads one it cannot");
  fuzz::require(poll.why.empty() != unreadable, "the poll gives up without a reason, or gives one and goes on");
  if (first.verdict == FirstStatus::Verdict::GoAhead) {
    fuzz::require(poll.verdict == PollStatus::Verdict::Finished, "a go-ahead reply that does not finish a poll");
  }
}

void check_exchange(long http_status) {
  const auto refusal = masters::refusal_of_exchange(http_status);
  fuzz::require(refusal.has_value() == (http_status != 200), "an exchange accepted without a 200, or refused with one");
  if (refusal) {
    fuzz::require(*refusal == (http_status == 401 ? Outcome::PasswordRefused : Outcome::UploadRefused),
                  "a refused exchange with the outcome of another HTTP status");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input = fuzz::text_of(data, size);
  long http_status = 200;
  std::string body = input;
  if (!input.empty() && input[0] == '#') {
    const std::size_t line_end = input.find('\n');
    const std::string digits = input.substr(1, line_end == std::string::npos ? std::string::npos : line_end - 1);
    if (digits.empty() || digits.size() > 3 || digits.find_first_not_of("0123456789") != std::string::npos) return 0;
    http_status = std::stol(digits);
    body = line_end == std::string::npos ? std::string() : input.substr(line_end + 1);
  }

  const StatusQuery query = query_of(http_status, body);
  try {
    const FirstStatus first = masters::judge_first_status(query);
    check_first_status(query, first);
    check_poll_status(query, masters::judge_poll_status(query), first);
    check_exchange(http_status);
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& e) {
    fuzz::broken(std::string("a reply decision threw: ") + e.what());
  }

  if (!query.reply) return 0;
  const json& reply = *query.reply;
  check_rules_agree(reply, "the reply");
  if (!reply.is_object()) return 0;
  check_rules_agree(rules::member_or_null(reply, "status"), "\"status\"");
  return 0;
}
