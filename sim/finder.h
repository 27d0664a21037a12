#pragma once

// A simulated IODD finder service over HTTPS, on a sim::Server:
//   GET /api/drivers?page=0&size=8&status=APPROVED&status=UPLOADED&productName=%22{name}%22
//   GET /api/vendors/{vendorId}/iodds/{ioddId}/files/zip/rated
// The search checks its query strictly (a missing or different parameter is
// answered 400) and answers from a catalogue of products; searches and
// downloads can be scripted per product.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/server.h"

namespace sim {

// One IODD the finder knows. Several may share a product name (versions of
// one product's IODD): a search then answers with all of them, in catalogue
// order, and each is downloaded by its own ids.
struct FinderProduct {
  std::string product_name;
  nlohmann::json vendor_id = 310;  // number or text, as the hits carry it
  nlohmann::json iodd_id = 1000;
  std::string vendor_name = "ORVEL Automation";
  // What the hit tells of the IODD's version; a null member is left out.
  nlohmann::json version = "1.1";
  nlohmann::json io_link_rev = nullptr;
  nlohmann::json release_date = "2023-05-11";
  // The archive's XML member; iodd_member_name(product_name) when empty.
  std::string xml_member_name;
  // The archive the download serves; make_iodd_zip(product_name,
  // xml_member_name) when empty.
  std::string archive;
  // When not zero, the download serves an archive of exactly this many
  // bytes instead of `archive` (see GeneratedArchive): a large archive costs
  // the simulator no memory.
  std::uint64_t generated_archive_size = 0;
};

// The reply body of a search: a page holding these hits.
std::string search_reply_body(const std::vector<nlohmann::json>& hits);

class Finder {
 public:
  // Options as for the Server; set cert_file and key_file for HTTPS.
  Finder(std::vector<FinderProduct> catalogue, Server::Options options);
  ~Finder();
  Finder(const Finder&) = delete;
  Finder& operator=(const Finder&) = delete;

  void start();
  void stop();
  std::string base_url() const;
  Server& server();

  // Answers to the next searches for this exact product name, one each;
  // then the catalogue answers again. The faults work as in Server::script
  // (a Stall is answered from the catalogue), except that a search dropped
  // mid-body is recorded with its scripted status rather than 0.
  void script_search(const std::string& product_name, std::vector<ScriptedReply> replies);
  // Answers to the next downloads of this catalogue product. A reply with
  // status 200 and an empty body (nor a generated one) carries the
  // product's archive, so a Drip of the real archive needs no body.
  void script_download(const std::string& product_name, std::vector<ScriptedReply> replies);

  // The download path of a catalogue product (the first of that name).
  std::string download_path(const std::string& product_name) const;
  const FinderProduct& product(const std::string& product_name) const;
  // The hit a search answers for that product, for scripting searches.
  nlohmann::json hit(const std::string& product_name) const;
  // Bytes of the archive its download serves.
  std::string archive_bytes(const std::string& product_name, std::uint64_t offset, std::size_t length) const;

  std::vector<RecordedRequest> searches() const;
  std::vector<RecordedRequest> downloads(const std::string& product_name) const;

 private:
  struct State;
  std::shared_ptr<State> state_;
  std::unique_ptr<Server> server_;
};

}  // namespace sim
