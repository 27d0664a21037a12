#include "sim/finder.h"

#include <httplib.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <deque>
#include <optional>
#include <stdexcept>
#include <thread>
#include <utility>
#include <variant>

#include "sim/generated_archive.h"
#include "sim/iodd_archive.h"
#include "sim/reply_faults.h"

namespace sim {
namespace {

using nlohmann::json;

// Ids may be JSON numbers or strings; dump() would put quotes around a string, so 310 and "310"
// both become the path segment 310.
std::string plain(const json& value) {
  return value.is_string() ? value.get<std::string>() : value.dump();
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Decodes a query value as the finder's web framework does: %XX escapes, and
// '+' as a space (which is why a client must send a plus sign as %2B).
std::optional<std::string> query_decoded(const std::string& raw) {
  std::string out;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '+') {
      out += ' ';
    } else if (raw[i] == '%') {
      // An escape needs two more characters: "%4" at the end is refused, while "%2B" gives 2 * 16
      // + 11 = 43, a plus sign.
      if (i + 2 >= raw.size()) return std::nullopt;
      const int high = hex_value(raw[i + 1]);
      const int low = hex_value(raw[i + 2]);
      if (high < 0 || low < 0) return std::nullopt;
      out += static_cast<char>(high * 16 + low);
      i += 2;
    } else {
      out += raw[i];
    }
  }
  return out;
}

void answer_bad_request(httplib::Response& res, const std::string& why) {
  res.status = 400;
  res.set_content(json{{"status", 400}, {"error", "Bad Request"}, {"message", why}, {"path", "/api/drivers"}}.dump(),
                  "application/json");
}

// The product name the query asks for, or why the query is refused. The
// query must be exactly what the search sends: page 0, size 8, the statuses
// APPROVED then UPLOADED, and one quoted product name.
std::variant<std::string, std::string> requested_product(const std::string& target) {
  using Result = std::variant<std::string, std::string>;
  const auto question = target.find('?');
  const std::string query = question == std::string::npos ? "" : target.substr(question + 1);
  std::vector<std::pair<std::string, std::string>> params;
  // Running while start <= size yields one last part even when it is empty. A missing query or a
  // trailing '&' thus produces a parameter with an empty key, which is refused below.
  for (std::size_t start = 0; start <= query.size();) {
    const std::size_t end = std::min(query.find('&', start), query.size());
    const std::string part = query.substr(start, end - start);
    const auto equals = part.find('=');
    params.emplace_back(part.substr(0, equals), equals == std::string::npos ? "" : part.substr(equals + 1));
    start = end + 1;
  }
  std::vector<std::string> statuses;
  std::optional<std::string> page, size, name;
  for (const auto& [key, value] : params) {
    // The !page test sends a repeated parameter to the final else, where it is refused as
    // unexpected. Names and values are compared undecoded, apart from the product name later on.
    if (key == "page" && !page) {
      page = value;
    } else if (key == "size" && !size) {
      size = value;
    } else if (key == "status") {
      statuses.push_back(value);
    } else if (key == "productName" && !name) {
      name = value;
    } else {
      return Result(std::in_place_index<1>, "unexpected query parameter '" + key + "'");
    }
  }
  // An empty optional differs from any string, so this refuses a missing page as well as a wrong
  // one.
  if (page != "0") return Result(std::in_place_index<1>, "page must be 0");
  if (size != "8") return Result(std::in_place_index<1>, "size must be 8");
  if (statuses != std::vector<std::string>{"APPROVED", "UPLOADED"}) {
    return Result(std::in_place_index<1>, "status must be APPROVED, then UPLOADED");
  }
  if (!name) return Result(std::in_place_index<1>, "productName is missing");
  const std::optional<std::string> decoded = query_decoded(*name);
  if (!decoded) return Result(std::in_place_index<1>, "productName is not percent-encoded correctly");
  // The length test keeps a lone quote from counting as both the opening and the closing one,
  // which would also make size() - 2 wrap around below.
  if (decoded->size() < 2 || decoded->front() != '"' || decoded->back() != '"') {
    return Result(std::in_place_index<1>, "productName must be quoted for an exact search");
  }
  return Result(std::in_place_index<0>, decoded->substr(1, decoded->size() - 2));
}

json hit_of(const FinderProduct& product, std::size_t position) {
  json hit{{"productId", product.product_name},
           {"productName", product.product_name},
           {"productVariantId", 4000 + position},
           {"vendorId", product.vendor_id},
           {"vendorName", product.vendor_name},
           {"ioddId", product.iodd_id},
           {"deviceId", iodd_device_id(product.product_name)},
           {"version", product.version},
           {"ioLinkRev", product.io_link_rev},
           {"ioddStatus", "APPROVED"},
           {"releaseDate", product.release_date},
           {"hasMoreVersions", false},
           {"indicationOfSource", "Vendor"}};
  for (const char* optional : {"version", "ioLinkRev", "releaseDate"}) {
    if (hit[optional].is_null()) hit.erase(optional);
  }
  return hit;
}

std::string download_path_of(const FinderProduct& product) {
  return "/api/vendors/" + plain(product.vendor_id) + "/iodds/" + plain(product.iodd_id) + "/files/zip/rated";
}

std::string xml_member_of(const FinderProduct& product) {
  return product.xml_member_name.empty() ? iodd_member_name(product.product_name) : product.xml_member_name;
}

// The archive a product's download serves: generated when it has a size,
// else given or made.
struct ServedArchive {
  std::string bytes;
  std::shared_ptr<const GeneratedArchive> generated;
};

ServedArchive archive_of(const FinderProduct& product) {
  if (product.generated_archive_size != 0) {
    return {{},
            std::make_shared<const GeneratedArchive>(product.product_name, xml_member_of(product),
                                                     product.generated_archive_size)};
  }
  if (!product.archive.empty()) return {product.archive, nullptr};
  return {make_iodd_zip(iodd_facts_for(product.product_name, plain(product.vendor_id)), xml_member_of(product)),
          nullptr};
}

void serve_archive(const FinderProduct& product, const ServedArchive& archive, httplib::Response& res) {
  res.status = 200;
  std::string file_name = iodd_member_name(product.product_name);
  file_name.replace(file_name.size() - 4, 4, ".zip");
  res.set_header("Content-Disposition", "attachment; filename=\"" + file_name + "\"");
  if (!archive.generated) {
    res.set_content(archive.bytes, "application/zip");
    return;
  }
  res.set_content_provider(
      static_cast<std::size_t>(archive.generated->size()), "application/zip",
      [generated = archive.generated](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
        std::array<char, 64 * 1024> buffer;
        const std::size_t got = generated->copy(offset, buffer.data(), std::min(length, buffer.size()));
        return got > 0 && sink.write(buffer.data(), got);
      });
}

}  // namespace

