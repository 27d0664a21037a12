// Writes the fuzz targets' seed inputs from the simulator's own documents,
// so the fuzzers start from what real peers say and mutate from there.
// Run once, when the simulator's documents change; the output is committed.
//
//   fuzz_seed_corpus DIR      (DIR is fuzz/corpus)

#include <zip.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/discovery_documents.h"
#include "sim/finder.h"
#include "sim/iodd_archive.h"
#include "sim/iodd_document.h"
#include "sim/orvel20_upload.h"
#include "sim/orvel45_upload.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Set once by main before any seeding function runs; seed() builds its paths below it, so a seed
// written earlier would land relative to the current directory.
fs::path corpus_root;
constexpr time_t kSeedTime = 1683800000;  // 2023-05-11, the IODDs' release date

// Writes one input as DIR/target/name, creating the target's folder when needed. An existing file
// of that name is replaced, but files whose seeds were since renamed or dropped stay behind.
// Binary mode keeps newlines and ZIP bytes exactly as given.
void seed(const std::string& target, const std::string& name, const std::string& bytes) {
  const fs::path dir = corpus_root / target;
  fs::create_directories(dir);
  std::ofstream out(dir / name, std::ios::binary | std::ios::trunc);
  out << bytes;
  // A failed open leaves the stream in its failed state and the insertion then does nothing, so
  // this one test reports that case too.
  if (!out) throw std::runtime_error("cannot write " + (dir / name).string());
}

// A ZIP holding these members in this order, each stored or deflated.
std::string zip_of(const std::vector<std::pair<std::string, std::string>>& members, bool deflate = true) {
  zip_error_t error;
  zip_error_init(&error);
  // Starts as an empty in-memory source that libzip writes the archive into, so no temporary file
  // is needed.
  zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
  zip_t* archive = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
  if (archive == nullptr) throw std::runtime_error("zip_open_from_source failed");
  // The archive takes over the source's reference and drops it on closing. This second reference
  // keeps the buffer alive for the read-back below, and is the one released by zip_source_free at
  // the end.
  zip_source_keep(buffer);
  for (const auto& [name, content] : members) {
    // With a last argument of 0 libzip neither copies nor frees the bytes. It reads them during
    // zip_close, so the loop must bind to the caller's strings by reference; a per-iteration copy
    // would be gone by then.
    zip_source_t* data = zip_source_buffer(archive, content.data(), content.size(), 0);
    const zip_int64_t index = zip_file_add(archive, name.c_str(), data, ZIP_FL_ENC_UTF_8);
    if (index < 0) throw std::runtime_error("zip_file_add failed");
    const auto at = static_cast<zip_uint64_t>(index);
    zip_set_file_compression(archive, at, deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 0);
    // A fixed time, so regenerating gives the same bytes.
    zip_file_set_mtime(archive, at, kSeedTime, 0);
  }
  // The members are compressed and written only here, so the buffer holds no finished archive
  // before this call succeeds.
  if (zip_close(archive) != 0) throw std::runtime_error("zip_close failed");
  zip_source_open(buffer);
  // Seeking to the end and asking for the position gives the archive's size; the source must then
  // be rewound, or the read would start at the end and return nothing.
  zip_source_seek(buffer, 0, SEEK_END);
  const zip_int64_t size = zip_source_tell(buffer);
  zip_source_seek(buffer, 0, SEEK_SET);
  std::string bytes(static_cast<std::size_t>(size), '\0');
  zip_source_read(buffer, bytes.data(), static_cast<zip_uint64_t>(size));
  zip_source_close(buffer);
  zip_source_free(buffer);
  zip_error_fini(&error);
  return bytes;
}

void discovery_seeds() {
  const sim::MasterPorts example = sim::example_ports();
  seed("discovery_documents", "orvel45-example.json", sim::orvel45_status_document(example).dump());
  seed("discovery_documents", "orvel20-example.json", sim::orvel20_info_document(example).dump());
  seed("discovery_documents", "orvel45-no-ports.json", sim::orvel45_status_document({}).dump());
  seed("discovery_documents", "orvel20-no-ports.json", sim::orvel20_info_document({}).dump());
  sim::MasterPorts odd;
  sim::SimulatedPort number_name;
  // The product name is a number where a text is usual, so the reader's handling of the wrong JSON
  // type is exercised.
  number_name.raw = nlohmann::ordered_json{{"iolp_ProductName", 5}, {"iolp_PortStatus", "Operational"}};
  odd.ports.push_back(number_name);
  seed("discovery_documents", "orvel45-number-name.json", sim::orvel45_status_document(odd).dump());
  sim::SimulatedPort pd_valid_only;
  pd_valid_only.raw = nlohmann::ordered_json{
      {"port_status", 2}, {"pd_valid", true}, {"device", {{"product_name", json::array({"A", 1})}}}};
  // Assigning the list, rather than appending, drops the port with the numeric name, so the next
  // document holds this port alone.
  odd.ports = {pd_valid_only};
  seed("discovery_documents", "orvel20-array-name.json", sim::orvel20_info_document(odd).dump());
}

