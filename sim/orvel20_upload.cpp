#include "sim/orvel20_upload.h"

#include <httplib.h>
#include <openssl/evp.h>

#include <array>
#include <charconv>
#include <cstdio>
#include <set>
#include <thread>
#include <utility>

namespace sim {
namespace {

using nlohmann::ordered_json;

// Largest chunk accepted. A shorter chunk has to be the last: 25000 bytes arrive as 10240, 10240
// and 4520.
constexpr std::size_t kChunkSize = 10240;
constexpr int kHighestUploadId = 1000000;

struct DigestContextFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using DigestContext = std::unique_ptr<EVP_MD_CTX, DigestContextFree>;

DigestContext new_sha256() {
  DigestContext context(EVP_MD_CTX_new());
  EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr);
  return context;
}

// Finalizing ends the running hash, so the context takes no more data afterwards. SHA-256 gives 32
// bytes and therefore 64 hex digits.
std::string finish_sha256(EVP_MD_CTX* context) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  EVP_DigestFinal_ex(context, digest.data(), &length);
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    // Two digits plus the terminating null; %02x keeps the leading zero, so 10 becomes "0a".
    std::array<char, 3> byte{};
    std::snprintf(byte.data(), byte.size(), "%02x", digest[i]);
    hex += byte.data();
  }
  return hex;
}

std::optional<int> parse_upid(const std::string& text) {
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text has to be the number: "12x", " 12" and the empty string are refused. "-5" does
  // parse, and then matches no announced upload.
  if (error != std::errc() || end != text.data() + text.size() || text.empty() || text[0] == '+') return std::nullopt;
  return value;
}

// Answers as the scripted reply says, faults included.
void answer(const ScriptedReply& reply, httplib::Response& res) {
  // These sleeps block the calling thread, so callers let go of the state's mutex first; otherwise
  // a slow reply would hold up the other requests.
  if (reply.delay.count() > 0) std::this_thread::sleep_for(reply.delay);
  if (reply.fault == ScriptedReply::Fault::Stall) std::this_thread::sleep_for(reply.stall);
  res.status = reply.status;
  if (reply.fault != ScriptedReply::Fault::DropMidBody) {
    res.set_content(reply.body, reply.content_type.c_str());
    return;
  }
  // Promise the whole body, send half of it, then close the connection.
  auto body = std::make_shared<std::string>(reply.body.size() >= 2 ? reply.body : std::string(64, ' '));
  res.set_content_provider(body->size(), reply.content_type,
                           [body](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                             if (offset == 0) sink.write(body->data(), body->size() / 2);
                             // Returning false makes the library give up on the response: of a
                             // 10-byte body, 10 bytes are promised and 5 are written.
                             return false;
                           });
}

void answer_status(int http_status, const std::string& body, httplib::Response& res) {
  ScriptedReply reply;
  reply.status = http_status;
  reply.body = body;
  answer(reply, res);
}

}  // namespace

ScriptedReply status_reply(int value) {
  return raw_status_reply(nlohmann::json{{"status", value}}.dump());
}

// The text is not checked, so a reply that is not valid JSON can be scripted as well.
ScriptedReply raw_status_reply(std::string body) {
  ScriptedReply reply;
  reply.body = std::move(body);
  return reply;
}

// Returns a copy made under the lock, so the caller can inspect it while requests go on changing
// the original.
std::vector<Orvel20Upload> Orvel20UploadState::uploads() const {
  const std::lock_guard lock(mutex_);
  return uploads_;
}

std::vector<std::string> Orvel20UploadState::violations() const {
  const std::lock_guard lock(mutex_);
  return violations_;
}

int Orvel20UploadState::status_queries() const {
  const std::lock_guard lock(mutex_);
  return status_queries_;
}

std::vector<int> Orvel20UploadState::known_ids_asked() const {
  const std::lock_guard lock(mutex_);
  return known_ids_asked_;
}

// The handlers. Requests of several clients may arrive at once; every
// change of the state happens under its mutex.
class Orvel20UploadEndpoint {
 public:
  Orvel20UploadEndpoint(Orvel20UploadOptions options, std::shared_ptr<Orvel20UploadState> state)
      : options_(std::move(options)), state_(std::move(state)) {}

