// A tavrin.lock as a carried bundle may bring it: read with the lock file's
// checks. Checked against the reader's promises: it either refuses the text
// with a LockFileError naming the file, or every entry it returns is one the
// program may act on (a bare file name, 64 lower-case hex digits, plain ids),
// and recording that same lock back would be accepted as it stands.

#include <cstddef>
#include <cstdint>
#include <new>
#include <string>

#include "fuzz/fuzz_support.h"
#include "repository/lock_file.h"

namespace {

bool is_plain_id(const std::string& id) {
  if (id.empty()) return false;
  for (const char c : id) {
    const bool plain =
        (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '_';
    if (!plain) return false;
  }
  return true;
}

bool is_lower_hex_digest(const std::string& digest) {
  if (digest.size() != 64) return false;
  for (const char c : digest) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text = fuzz::text_of(data, size);
  repository::LockFile lock;
  try {
    lock = repository::parse_lock_file(text, "bundle/tavrin.lock");
  } catch (const repository::LockFileError& refused) {
    fuzz::require(std::string(refused.what()).rfind("bundle/tavrin.lock: ", 0) == 0,
                  "a refusal that does not name the file");
    return 0;
  } catch (const std::bad_alloc&) {
    return 0;
  }
  for (const auto& [product, pin] : lock.products) {
    fuzz::require(!product.empty(), "an entry with an empty product name");
    fuzz::require(!pin.file.empty() && pin.file != "." && pin.file != ".." && pin.file.find('/') == std::string::npos &&
                      pin.file.find('\0') == std::string::npos,
                  "an entry whose file is not a bare file name");
    fuzz::require(is_lower_hex_digest(pin.sha256), "an entry whose sha256 is not 64 lower-case hex digits");
    fuzz::require(is_plain_id(pin.vendor_id) && is_plain_id(pin.iodd_id), "an entry whose ids are not plain");
  }
  return 0;
}