void finder_seeds() {
  const json hit = {{"productName", "TV-7001"}, {"vendorId", 310}, {"ioddId", 1000}, {"version", "1.1"}};
  seed("finder_search", "one-hit.json", sim::search_reply_body({hit}));
  seed("finder_search", "no-hit.json", sim::search_reply_body({}));
  json text_ids = hit;
  text_ids["vendorId"] = "310";
  text_ids["ioddId"] = "ab12";
  // The altered hit comes first and the ordinary one second, so one reply mixes text ids with
  // numeric ones.
  seed("finder_search", "text-ids.json", sim::search_reply_body({text_ids, hit}));
  json no_vendor = hit;
  no_vendor.erase("vendorId");
  seed("finder_search", "no-vendor.json", sim::search_reply_body({no_vendor}));
}

void orvel20_replies_seeds() {
  // 0 is the go-ahead, 6 and 7 mean a known id, and 4 stands for a status that is none of these.
  // Without a "#" line the fuzzer takes each as the body of a 200.
  for (const int status : {0, 6, 7, 4}) {
    seed("orvel20_replies", "status-" + std::to_string(status) + ".json", sim::status_reply(status).body);
  }
  // A float equal to 7 still counts as 7: the fuzzer's own reading compares as double, so this is
  // a known id and finishes a poll.
  seed("orvel20_replies", "status-float.json", R"({"status":7.0,"progress":100})");
  // A boolean reads as 1, which is none of 0, 6 and 7, so it gives no go-ahead although the member
  // is there.
  seed("orvel20_replies", "status-true.json", R"({"status":true})");
  seed("orvel20_replies", "empty-object.json", "{}");
  // "#NNN" first: a reply of another HTTP status, or none ("#0").
  seed("orvel20_replies", "unauthorized", "#401\n{\"error\":\"unauthorized\"}");
  // The body alone would be a go-ahead, but the fuzzer's query leaves a body undecoded unless the
  // HTTP status is 200, so a refusal is expected.
  seed("orvel20_replies", "server-error", "#500\n{\"status\":0}");
  seed("orvel20_replies", "no-reply", "#0\n");
}

void orvel45_verdict_seeds() {
  namespace replies = sim::orvel45_replies;
  // The newline ends the device name; the target splits at the first one and returns without
  // judging when there is none.
  const std::string device = "TV-7001\n";
  seed("orvel45_verdict", "installed", device + replies::installed().body);
  seed("orvel45_verdict", "already-installed", device + replies::already_installed().body);
  seed("orvel45_verdict", "warnings", device + replies::updated_with_warnings().body);
  seed("orvel45_verdict", "refused", device + replies::refused("Invalid IODD file").body);
  seed("orvel45_verdict", "refused-without-error", device + replies::refused_without_error().body);
  seed("orvel45_verdict", "not-an-object", device + replies::not_an_object().body);
  seed("orvel45_verdict", "error-array",
       device + R"({"success":false,"error":["The IODD file has been updated successfully"]})");
}

// An archive input: what is planted on the member's path, at which level,
// and a file size limit in units of 64 bytes (fuzz/archive_extraction_fuzzer.cpp).
enum class Plant : char { Nothing, Folder, File, LinkToFolder, LinkToFile, DanglingLink, Pipe };
// Puts four header bytes before the archive: plant, level, then the limit, high byte first. A
// limit of 2 gives the bytes 0 and 2, meaning 128 bytes of file size; bits above the lowest 16 are
// dropped. The plant is written as its enumerator's value, so reordering Plant changes what
// existing seeds mean.
std::string archive_input(const std::string& archive, Plant plant = Plant::Nothing, int level = 0,
                          unsigned size_limit = 0) {
  // The brace list makes a string of exactly four characters, zero bytes included; building it
  // from a C string would stop at the first zero.
  std::string header{static_cast<char>(plant), static_cast<char>(level), static_cast<char>((size_limit >> 8) & 0xff),
                     static_cast<char>(size_limit & 0xff)};
  return header + archive;
}