  void status_query(const httplib::Request& req, httplib::Response& res) {
    const auto upid = parse_upid(req.get_param_value("upid"));
    ScriptedReply reply;
    {
      const std::lock_guard lock(state_->mutex_);
      ++state_->status_queries_;
      if (!upid) {
        violate("status query without a valid upid: " + req.target);
        reply.status = 400;
      } else if (knows(*upid)) {
        state_->known_ids_asked_.push_back(*upid);
        reply = status_reply(options_.known_id_status);
      } else if (Orvel20Upload* upload = find(*upid); upload == nullptr) {
        reply = next_first_status_ < options_.first_status.size() ? options_.first_status[next_first_status_++]
                                                                  : status_reply(0);
      } else if (!upload->complete) {
        reply = status_reply(6);
      } else {
        const auto index = static_cast<std::size_t>(upload->polls_after_completion++);
        reply = index < options_.poll_replies.size() ? options_.poll_replies[index]
                                                     : status_reply(options_.completion_status);
      }
    }
    answer(reply, res);
  }

  void post(const httplib::Request& req, httplib::Response& res) {
    if (req.has_param("upid")) {
      chunk(req, res);
    } else {
      announcement(req, res);
    }
  }

 private:
  void announcement(const httplib::Request& req, httplib::Response& res) {
    std::unique_lock lock(state_->mutex_);
    if (req.get_header_value("Content-Type") != "application/json") {
      // Only recorded: the announcement is still read and can succeed, unlike the failures below,
      // which answer 400.
      violate("announcement Content-Type is \"" + req.get_header_value("Content-Type") + "\"");
    }
    Orvel20Upload upload;
    if (!read_announcement(req.body, upload)) {
      lock.unlock();
      return answer_status(400, R"({"error":"bad announcement"})", res);
    }
    // A scripted reply leaves the upload unregistered, so its chunks count as unannounced and the
    // same upid may be announced again.
    if (options_.announcement_reply) {
      lock.unlock();
      return answer(*options_.announcement_reply, res);
    }
    // The hash has to exist before finish(), which an announced size of 0 calls at once, since no
    // chunk will follow to complete that upload.
    hashes_[upload.upid] = new_sha256();
    if (upload.announced_size == 0) finish(upload);
    state_->uploads_.push_back(std::move(upload));
    lock.unlock();
    answer_status(200, "{}", res);
  }

  // Checks the members, their order and types; fills `upload` from them.
  bool read_announcement(const std::string& body, Orvel20Upload& upload) {
    const ordered_json parsed = ordered_json::parse(body, nullptr, false);
    if (!parsed.is_object()) {
      violate("announcement is not a JSON object");
      return false;
    }
    std::vector<std::string> keys;
    for (const auto& item : parsed.items()) keys.push_back(item.key());
    const std::vector<std::string> expected{"size", "name", "action", "upid", "aux", "port"};
    if (keys != expected) {
      violate("announcement members are not size, name, action, upid, aux, port in this order: " + body);
      return false;
    }
    const auto& size = parsed["size"];
    const auto& upid = parsed["upid"];
    const bool good = size.is_number_integer() && size.get<std::int64_t>() >= 0 && parsed["name"].is_string() &&
                      !parsed["name"].get<std::string>().empty() && parsed["action"] == "iodd" &&
                      upid.is_number_integer() && upid.get<std::int64_t>() >= 1 &&
                      upid.get<std::int64_t>() <= kHighestUploadId && parsed["aux"] == "" &&
                      parsed["port"].is_number_integer() && parsed["port"] == 0;
    if (!good) {
      violate("announcement member of the wrong type or value: " + body);
      return false;
    }
    upload.upid = upid.get<int>();
    if (find(upload.upid) != nullptr) {
      violate("upid " + std::to_string(upload.upid) + " announced twice");
      return false;
    }
    if (known_upids_.count(upload.upid) != 0) {
      violate("upid " + std::to_string(upload.upid) + " announced although the master knows it from before");
      return false;
    }
    upload.announcement = body;
    upload.announced_size = size.get<std::uint64_t>();
    upload.name = parsed["name"].get<std::string>();
    return true;
  }

