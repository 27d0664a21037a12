#pragma once

// What the ORVEL20 master's replies mean to the upload transaction. Pure
// decisions, with no request and no wait of their own: the live transaction
// calls them on each reply, and a fuzz target drives them directly.

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/outcome.h"

namespace masters {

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

// The first status query of an upload id, before the announcement.
struct FirstStatus {
  enum class Verdict {
    GoAhead,  // "status" equal to 0: announce the file
    KnownId,  // "status" 6 or 7: the master already knows this upload id
    Refused,  // no go-ahead; `outcome` and `why` say what happened
  };
  Verdict verdict = Verdict::Refused;
  tavrin::Outcome outcome = tavrin::Outcome::UploadRefused;  // for Refused
  std::string why;                                           // for Refused, and KnownId ("the master reports status 7")
};
FirstStatus judge_first_status(const StatusQuery& query);

// The reply to the announcement or to one chunk: accepted only with HTTP
// status 200, the body not examined. A refusal is PasswordRefused for 401
// and UploadRefused for any other status.
std::optional<tavrin::Outcome> refusal_of_exchange(long http_status);

// A status query after the last chunk.
struct PollStatus {
  enum class Verdict {
    Finished,     // "status" 7 or 0
    Busy,         // "status" 6: not finished, wait a little longer before the next query
    KeepPolling,  // no reply, or one that says nothing the poll knows
    Unreadable,   // a reply that counts as present but is no object, or one refused: `why`
  };
  Verdict verdict = Verdict::KeepPolling;
  std::string why;  // for Unreadable
};
PollStatus judge_poll_status(const StatusQuery& query);

}  // namespace masters