void archive_seeds() {
  const std::string finder = sim::make_iodd_zip("TV-7001");
  seed("archive_extraction", "finder-archive", archive_input(finder));
  const std::string xml = sim::make_iodd_document(sim::IoddFacts{});
  // The language file goes first, so picking whichever XML comes first would pick the wrong
  // document.
  seed("archive_extraction", "language-file-first",
       archive_input(zip_of({{"dev-de.xml", sim::make_language_file(sim::IoddFacts{}, "de")}, {"dev.xml", xml}})));
  // Stored, so the XML stands uncompressed in the archive. Its member lies one folder deep, which
  // gives the planted seeds below both a folder and a file name to occupy.
  const std::string in_folder = zip_of({{"docs/readme.txt", "read me"}, {"iodd/dev.xml", xml}}, false);
  seed("archive_extraction", "stored-in-folder", archive_input(in_folder));
  seed("archive_extraction", "traversal", archive_input(zip_of({{"../../escape.xml", xml}})));
  seed("archive_extraction", "backslashes", archive_input(zip_of({{"C:\\iodd\\..\\dev.xml", xml}})));
  seed("archive_extraction", "no-xml", archive_input(zip_of({{"image.png", "PNG"}})));
  seed("archive_extraction", "link-as-folder", archive_input(in_folder, Plant::LinkToFolder, 0));
  seed("archive_extraction", "link-at-name", archive_input(in_folder, Plant::LinkToFile, 1));
  seed("archive_extraction", "dangling-link", archive_input(finder, Plant::DanglingLink, 0));
  seed("archive_extraction", "file-as-folder", archive_input(in_folder, Plant::File, 0));
  seed("archive_extraction", "existing-folder", archive_input(in_folder, Plant::Folder, 0));
  seed("archive_extraction", "existing-file", archive_input(in_folder, Plant::File, 1));
  seed("archive_extraction", "pipe-at-name", archive_input(in_folder, Plant::Pipe, 1));
  seed("archive_extraction", "size-limit", archive_input(finder, Plant::Nothing, 0, 2));
  // A member path longer than PATH_MAX (17 folders of 250 letters): walked by
  // descriptors, never by whole names.
  std::string deep;
  // Each folder adds 251 bytes with its slash, so 17 make 4267, past Linux's 4096, while each name
  // stays under the usual limit of 255 for one component.
  for (int i = 0; i < 17; ++i) deep += std::string(250, static_cast<char>('a' + i)) + "/";
  seed("archive_extraction", "longer-than-path-max", archive_input(zip_of({{deep + "dev.xml", xml}})));
}

void member_path_seeds() {
  seed("member_path", "finder-member", sim::iodd_member_name("TV-7001"));
  seed("member_path", "traversal", "../../etc/passwd.xml");
  seed("member_path", "absolute", "/tmp/x.xml");
  // The doubled backslashes are C++ escapes; the seed holds single ones, with a "." part between
  // them.
  seed("member_path", "drive-letter", "C:\\IODD\\.\\dev.xml");
  seed("member_path", "empty-parts", "a//b/./c/..//d.xml");
}

void address_seeds() {
  // Pairs of seed file name and input text: ordinary addresses and both ends of the range, then
  // near misses that differ from a plain dotted quad in one respect.
  const std::vector<std::pair<std::string, std::string>> addresses = {
      {"demo-orvel45", "127.0.0.45"}, {"demo-orvel20", "127.0.0.20"}, {"highest", "255.255.255.255"},
      {"lowest", "0.0.0.0"},          {"leading-zero", "01.2.3.4"},   {"three-numbers", "1.2.3"},
      {"over-255", "256.1.1.1"},      {"trailing-dot", "1.2.3.4."},   {"leading-space", " 1.2.3.4"}};
  for (const auto& [name, address] : addresses) seed("address_rule", name, address);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fuzz_seed_corpus DIR\n");
    return 2;
  }
  try {
    // Must precede the seeding calls, which all write below it. Their order among themselves is
    // free, as each fills target folders of its own.
    corpus_root = argv[1];
    discovery_seeds();
    finder_seeds();
    orvel20_replies_seeds();
    orvel45_verdict_seeds();
    archive_seeds();
    member_path_seeds();
    address_seeds();
  } catch (const std::exception& e) {
    // Seeds written before the failure stay on disk; a repeated run simply overwrites them.
    std::fprintf(stderr, "fuzz_seed_corpus: %s\n", e.what());
    return 1;
  }
  return 0;
}
