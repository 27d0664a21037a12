// A tavrin.lock as a carried bundle may bring it: read with the lock file's
// checks, then written back by the writer record_pins uses and read again.
// Checked against the reader's promises: it either refuses the text with a
// LockFileError naming the file, or every entry it returns is one the
// program may act on (a file name the lock allows, no two products on one
// file, 64 lower-case hex digits, plain ids, a source it knows), and no
// member name was given twice (counted apart from the reader). The writer's
// promises: the lock written back from those pins, over the text or on its
// own, reads back as the same pins, in format 2, and writing it once more
// changes nothing.

#include <cstddef>
#include <cstdint>
#include <new>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "fuzz/fuzz_support.h"
#include "repository/lock_file.h"

namespace {

const std::string kPath = "bundle/tavrin.lock";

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

// Counts the member names the text gives, however often.
struct KeyCounter : nlohmann::json_sax<nlohmann::json> {
  std::size_t keys = 0;
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return true; }
  bool key(string_t&) override { return ++keys, true; }
  bool end_object() override { return true; }
  bool start_array(std::size_t) override { return true; }
  bool end_array() override { return true; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }
};

// The members of every object in the tree, where a name given twice counts once.
std::size_t members_of(const nlohmann::json& tree) {
  std::size_t members = 0;
  std::vector<const nlohmann::json*> pending{&tree};
  while (!pending.empty()) {
    const nlohmann::json* node = pending.back();
    pending.pop_back();
    if (node->is_object()) members += node->size();
    if (node->is_structured()) {
      for (const auto& child : *node) pending.push_back(&child);
    }
  }
  return members;
}

repository::LockFile reread(const std::string& text, const char* what) {
  try {
    return repository::parse_lock_file(text, kPath);
  } catch (const repository::LockFileError& refused) {
    fuzz::broken(std::string("the lock refused what its writer wrote ") + what + ": " + refused.what());
  }
}

void check_written_back(const std::string& text, const repository::LockFile& lock) {
  repository::LockUpdate over;
  try {
    over = repository::updated_lock_text(text, lock.products, kPath);
  } catch (const repository::LockFileError& refused) {
    fuzz::broken(std::string("the writer refused pins the reader took: ") + refused.what());
  }
  fuzz::require(over.changed.empty(), "writing the same pins back changed some");
  fuzz::require(reread(over.text, "over the file").products == lock.products,
                "the pins written over the file read back otherwise");
  fuzz::require(nlohmann::json::parse(over.text).at("format") == 2, "the lock was not written in format 2");
  fuzz::require(repository::updated_lock_text(over.text, lock.products, kPath).text == over.text,
                "writing the written lock again changed it");
  if (lock.products.empty()) return;
  const std::string alone = repository::updated_lock_text(std::nullopt, lock.products, kPath).text;
  fuzz::require(reread(alone, "on its own").products == lock.products, "the pins written alone read back otherwise");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text = fuzz::text_of(data, size);
  repository::LockFile lock;
  try {
    lock = repository::parse_lock_file(text, kPath);
  } catch (const repository::LockFileError& refused) {
    fuzz::require(std::string(refused.what()).rfind(kPath + ": ", 0) == 0, "a refusal that does not name the file");
    return 0;
  } catch (const std::bad_alloc&) {
    return 0;
  }
  std::set<std::string> files;
  for (const auto& [product, pin] : lock.products) {
    fuzz::require(!product.empty(), "an entry with an empty product name");
    fuzz::require(repository::lock_file_name_allowed(pin.file).passed(), "an entry whose file the lock forbids");
    fuzz::require(files.insert(pin.file).second, "two entries on one file");
    fuzz::require(is_lower_hex_digest(pin.sha256), "an entry whose sha256 is not 64 lower-case hex digits");
    fuzz::require(pin.source == "finder" || pin.source == "imported", "an entry from an unknown source");
    if (pin.source == "finder" || !pin.vendor_id.empty()) {
      fuzz::require(is_plain_id(pin.vendor_id), "an entry whose vendorId is not plain");
    }
    if (pin.source == "finder" || !pin.iodd_id.empty()) {
      fuzz::require(is_plain_id(pin.iodd_id), "an entry whose ioddId is not plain");
    }
  }
  KeyCounter counter;
  nlohmann::json::sax_parse(text, &counter);
  fuzz::require(counter.keys == members_of(nlohmann::json::parse(text)), "a member name given twice was taken");
  check_written_back(text, lock);
  return 0;
}