std::string search_reply_body(const std::vector<json>& hits) {
  const std::size_t count = hits.size();
  // The page count rounds up: 8 hits make 15 / 8 = 1 page, 9 hits make 16 / 8 = 2 and "last" turns
  // false.
  return json{{"content", hits},
              {"pageable", {{"pageNumber", 0}, {"pageSize", 8}, {"offset", 0}, {"paged", true}}},
              {"totalElements", count},
              {"totalPages", count == 0 ? 0 : (count + 7) / 8},
              {"last", count <= 8},
              {"first", true},
              {"number", 0},
              {"size", 8},
              {"numberOfElements", std::min<std::size_t>(count, 8)},
              {"empty", count == 0}}
      .dump();
}

// Shared by the Finder and the route handlers. The catalogue and archives are filled in the
// constructor and stay unchanged after that, so they are read without a lock; the mutex guards
// stopping and search_scripts.
struct Finder::State {
  std::vector<FinderProduct> catalogue;
  std::vector<ServedArchive> archives;  // parallel to catalogue
  mutable std::mutex mutex;
  std::condition_variable stop_signal;
  bool stopping = false;
  std::map<std::string, std::deque<ScriptedReply>> search_scripts;

  // Holds a request back; false when the finder stops meanwhile.
  bool hold(std::chrono::milliseconds duration) {
    if (duration.count() <= 0) return true;
    std::unique_lock lock(mutex);
    // wait_for returns the predicate's value: true as soon as the finder stops, false after the
    // full time. The mutex is free during the wait, so other searches carry on.
    return !stop_signal.wait_for(lock, duration, [this] { return stopping; });
  }

  // Takes the oldest reply off the product's queue, so each scripted reply is used once. Taking
  // and removing it under one lock keeps two parallel searches from getting the same one.
  std::optional<ScriptedReply> next_search_script(const std::string& name) {
    std::lock_guard lock(mutex);
    const auto it = search_scripts.find(name);
    if (it == search_scripts.end() || it->second.empty()) return std::nullopt;
    ScriptedReply reply = std::move(it->second.front());
    it->second.pop_front();
    return reply;
  }

  // Returns the first entry of that name; later versions under the same name are reached through a
  // search or their own download path.
  std::size_t index_of(const std::string& name) const {
    for (std::size_t i = 0; i < catalogue.size(); ++i) {
      if (catalogue[i].product_name == name) return i;
    }
    throw std::invalid_argument("no product \"" + name + "\" in the finder's catalogue");
  }