  void chunk(const httplib::Request& req, httplib::Response& res) {
    std::unique_lock lock(state_->mutex_);
    const auto upid = parse_upid(req.get_param_value("upid"));
    Orvel20Upload* upload = upid ? find(*upid) : nullptr;
    const std::string id = req.get_param_value("upid");
    if (upload == nullptr) {
      violate("chunk for an upid that was not announced: " + id);
      lock.unlock();
      return answer_status(400, R"({"error":"unknown upid"})", res);
    }
    if (req.has_header("Content-Type")) {
      violate("chunk of upid " + id + " carries Content-Type \"" + req.get_header_value("Content-Type") + "\"");
    }
    const std::size_t size = req.body.size();
    // The first chunk has no predecessor, so the empty list is tested before back() is called.
    const bool after_short = !upload->chunk_sizes.empty() && upload->chunk_sizes.back() < kChunkSize;
    // With 25000 announced and 20480 received, a chunk of 4520 bytes passes and one of 4521 is
    // refused. A refused chunk changes neither the sizes nor the hash, so a correct one may
    // follow.
    if (upload->complete || size == 0 || size > kChunkSize || after_short ||
        upload->received_size + size > upload->announced_size) {
      violate("chunk " + std::to_string(upload->chunk_sizes.size() + 1) + " of upid " + id + " has " +
              std::to_string(size) + " bytes after " + std::to_string(upload->received_size) + " of " +
              std::to_string(upload->announced_size));
      lock.unlock();
      return answer_status(400, R"({"error":"bad chunk"})", res);
    }
    // Chunks are numbered from 1 by how many were accepted. A scripted reply does not store the
    // chunk, so sending it again meets the same number and the same reply.
    const auto scripted = options_.chunk_replies.find(upload->chunk_sizes.size() + 1);
    if (scripted != options_.chunk_replies.end()) {
      const ScriptedReply reply = scripted->second;
      lock.unlock();
      return answer(reply, res);
    }
    upload->chunk_sizes.push_back(size);
    upload->received_size += size;
    if (options_.keep_received_bytes) upload->received += req.body;
    // Incomplete uploads have an entry in the map, and complete ones were turned away above, so
    // the lookup finds a live context rather than inserting an empty one.
    EVP_DigestUpdate(hashes_[upload->upid].get(), req.body.data(), size);
    if (upload->received_size == upload->announced_size) finish(*upload);
    lock.unlock();
    answer_status(200, "{}", res);
  }

  // Needs the mutex held and a hash present for the upid. It must run once per upload, since it
  // drops the context after taking the digest.
  void finish(Orvel20Upload& upload) {
    upload.complete = true;
    upload.received_sha256 = finish_sha256(hashes_[upload.upid].get());
    hashes_.erase(upload.upid);
  }

  // Whether `upid` counts as known from before: the first ids asked about
  // that no upload here holds become known (knows_first_ids_asked).
  bool knows(int upid) {
    if (known_upids_.count(upid) != 0) return true;
    if (find(upid) != nullptr || ids_learned_ >= options_.knows_first_ids_asked) return false;
    ++ids_learned_;
    known_upids_.insert(upid);
    return true;
  }

  // The pointer leads into the vector, and a later announcement may move its elements, so use it
  // only while the mutex is held.
  Orvel20Upload* find(int upid) {
    for (Orvel20Upload& upload : state_->uploads_) {
      if (upload.upid == upid) return &upload;
    }
    return nullptr;
  }

  // Does not lock: callers already hold the mutex, and locking a std::mutex again on the same
  // thread is undefined.
  void violate(std::string what) { state_->violations_.push_back(std::move(what)); }

  const Orvel20UploadOptions options_;
  const std::shared_ptr<Orvel20UploadState> state_;
  std::size_t next_first_status_ = 0;    // guarded by state_->mutex_
  std::set<int> known_upids_;            // guarded by state_->mutex_
  int ids_learned_ = 0;                  // guarded by state_->mutex_
  std::map<int, DigestContext> hashes_;  // of incomplete uploads; guarded by state_->mutex_
};

std::shared_ptr<Orvel20UploadState> add_orvel20_upload_endpoint(Server& server, Orvel20UploadOptions options) {
  auto state = std::make_shared<Orvel20UploadState>();
  const std::string path = options.path;
  server.protect(path, std::make_shared<DigestGuard>(options.digest));
  auto endpoint = std::make_shared<Orvel20UploadEndpoint>(std::move(options), state);
  server.on_get(path,
                [endpoint](const httplib::Request& req, httplib::Response& res) { endpoint->status_query(req, res); });
  server.on_post(path, [endpoint](const httplib::Request& req, httplib::Response& res) { endpoint->post(req, res); });
  return state;
}

}  // namespace sim
