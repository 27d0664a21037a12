#include "sim/scripted_reply_json.h"

#include <algorithm>
#include <map>
#include <stdexcept>
#include <string>

#include "sim/generated_body.h"
#include "sim/iodd_archive.h"

namespace sim {
namespace {

using nlohmann::json;

// A ZIP bomb past this would take the simulator a while to build and the
// reader a long time to refuse; 64 GiB already makes every point.
constexpr std::uint64_t kLargestZipBomb = 64ull << 30;
// Each request answered gets its own copy of the body, so the copies are
// held to a total a demo can afford.
constexpr std::uint64_t kMostBodyBytes = 256ull << 20;

ScriptedReply::Fault fault_named(const std::string& name) {
  static const std::map<std::string, ScriptedReply::Fault> kFaults{{"none", ScriptedReply::Fault::None},
                                                                   {"drop_mid_body", ScriptedReply::Fault::DropMidBody},
                                                                   {"stall", ScriptedReply::Fault::Stall},
                                                                   {"drip", ScriptedReply::Fault::Drip},
                                                                   {"redirect", ScriptedReply::Fault::Redirect}};
  const auto it = kFaults.find(name);
  if (it == kFaults.end()) {
    throw std::runtime_error("unknown fault \"" + name + "\" (use none, drop_mid_body, stall, drip or redirect)");
  }
  return it->second;
}

// The single key picks the generator and its value is the number handed to it, as in {"filler":
// 1000}.
GeneratedBody generated_from(const json& entry) {
  if (!entry.is_object() || entry.size() != 1) {
    throw std::runtime_error("\"generated\" must hold exactly one of open_brackets, array_of_zeros, filler");
  }
  const std::string kind = entry.begin().key();
  const auto n = entry.begin().value().get<std::uint64_t>();
  if (kind == "open_brackets") return open_brackets(n);
  if (kind == "array_of_zeros") return array_of_zeros(n);
  if (kind == "filler") return filler(n);
  throw std::runtime_error("unknown generated body \"" + kind + "\" (use open_brackets, array_of_zeros or filler)");
}

ScriptedReply reply_from(const json& entry) {
  if (!entry.is_object()) throw std::runtime_error("a scripted reply must be an object");
  ScriptedReply reply;
  reply.status = entry.value("status", reply.status);
  reply.body = entry.value("body", reply.body);
  reply.content_type = entry.value("content_type", reply.content_type);
  reply.delay = std::chrono::milliseconds(entry.value("delay_ms", 0));
  reply.fault = fault_named(entry.value("fault", std::string("none")));
  reply.stall = std::chrono::milliseconds(entry.value("stall_ms", 0));
  reply.drip_rate = entry.value("drip_rate", std::size_t{0});
  reply.location = entry.value("location", reply.location);
  reply.chunked = entry.value("chunked", false);
  if (entry.contains("generated")) reply.generated = generated_from(entry.at("generated"));
  // Handled last, so it overrides any "body" and "content_type" of the entry. The limit is tested
  // before building; exactly 64 GiB still passes.
  if (entry.contains("zip_bomb")) {
    const auto expanded = entry.at("zip_bomb").get<std::uint64_t>();
    if (expanded > kLargestZipBomb) throw std::runtime_error("\"zip_bomb\" may expand to 64 GiB at most");
    reply.body = make_zip_bomb(expanded);
    reply.content_type = "application/zip";
  }
  return reply;
}

}  // namespace

std::vector<ScriptedReply> scripted_replies_from_json(const json& list) {
  if (!list.is_array()) throw std::runtime_error("scripted replies must be a list");
  std::vector<ScriptedReply> replies;
  for (const json& entry : list) {
    try {
      const ScriptedReply reply = reply_from(entry);
      const auto times = entry.value("times", std::uint64_t{1});
      // Dividing the limit avoids the overflow that multiplying by a huge "times" could cause, and
      // the max avoids dividing by zero for an empty body. With a 100 MiB body the quotient is 2,
      // so 2 copies pass and 3 are refused. A "times" of 0 adds nothing, though the entry is still
      // checked.
      if (times > kMostBodyBytes / std::max<std::uint64_t>(1, reply.body.size())) {
        throw std::runtime_error("\"times\" copies of this body would pass 256 MiB");
      }
      replies.insert(replies.end(), times, reply);
    } catch (const json::exception& wrong_type) {
      // Library errors, such as a string where a number belongs, don't say which entry was wrong,
      // so its text is added. The runtime_errors thrown above are not json exceptions and pass
      // through unchanged.
      throw std::runtime_error(std::string("scripted reply ") + entry.dump() + ": " + wrong_type.what());
    }
  }
  return replies;
}

}  // namespace sim