  void answer_search(const httplib::Request& req, httplib::Response& res) {
    const auto requested = requested_product(req.target);
    if (requested.index() == 1) return answer_bad_request(res, std::get<1>(requested));
    const std::string& name = std::get<0>(requested);
    // Scripted per product, since every search shares one path; the faults
    // mean what they mean in the Server's own scripts.
    const std::optional<ScriptedReply> script = next_search_script(name);
    if (script) {
      // A stall adds to the delay: 100 ms of delay and 2 s of stall hold the search for 2.1 s,
      // after which the catalogue answers it. Other faults wait for the delay and are then played
      // by answer_scripted().
      const auto stall = script->fault == ScriptedReply::Fault::Stall ? script->stall : std::chrono::milliseconds{0};
      if (!hold(script->delay + stall)) {
        res.status = 503;
        return drop_mid_body(res, "", "text/plain");
      }
      if (script->fault != ScriptedReply::Fault::Stall) {
        // The state outlives every connection: the finder stops its server
        // before it goes.
        return answer_scripted(res, *script, [this](std::chrono::milliseconds duration) { return hold(duration); });
      }
    }
    // Several versions under one name each give a hit, in catalogue order. An unknown name is no
    // error: it gets status 200 and an empty page.
    std::vector<json> hits;
    for (std::size_t i = 0; i < catalogue.size(); ++i) {
      if (catalogue[i].product_name == name) hits.push_back(hit_of(catalogue[i], i));
    }
    res.status = 200;
    res.set_content(search_reply_body(hits), "application/json");
  }
};

Finder::Finder(std::vector<FinderProduct> catalogue, Server::Options options)
    : state_(std::make_shared<State>()), server_(std::make_unique<Server>(std::move(options))) {
  state_->catalogue = std::move(catalogue);
  for (const FinderProduct& product : state_->catalogue) state_->archives.push_back(archive_of(product));
  auto state = state_;
  server_->on_get("/api/drivers",
                  [state](const httplib::Request& req, httplib::Response& res) { state->answer_search(req, res); });
  for (std::size_t i = 0; i < state_->catalogue.size(); ++i) {
    server_->on_get(download_path_of(state_->catalogue[i]),
                    [state, i](const httplib::Request&, httplib::Response& res) {
                      serve_archive(state->catalogue[i], state->archives[i], res);
                    });
  }
}

Finder::~Finder() {
  stop();
}

void Finder::start() {
  {
    // Without this reset, a finder started again after stop() would cut short each held search at
    // once.
    std::lock_guard lock(state_->mutex);
    state_->stopping = false;
  }
  server_->start();
}

void Finder::stop() {
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
  }
  state_->stop_signal.notify_all();
  server_->stop();
}
std::string Finder::base_url() const {
  return server_->base_url();
}
Server& Finder::server() {
  return *server_;
}

// The reference points into the catalogue and is valid while the Finder lives. An unknown name
// throws std::invalid_argument.
const FinderProduct& Finder::product(const std::string& product_name) const {
  return state_->catalogue[state_->index_of(product_name)];
}

std::string Finder::download_path(const std::string& product_name) const {
  return download_path_of(product(product_name));
}

json Finder::hit(const std::string& product_name) const {
  const std::size_t index = state_->index_of(product_name);
  return hit_of(state_->catalogue[index], index);
}

std::string Finder::archive_bytes(const std::string& product_name, std::uint64_t offset, std::size_t length) const {
  const ServedArchive& archive = state_->archives[state_->index_of(product_name)];
  if (archive.generated) return archive.generated->bytes(offset, length);
  // substr() shortens a length that runs past the end but throws for an offset beyond it, hence
  // the test. Either kind of archive gives an empty string there.
  return offset >= archive.bytes.size() ? std::string() : archive.bytes.substr(offset, length);
}

// Appends to replies still waiting, so repeated calls add up. The name is not looked up, which
// allows scripting a search for a product outside the catalogue.
void Finder::script_search(const std::string& product_name, std::vector<ScriptedReply> replies) {
  std::lock_guard lock(state_->mutex);
  auto& queue = state_->search_scripts[product_name];
  queue.insert(queue.end(), replies.begin(), replies.end());
}

void Finder::script_download(const std::string& product_name, std::vector<ScriptedReply> replies) {
  const std::size_t index = state_->index_of(product_name);
  for (ScriptedReply& reply : replies) {
    // Redirects and generated replies keep what they were given, as does a reply with another
    // status or a body of its own.
    const bool carries_archive = reply.fault != ScriptedReply::Fault::Redirect && !reply.generated;
    if (carries_archive && reply.status == 200 && reply.body.empty()) {
      const ServedArchive& archive = state_->archives[index];
      // A scripted reply carries its body as a string, so a generated archive is read into memory
      // in full here, unlike in an unscripted download.
      reply.body = archive.generated ? archive.generated->bytes(0, archive.generated->size()) : archive.bytes;
      reply.content_type = "application/zip";
    }
  }
  server_->script("GET", download_path(product_name), std::move(replies));
}

std::vector<RecordedRequest> Finder::searches() const {
  return server_->requests_to("/api/drivers");
}

std::vector<RecordedRequest> Finder::downloads(const std::string& product_name) const {
  return server_->requests_to(download_path(product_name));
}

}  // namespace sim
