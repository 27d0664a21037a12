/*
 * Brings up two simulated masters and an HTTPS finder from one JSON document. The constructor
 * works in a fixed order, masters first, because the product names on their ports become the
 * finder's catalogue when the configuration lists no products. Both masters go through
 * start_master, which takes a callback that registers endpoints and scripted replies before the
 * server listens. The LivePorts objects handed to the endpoints are also kept by the Simulator for
 * its accessors. The destructor stops the peers in reverse order, and describe() reports the
 * addresses they ended up on.
 */
#include "sim/simulator.h"

#include <functional>
#include <set>
#include <sstream>
#include <stdexcept>

#include "sim/iodd_archive.h"
#include "sim/iodd_faults.h"
#include "sim/scripted_reply_json.h"
#include "sim/test_ca.h"

namespace sim {
namespace {

using nlohmann::json;

// A missing section yields an empty object, so that peer starts with its defaults, while an
// explicit null comes back as null and the constructor leaves the peer out. The result refers into
// `config` or to the static object, so it must not outlive `config`.
const json& section(const json& config, const char* name) {
  static const json empty = json::object();
  const auto it = config.find(name);
  return it == config.end() ? empty : *it;
}

DigestGuard::Algorithm algorithm_from(const std::string& text) {
  if (text == "MD5") return DigestGuard::Algorithm::Md5;
  if (text == "SHA-256") return DigestGuard::Algorithm::Sha256;
  throw std::runtime_error("unknown Digest algorithm \"" + text + "\" (use MD5 or SHA-256)");
}

DigestGuard::NoncePolicy policy_from(const std::string& text) {
  if (text == "reusable") return DigestGuard::NoncePolicy::Reusable;
  if (text == "single-use") return DigestGuard::NoncePolicy::SingleUse;
  if (text == "stale") return DigestGuard::NoncePolicy::Stale;
  throw std::runtime_error("unknown nonce policy \"" + text + "\" (use reusable, single-use or stale)");
}

MasterPorts ports_from(const json& master) {
  return master.contains("ports") ? master_ports_from_json(master) : example_ports();
}

// A master listens on port 80 of its address. With "octet" instead of an
// address it takes a free 127.<octet>.x.y, so tests can run side by side.
std::unique_ptr<Server> start_master(const json& master, const std::string& default_address, const std::string& log,
                                     const std::string& what, const std::function<void(Server&)>& configure) {
  Server::Options options;
  options.port = 80;  // master URLs carry no port
  options.request_log_file = log;
  options.per_request_delay = std::chrono::milliseconds(master.value("per_request_delay_ms", 0));
  // With "octet" the address is picked at start, so a configured "address" is ignored, and a
  // failure here is passed on without the "could not start" text added below.
  if (master.contains("octet")) return start_on_free_loopback(master.at("octet").get<int>(), configure, options);
  options.host = master.value("address", default_address);
  auto server = std::make_unique<Server>(options);
  // Endpoints and scripts go in before start(), so the first request already finds them.
  configure(*server);
  try {
    server->start();
  } catch (const std::exception& e) {
    throw std::runtime_error(what + " could not start on " + options.host + ":80: " + e.what() +
                             " (port 80 needs root, or run inside 'unshare -rn')");
  }
  return server;
}

// The archive a product's "fault" names, built from the facts its hits give.
std::string faulty_archive(const FinderProduct& product, const std::string& fault_name) {
  const auto fault = iodd_fault_named(fault_name);
  if (!fault) {
    // Lists the accepted names in the error, joined by ", " with no leading separator: the first
    // name is added while `known` is still empty.
    std::string known;
    for (const IoddFault each : all_iodd_faults())
      known += std::string(known.empty() ? "" : ", ") + iodd_fault_name(each);
    throw std::runtime_error("unknown IODD fault \"" + fault_name + "\" of " + product.product_name + " (use " + known +
                             ")");
  }
  // The vendor id may be a JSON string or a number. A string is taken without its quotes, as
  // dump() would keep them; the number 310 becomes "310".
  const std::string vendor_id =
      product.vendor_id.is_string() ? product.vendor_id.get<std::string>() : product.vendor_id.dump();
  const std::string member =
      product.xml_member_name.empty() ? iodd_member_name(product.product_name) : product.xml_member_name;
  return make_faulty_iodd_zip(iodd_facts_for(product.product_name, vendor_id), member, *fault);
}

}  // namespace

Simulator::Simulator(const json& config) {
  const std::string log = config.value("request_log", "");
  // A set, so a product found on several ports or on both masters gets one catalogue entry, and
  // the entries come out in sorted order.
  std::set<std::string> product_names;

  const json& o45 = section(config, "orvel45");
  if (!o45.is_null()) {
    orvel45_ports_ = std::make_shared<LivePorts>(ports_from(o45));
    const std::string password = o45.value("password", "");
    // Parsed before the server exists, so a malformed reply list throws before anything listens
    // for this master.
    const auto replies = scripted_replies_from_json(o45.value("replies", json::array()));
    orvel45_ = start_master(o45, "127.0.0.45", log, "The ORVEL4/5 master", [&](Server& server) {
      // An empty password means no guard is created for the device listing.
      add_orvel45_status_endpoint(server, orvel45_ports_, password.empty() ? nullptr : make_discovery_guard(password));
      orvel45_uploads_ = add_orvel45_upload_endpoint(server);
      // `replies` is const, so script() gets a copy and the callback would still have the full
      // list if it were called again.
      server.script("GET", kOrvel45StatusPath, replies);
    });
    for (const auto& p : orvel45_ports_->snapshot().ports) product_names.insert(p.product_name);
  }

  const json& o20 = section(config, "orvel20");
  if (!o20.is_null()) {
    orvel20_ports_ = std::make_shared<LivePorts>(ports_from(o20));
    const std::string admin_password = o20.value("admin_password", "");
    // One setting drives both Digest guards of this master: the device listing and the upload. The
    // listing guard depends on a non-empty admin password, whereas the upload falls back to a
    // default password.
    const auto algorithm = algorithm_from(o20.value("algorithm", "MD5"));
    Orvel20UploadOptions upload;
    upload.digest.user = "admin";
    upload.digest.password = o20.value("upload_password", "marbles");
    upload.digest.algorithm = algorithm;
    upload.digest.nonce_policy = policy_from(o20.value("nonce_policy", "reusable"));
    const auto replies = scripted_replies_from_json(o20.value("replies", json::array()));
    orvel20_ = start_master(o20, "127.0.0.20", log, "The ORVEL20 master", [&](Server& server) {
      add_orvel20_info_endpoint(server, orvel20_ports_,
                                admin_password.empty() ? nullptr : make_discovery_guard(admin_password, algorithm));
      orvel20_uploads_ = add_orvel20_upload_endpoint(server, upload);
      server.script("GET", kOrvel20InfoPath, replies);
    });
    for (const auto& p : orvel20_ports_->snapshot().ports) product_names.insert(p.product_name);
  }

  // Must follow both masters, since product_names is complete only now.
  const json& finder = section(config, "finder");
  if (!finder.is_null()) {
    // The certificates have to be on disk before the finder's Options can name them. ca_file_ is
    // kept because describe() prints it for the client.
    const auto certs = generate_test_certificates(config.value("cert_dir", "sim-certs"));
    ca_file_ = certs.ca_cert_file;
    std::vector<FinderProduct> catalogue;
    // Per product name: the scripted searches, then the scripted downloads.
    std::vector<std::pair<std::string, std::pair<std::vector<ScriptedReply>, std::vector<ScriptedReply>>>> scripts;
    // A "products" list replaces the names gathered from the masters altogether; an empty list
    // therefore gives an empty catalogue.
    if (finder.contains("products")) {
      for (const auto& p : finder.at("products")) {
        FinderProduct product;
        product.product_name = p.at("product_name").get<std::string>();
        if (p.contains("vendor_id")) product.vendor_id = p.at("vendor_id");
        if (p.contains("iodd_id")) product.iodd_id = p.at("iodd_id");
        // Archives of different products may hold members of one name.
        if (p.contains("xml_member")) product.xml_member_name = p.at("xml_member").get<std::string>();
        // Comes after vendor_id and xml_member_name are filled in, because faulty_archive reads
        // both from `product`.
        if (p.contains("fault")) product.archive = faulty_archive(product, p.at("fault").get<std::string>());
        // The Finder does not exist yet, so the scripts wait here under the product name. The name
        // is copied before `product` is moved into the catalogue below.
        scripts.push_back({product.product_name,
                           {scripted_replies_from_json(p.value("search_replies", json::array())),
                            scripted_replies_from_json(p.value("download_replies", json::array()))}});
        catalogue.push_back(std::move(product));
      }
    } else {
      int iodd_id = 1000;
      for (const auto& name : product_names) {
        // Ports without a product name are skipped before an id is used up: the names "", "A" and
        // "B" give A 1000 and B 1001.
        if (name.empty()) continue;
        FinderProduct product;
        product.product_name = name;
        product.iodd_id = iodd_id++;
        catalogue.push_back(std::move(product));
      }
    }
    Server::Options options;
    options.host = finder.value("address", "127.0.0.1");
    options.port = finder.value("port", 8443);
    options.cert_file = certs.server_cert_file;
    options.key_file = certs.server_key_file;
    options.request_log_file = log;
    options.per_request_delay = std::chrono::milliseconds(finder.value("per_request_delay_ms", 0));
    finder_ = std::make_unique<Finder>(std::move(catalogue), options);
    for (auto& [name, replies] : scripts) {
      finder_->script_search(name, std::move(replies.first));
      finder_->script_download(name, std::move(replies.second));
    }
    // If this throws, ~Simulator does not run, as the constructor never finished; masters already
    // started are released by their unique_ptr members.
    try {
      finder_->start();
    } catch (const std::exception& e) {
      throw std::runtime_error("The IODD finder could not start: " + std::string(e.what()));
    }
  }
}

// Stopping here, before any member is destroyed, matters because the port and upload states are
// declared after the servers and so are released first. A peer that was left out is a null
// pointer.
Simulator::~Simulator() {
  if (finder_) finder_->stop();
  if (orvel20_) orvel20_->stop();
  if (orvel45_) orvel45_->stop();
}

// Asks the running servers for their addresses instead of the configuration, since an "octet"
// master learns its address only at start. Peers that were left out print nothing.
std::string Simulator::describe() const {
  std::ostringstream out;
  if (orvel45_) out << "ORVEL4/5 master: " << orvel45_->host() << "  (choose \"ORVEL4/5\", type this address)\n";
  if (orvel20_) out << "ORVEL20 master:  " << orvel20_->host() << "  (choose \"ORVEL20\", type this address)\n";
  if (finder_) {
    out << "IODD finder:     " << finder_->base_url() << "\n"
        << "Start Tavrin with:\n"
        << "  TAVRIN_IODD_FINDER_BASE_URL=" << finder_->base_url() << " CURL_CA_BUNDLE=" << ca_file_ << " tavrin\n";
  }
  return out.str();
}

}  // namespace sim
