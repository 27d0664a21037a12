// A master's device listing, decoded as discovery decodes it and read by both
// families' port filters, and each name it lists followed on as the product
// follows it: into the archive's file name, the finder's search address and
// a tavrin.lock entry. A document may be refused (an exception the run ends
// on), never crash, and never pass for a transport failure: the window
// reports those as an unreachable master. Of each name: the file name is
// one bare name in the archive directory (no '/', "iodd_file_" ... ".zip",
// no NUL but the name's own, which a fetch refuses before any request), the
// search address asks for exactly that name and nothing else,
// and a lock pinning it reads back with that name as its key.

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/bounded_json.h"
#include "fuzz/fuzz_support.h"
#include "masters/device_documents.h"
#include "net/transport_error.h"
#include "repository/finder_search.h"
#include "repository/iodd_finder.h"
#include "repository/lock_file.h"

namespace {

using NameFilter = std::vector<std::string> (*)(const nlohmann::json&);

const std::string kBase = "https://finder.test";

bool ends_with(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void check_archive_name(const std::string& name) {
  const std::string file = repository::archive_file_name(name);
  fuzz::require(file.rfind("iodd_file_", 0) == 0 && ends_with(file, ".zip"), "an archive name of another shape");
  fuzz::require(file.find('/') == std::string::npos, "an archive name with a '/'");
  // A NUL passes the sanitiser; a fetch refuses such a product name before
  // any request, so the only NUL allowed is the product name's own.
  fuzz::require((file.find('\0') == std::string::npos) == (name.find('\0') == std::string::npos),
                "an archive name with a NUL the product name does not hold");
  fuzz::require(repository::sanitize_filename(file) == file, "sanitising an archive name changes it again");
}

// The search address: the fixed query, then the quoted name, each byte
// either unreserved (or '/') or %XX, so no '&', '#', '=' or blank of the
// name can end the parameter or add another.
void check_search_url(const std::string& name) {
  const std::string url = repository::search_url(kBase, name);
  const std::string head = kBase + "/api/drivers?page=0&size=8&status=APPROVED&status=UPLOADED&productName=%22";
  fuzz::require(url.rfind(head, 0) == 0 && ends_with(url, "%22") && url.size() >= head.size() + 3,
                "a search address of another shape");
  const std::string quoted = url.substr(head.size(), url.size() - head.size() - 3);
  std::string decoded;
  for (std::size_t i = 0; i < quoted.size(); ++i) {
    const char c = quoted[i];
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
                            c == '.' || c == '-' || c == '~' || c == '/';
    if (unreserved) {
      decoded += c;
      continue;
    }
    fuzz::require(c == '%' && i + 2 < quoted.size() && hex_value(quoted[i + 1]) >= 0 && hex_value(quoted[i + 2]) >= 0,
                  "a search address whose name escapes its parameter");
    decoded += static_cast<char>(hex_value(quoted[i + 1]) * 16 + hex_value(quoted[i + 2]));
    i += 2;
  }
  fuzz::require(decoded == name, "the search address asks for another name");
}

void check_lock_key(const std::string& name) {
  repository::PinnedIodd pin;
  pin.file = repository::archive_file_name(name);
  pin.sha256 = std::string(64, 'a');
  pin.size = 1;
  pin.vendor_id = "310";
  pin.iodd_id = "1000";
  pin.fetched = "2026-12-16T11:02:03Z";
  pin.product_name = name;
  const tavrin::Check allowed = repository::lock_file_name_allowed(pin.file);
  try {
    const std::string text = repository::updated_lock_text(std::nullopt, {{name, pin}}, "tavrin.lock").text;
    fuzz::require(allowed.passed(), "a pin whose file the lock refuses was written");
    const repository::LockFile lock = repository::parse_lock_file(text, "tavrin.lock");
    fuzz::require(lock.products.size() == 1 && lock.find(name) != nullptr && *lock.find(name) == pin,
                  "a lock pinning the name does not read back with it");
  } catch (const repository::LockFileError&) {
    // Only a file name the lock refuses: an archive name is never a path,
    // hidden or the lock itself, so only for a NUL or another control
    // character of the name.
    const bool nul = name.find('\0') != std::string::npos;
    fuzz::require(
        !allowed.passed() && allowed.reason() == (nul ? "is not a bare file name" : "holds a control character"),
        "the lock refused a name it should take");
  }
}

void read_names(NameFilter filter, const nlohmann::json& document, const char* family) {
  std::vector<std::string> names;
  try {
    names = filter(document);
  } catch (const net::TransportError&) {
    fuzz::broken(std::string(family) + " reported an unreadable document as a transport failure");
  } catch (const std::exception&) {
    return;  // a document the run cannot read: refused, as documented
  }
  for (const std::string& name : names) {
    // Only present names are listed, and a present value never prints as
    // nothing: an empty entry would be a device without a name to search.
    fuzz::require(!name.empty(), std::string(family) + " listed an empty product name");
    // A number is listed as its digits, as the document writes it.
    const bool numeral = name.find_first_not_of("-0123456789") == std::string::npos;
    fuzz::require(!numeral || document.dump().find(name) != std::string::npos,
                  std::string(family) + " listed a number the document does not hold");
    check_archive_name(name);
    check_search_url(name);
    check_lock_key(name);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  nlohmann::json document;
  try {
    document = tavrin::parse_json_within(fuzz::text_of(data, size));
  } catch (const tavrin::JsonRefused&) {
    return 0;
  }
  if (document.is_discarded()) return 0;
  read_names(masters::orvel45_valid_names, document, "orvel45_valid_names");
  read_names(masters::orvel20_valid_names, document, "orvel20_valid_names");
  return 0;
}
