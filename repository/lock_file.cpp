#include "repository/lock_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <memory>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/atomic_file.h"
#include "core/json_rules.h"
#include "core/opened_file.h"
#include "core/stop.h"
#include "core/utf8_text.h"
#include "repository/lock_document.h"

namespace repository {
namespace {

using nlohmann::json;

// The temporary file a new lock is written to before it replaces the old.
constexpr tavrin::TempName kTempName{".tavrin.lock-", ".tmp"};

constexpr const char* kFile = "file";
constexpr const char* kSha256 = "sha256";
constexpr const char* kSize = "size";
constexpr const char* kVendorId = "vendorId";
constexpr const char* kIoddId = "ioddId";
constexpr const char* kFetched = "fetched";
constexpr const char* kProductName = "productName";
constexpr const char* kSource = "source";
constexpr const char* kIodd = "iodd";
constexpr const char* kFormat = "format";
constexpr const char* kProducts = "products";
// Format 2 added "source" and "iodd"; a format-1 file reads as one whose
// pins all came from the finder, and is written back as format 2.
constexpr std::uint64_t kFormatVersion = 2;

constexpr const char* kFromFinder = "finder";
constexpr const char* kImported = "imported";

constexpr const char* kStamp = "stamp";
constexpr const char* kVariants = "variants";
constexpr const char* kProductId = "productId";
constexpr const char* kVariantName = "name";
constexpr const char* kNames = "names";

[[noreturn]] void refuse(const std::string& path, const std::string& what) {
  throw LockFileError(path + ": " + what);
}

std::string error_text(int error) {
  return std::generic_category().message(error);
}

std::string lock_path(const std::string& directory) {
  if (directory.empty() || directory == ".") return kLockFileName;
  return directory + (directory.back() == '/' ? "" : "/") + kLockFileName;
}

std::string shown(const json& value) {
  return lock_message_value(value);
}

std::string shown_text(const std::string& text) {
  return shown(json(text));
}

// "a \"file\"", "an \"ioddId\"".
std::string member(const char* key) {
  const bool vowel = std::string_view("aeiouAEIOU").find(key[0]) != std::string_view::npos;
  return std::string(vowel ? "an \"" : "a \"") + key + "\"";
}

bool is_utf8(const std::string& text) {
  return tavrin::to_valid_utf8(text) == text;
}

// The ids end up in the finder's download address when an archive is fetched
// again by its pin: nothing from the file may change that address's path or
// query, exactly as for a finder hit.
bool is_plain_id(const std::string& id) {
  return !id.empty() && std::all_of(id.begin(), id.end(), [](unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '_';
  });
}

// The digest in lower case, or nullopt when it is not 64 hex digits.
std::optional<std::string> normalised_sha256(const std::string& digest) {
  if (digest.size() != 64) return std::nullopt;
  std::string lower;
  for (const char c : digest) {
    if (c >= '0' && c <= '9') {
      lower += c;
    } else if ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')) {
      lower += static_cast<char>(c | 0x20);
    } else {
      return std::nullopt;
    }
  }
  return lower;
}

// Reads one entry; on a malformed entry returns nullopt and says in `problem`
// what is wrong, as the end of a sentence about the entry ("has no
// \"sha256\"").
class EntryReader {
 public:
  explicit EntryReader(const json& entry) : entry_(entry) {}

  std::optional<PinnedIodd> read() {
    if (!entry_.is_object()) return fail("is " + tavrin::json_rules::kind_of(entry_) + ", not an object");
    PinnedIodd pin;
    if (entry_.contains(kSource)) {
      if (!text(kSource, pin.source)) return std::nullopt;
      if (pin.source != kFromFinder && pin.source != kImported) {
        return fail("has a \"source\" that is neither \"finder\" nor \"imported\": " + shown_text(pin.source));
      }
    }
    // An imported archive was never downloaded: it has no finder ids.
    const bool imported = pin.source == kImported;
    for (const char* key : {kFile, kSha256, kSize, kVendorId, kIoddId, kFetched}) {
      if (imported && (std::string_view(key) == kVendorId || std::string_view(key) == kIoddId)) continue;
      if (!entry_.contains(key)) return fail(std::string("has no \"") + key + "\"");
    }
    const json& file = entry_.at(kFile);
    if (!file.is_string()) return fail("has a \"file\" that is not a bare file name: " + shown(file));
    if (const tavrin::Check allowed = lock_file_name_allowed(file.get<std::string>()); !allowed) {
      return fail("has a \"file\" that " + allowed.reason() + ": " + shown(file));
    }
    pin.file = file.get<std::string>();

    const json& digest = entry_.at(kSha256);
    const std::optional<std::string> sha256 =
        digest.is_string() ? normalised_sha256(digest.get<std::string>()) : std::nullopt;
    if (!sha256) return fail("has a \"sha256\" that is not 64 hex digits: " + shown(digest));
    pin.sha256 = *sha256;

    const json& size = entry_.at(kSize);
    if (size.is_number_unsigned()) {
      pin.size = size.get<std::uint64_t>();
    } else if (size.is_number_integer() && size.get<std::int64_t>() >= 0) {
      pin.size = static_cast<std::uint64_t>(size.get<std::int64_t>());
    } else {
      return fail("has a \"size\" that is not a whole number of bytes: " + shown(size));
    }

    for (const auto& [key, out] : {std::pair{kVendorId, &pin.vendor_id}, std::pair{kIoddId, &pin.iodd_id}}) {
      if ((!imported || entry_.contains(key)) && !id(key, *out)) return std::nullopt;
    }
    if (!text(kFetched, pin.fetched)) return std::nullopt;
    if (entry_.contains(kProductName) && !text(kProductName, pin.product_name)) return std::nullopt;
    for (const char* key : kVersionMembers) {
      if (!entry_.contains(key)) continue;
      std::string value;
      if (!text(key, value)) return std::nullopt;
      pin.version.emplace_back(key, std::move(value));
    }
    if (entry_.contains(kIodd)) {
      pin.iodd = identity(entry_.at(kIodd));
      if (!pin.iodd) return std::nullopt;
    }
    return pin;
  }

  const std::string& problem() const { return problem_; }

 private:
  std::nullopt_t fail(std::string problem) {
    problem_ = std::move(problem);
    return std::nullopt;
  }

  bool text(const char* key, std::string& out) { return text_in(entry_, key, "has " + member(key), out); }

  // The value of `key` in `object`; `what` begins the problem's sentence
  // ("has a \"fetched\"").
  bool text_in(const json& object, const char* key, const std::string& what, std::string& out) {
    const json& value = object.at(key);
    if (!value.is_string()) {
      problem_ = what + " that is not text: " + shown(value);
      return false;
    }
    // Parsed JSON is always valid UTF-8; a pin handed to record_pins() need not be.
    if (!is_utf8(value.get<std::string>())) {
      problem_ = what + " that is not valid UTF-8";
      return false;
    }
    out = value.get<std::string>();
    return true;
  }

  // The "iodd" object: every member optional but "stamp", texts only.
  std::optional<tavrin::IoddIdentity> identity(const json& object) {
    if (!object.is_object()) {
      return fail("has an \"iodd\" that is " + tavrin::json_rules::kind_of(object) + ", not an object");
    }
    tavrin::IoddIdentity identity;
    const auto in_iodd = [](const char* key) { return "has an \"iodd\" with " + member(key); };
    for (const auto& [key, field] : tavrin::kIoddIdentityTexts) {
      if (object.contains(key) && !text_in(object, key, in_iodd(key), identity.*field)) return std::nullopt;
    }
    if (!object.contains(kStamp)) return fail("has an \"iodd\" without a \"stamp\"");
    std::string stamp;
    if (!text_in(object, kStamp, in_iodd(kStamp), stamp)) return std::nullopt;
    const std::optional<tavrin::StampState> state = tavrin::stamp_from_text(stamp);
    if (!state) {
      return fail("has an \"iodd\" whose \"stamp\" is not \"verified\", \"not matching\" or \"absent\": " +
                  shown_text(stamp));
    }
    identity.stamp = *state;
    if (!object.contains(kVariants)) return identity;
    const json& variants = object.at(kVariants);
    if (!variants.is_array()) return fail("has an \"iodd\" whose \"variants\" is not a list: " + shown(variants));
    for (const json& variant : variants) {
      if (!variant.is_object()) {
        return fail("has an \"iodd\" with a variant that is " + tavrin::json_rules::kind_of(variant) +
                    ", not an object");
      }
      tavrin::IoddVariant read;
      for (const auto& [key, out] : {std::pair{kProductId, &read.product_id}, std::pair{kVariantName, &read.name}}) {
        if (variant.contains(key) &&
            !text_in(variant, key, "has an \"iodd\" with a variant with " + member(key), *out)) {
          return std::nullopt;
        }
      }
      identity.variants.push_back(std::move(read));
    }
    return identity;
  }

  bool id(const char* key, std::string& out) {
    if (!text(key, out)) return false;
    if (is_plain_id(out)) return true;
    problem_ = "has " + member(key) + " that is not a plain id (letters, digits, '-' and '_'): " + shown_text(out);
    return false;
  }

  const json& entry_;
  std::string problem_;
};

struct ParsedLock {
  json document;
  LockFile lock;
};

ParsedLock parse_lock(const std::string& text, const std::string& path) {
  ParsedLock parsed;
  LockDocument decoded = decode_lock_document(text);
  if (!decoded.refusal.empty()) refuse(path, decoded.refusal);
  parsed.document = std::move(decoded.tree);
  const json& document = parsed.document;
  if (!document.is_object())
    refuse(path, "the top level is " + tavrin::json_rules::kind_of(document) + ", not an object");

  if (document.contains(kFormat)) {
    const json& format = document.at(kFormat);
    if (!format.is_number_unsigned() || format.get<std::uint64_t>() == 0) {
      refuse(path, "has a \"format\" that is not a format number: " + shown(format));
    }
    // A later format may mean something else by the same members: reading it
    // as this one could install the wrong archive.
    if (format.get<std::uint64_t>() > kFormatVersion) {
      refuse(path, "is written in format " + std::to_string(format.get<std::uint64_t>()) +
                       ", which this version of Tavrin cannot read (it reads format " + std::to_string(kFormatVersion) +
                       ")");
    }
  }
  if (!document.contains(kProducts)) refuse(path, "has no \"products\" member");
  const json& products = document.at(kProducts);
  if (!products.is_object())
    refuse(path, "its \"products\" is " + tavrin::json_rules::kind_of(products) + ", not an object");

  std::map<std::string, std::string> product_of_file;
  for (const auto& [product, entry] : products.items()) {
    if (product.empty()) refuse(path, "an entry has an empty product name");
    EntryReader reader(entry);
    std::optional<PinnedIodd> pin = reader.read();
    if (!pin) refuse(path, "the entry for " + shown_text(product) + " " + reader.problem());
    // One archive for two products would install one product's IODD on the
    // other's devices, whichever pin was checked.
    if (const auto [other, fresh] = product_of_file.emplace(pin->file, product); !fresh) {
      refuse(path, "the entries for " + shown_text(other->second) + " and " + shown_text(product) +
                       " name the same file " + shown_text(pin->file));
    }
    parsed.lock.products.emplace(product, std::move(*pin));
  }
  parsed.lock.found = true;
  return parsed;
}

// The lock's directory, open (and locked while the lock is written).
using Descriptor = tavrin::UniqueFd;

[[noreturn]] void refuse_too_large(const std::string& path) {
  refuse(path, "is larger than " + std::to_string(tavrin::limits::kMaxLockFileBytes / (1024 * 1024)) +
                   " MiB, too large for a lock file");
}

// The bytes of `name` in `directory_fd`, or nullopt when there is no such file.
std::optional<std::string> read_lock_bytes(int directory_fd, const char* name, const std::string& path) {
  const tavrin::SharedFile file =
      tavrin::OpenedFile::open_at(directory_fd, name, path, {tavrin::Links::Follow, tavrin::limits::kMaxLockFileBytes});
  switch (file->check().state) {
    case tavrin::FileCheck::State::Readable:
      break;
    case tavrin::FileCheck::State::Missing:
      return std::nullopt;
    case tavrin::FileCheck::State::TooLarge:
      refuse_too_large(path);
    case tavrin::FileCheck::State::Unreadable:
      refuse(path, "cannot be read: " + file->check().problem);
  }

  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(file->size()));
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t got = ::read(file->fd(), buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      refuse(path, "cannot be read: " + error_text(errno));
    }
    if (got == 0) return bytes;
    // The file may grow after the open.
    if (bytes.size() + static_cast<std::size_t>(got) > tavrin::limits::kMaxLockFileBytes) refuse_too_large(path);
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
}

// --- Writing

std::string shown_wait(std::chrono::milliseconds wait) {
  if (wait.count() % 1000 == 0) return std::to_string(wait.count() / 1000) + " s";
  return std::to_string(wait.count()) + " ms";
}

// The directory, opened and locked. Polled rather than waited on in
// flock(): a writer that hangs (a stopped process, a stuck network share)
// must not hang this one for ever.
Descriptor lock_directory(const std::string& directory, const std::string& path, std::chrono::milliseconds wait) {
  const std::string where = directory.empty() ? "." : directory;
  Descriptor locked(::open(where.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!locked) refuse(path, "cannot be written: " + error_text(errno));
  const auto deadline = std::chrono::steady_clock::now() + wait;
  std::chrono::milliseconds pause{1};
  for (;;) {
    if (::flock(locked.get(), LOCK_EX | LOCK_NB) == 0) return locked;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) refuse(path, "cannot lock its directory: " + error_text(errno));
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) refuse(path, "its directory is still locked by another program after " + shown_wait(wait));
    // A stopped job does not wait out another program's lock.
    if (!tavrin::sleep_unless_stopped(std::min<std::chrono::steady_clock::duration>(pause, deadline - now))) {
      throw tavrin::Cancelled();
    }
    pause = std::min(pause * 2, std::chrono::milliseconds{50});
  }
}

// Only a writer holding the directory's lock creates a temporary file, and it
// renames or removes it before letting go: whatever the lock's new holder
// finds was left by a writer that was killed.
void sweep_abandoned_temporaries(int directory_fd) {
  tavrin::sweep_unheld_temporaries(directory_fd, kTempName);
}

void replace_lock_file(int directory_fd, const std::string& text, const std::string& path) {
  sweep_abandoned_temporaries(directory_fd);
  try {
    tavrin::AtomicFile temporary(directory_fd, kLockFileName, kTempName);
    temporary.write_all(text);
    temporary.commit();
  } catch (const tavrin::AtomicFileError& failure) {
    const std::string cause = error_text(failure.code().value());
    // The rename itself lives in the directory.
    if (failure.step() == tavrin::AtomicFileError::Step::SyncDirectory) {
      refuse(path, "was written, but its directory could not be flushed to the disk: " + cause);
    }
    refuse(path, "cannot be written: " + cause);
  }
}

json identity_of(const tavrin::IoddIdentity& identity) {
  json object = json::object();
  for (const auto& [key, field] : tavrin::kIoddIdentityTexts) object[key] = identity.*field;
  object[kStamp] = tavrin::stamp_text(identity.stamp);
  json variants = json::array();
  for (const auto& variant : identity.variants) {
    variants.push_back({{kProductId, variant.product_id}, {kVariantName, variant.name}});
  }
  object[kVariants] = std::move(variants);
  // For the people who read the file: derived from the rest, never read back.
  object[kNames] = tavrin::product_names_of(identity);
  return object;
}

json entry_of(const PinnedIodd& pin) {
  json entry = {{kFile, pin.file}, {kSha256, pin.sha256}, {kSize, pin.size}, {kFetched, pin.fetched}};
  // An imported pin has no finder ids; a pin from the finder always has
  // them, and the reader says so when one is missing.
  if (pin.source != kImported || !pin.vendor_id.empty()) entry[kVendorId] = pin.vendor_id;
  if (pin.source != kImported || !pin.iodd_id.empty()) entry[kIoddId] = pin.iodd_id;
  if (!pin.product_name.empty()) entry[kProductName] = pin.product_name;
  for (const auto& [name, value] : pin.version) entry[name] = value;
  entry[kSource] = pin.source;
  if (pin.iodd) entry[kIodd] = identity_of(*pin.iodd);
  return entry;
}

// The pin as it will be written and read back (its digest in lower case),
// refused exactly as reading would refuse it.
PinnedIodd checked_pin(const std::string& product, const PinnedIodd& pin, const std::string& path) {
  const std::string cannot = "cannot record the entry for " + shown_text(product) + ": ";
  if (product.empty()) refuse(path, "cannot record an entry with an empty product name");
  if (!is_utf8(product)) refuse(path, cannot + "the product name is not valid UTF-8");
  for (const auto& [name, value] : pin.version) {
    if (std::none_of(std::begin(kVersionMembers), std::end(kVersionMembers),
                     [&name = name](const char* known) { return name == known; })) {
      refuse(path, cannot + shown_text(name) + " is not a version member of the lock file");
    }
  }
  const json entry = entry_of(pin);
  EntryReader reader(entry);
  std::optional<PinnedIodd> checked = reader.read();
  if (!checked) refuse(path, cannot + "it " + reader.problem());
  return std::move(*checked);
}

std::map<std::string, PinnedIodd> checked_pins(const std::map<std::string, PinnedIodd>& pins, const std::string& path) {
  std::map<std::string, PinnedIodd> checked;
  std::map<std::string, std::string> product_of_file;
  for (const auto& [product, pin] : pins) {
    PinnedIodd written = checked_pin(product, pin, path);
    if (const auto [other, fresh] = product_of_file.emplace(written.file, product); !fresh) {
      refuse(path, "cannot record the entry for " + shown_text(product) + ": its file " + shown_text(written.file) +
                       " is pinned for " + shown_text(other->second));
    }
    checked.emplace(product, std::move(written));
  }
  return checked;
}

bool pin_changed(const PinnedIodd& before, const PinnedIodd& after) {
  return before.file != after.file || before.sha256 != after.sha256 || before.size != after.size ||
         before.vendor_id != after.vendor_id || before.iodd_id != after.iodd_id;
}

}  // namespace

const PinnedIodd* LockFile::find(const std::string& product_name) const {
  const auto found = products.find(product_name);
  return found == products.end() ? nullptr : &found->second;
}

std::vector<std::string> LockFile::product_names() const {
  std::vector<std::string> names;
  names.reserve(products.size());
  for (const auto& [name, pin] : products) names.push_back(name);
  return names;
}

LockFile parse_lock_file(const std::string& text, const std::string& path) {
  return parse_lock(text, path).lock;
}

LockFile read_lock_file(const std::string& directory) {
  const std::string path = lock_path(directory);
  const std::optional<std::string> bytes = read_lock_bytes(AT_FDCWD, path.c_str(), path);
  if (!bytes) return {};
  return parse_lock_file(*bytes, path);
}

namespace {

// The update of the pins in the current file (nullopt: there is none), whose
// pins were checked by checked_pins().
LockUpdate update_of(const std::optional<std::string>& current, const std::map<std::string, PinnedIodd>& checked,
                     const std::string& path) {
  ParsedLock parsed;
  if (current) {
    parsed = parse_lock(*current, path);
  } else {
    parsed.document = json::object();
  }
  json& document = parsed.document;
  document[kFormat] = kFormatVersion;
  if (!document.contains(kProducts)) document[kProducts] = json::object();

  // One file, one product: a lock naming one archive for two products
  // would make the later one's pin fail every check of the other. Two runs
  // that both chose a free name for products that share it meet here.
  for (const auto& [product, pin] : checked) {
    for (const auto& [other, other_pin] : parsed.lock.products) {
      if (other != product && other_pin.file == pin.file && checked.count(other) == 0) {
        refuse(path, "cannot record the entry for " + shown_text(product) + ": its file " + shown_text(pin.file) +
                         " is pinned for " + shown_text(other));
      }
    }
  }

  LockUpdate update;
  for (const auto& [product, pin] : checked) {
    if (const PinnedIodd* before = parsed.lock.find(product); before && pin_changed(*before, pin)) {
      update.changed.emplace(product, *before);
    }
    document[kProducts][product] = entry_of(pin);
  }
  update.text = document.dump(2) + "\n";
  return update;
}

}  // namespace

tavrin::Check lock_file_name_allowed(const std::string& name) {
  if (name.empty() || name == "." || name == ".." ||
      name.find_first_of(std::string_view("/\\\0", 3)) != std::string::npos) {
    return tavrin::Check::fail("is not a bare file name");
  }
  if (name == kLockFileName) return tavrin::Check::fail("is the lock file itself");
  // The program's own temporary and private files are hidden names.
  if (name.front() == '.') return tavrin::Check::fail("is a hidden name");
  if (!is_utf8(name)) return tavrin::Check::fail("is not valid UTF-8");
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto byte = static_cast<unsigned char>(name[i]);
    const bool c1 = byte == 0xC2 && i + 1 < name.size() && static_cast<unsigned char>(name[i + 1]) < 0xA0;
    if (byte < 0x20 || byte == 0x7F || c1) return tavrin::Check::fail("holds a control character");
  }
  return tavrin::Check::pass();
}

LockUpdate updated_lock_text(const std::optional<std::string>& current, const std::map<std::string, PinnedIodd>& pins,
                             const std::string& path) {
  return update_of(current, checked_pins(pins, path), path);
}

std::map<std::string, PinnedIodd> record_pins(const std::string& directory,
                                              const std::map<std::string, PinnedIodd>& pins,
                                              std::chrono::milliseconds lock_wait) {
  const std::string path = lock_path(directory);
  const std::map<std::string, PinnedIodd> checked = checked_pins(pins, path);
  if (checked.empty()) return {};

  // Read, merged and replaced under one lock: two writers that both read the
  // old file would otherwise each write it back with only their own entries.
  const Descriptor directory_lock = lock_directory(directory, path, lock_wait);
  LockUpdate update = update_of(read_lock_bytes(directory_lock.get(), kLockFileName, path), checked, path);
  replace_lock_file(directory_lock.get(), update.text, path);
  return std::move(update.changed);
}

std::string utc_timestamp(std::chrono::system_clock::time_point when) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(when));
  std::tm parts{};
  char text[32] = "";
  if (::gmtime_r(&seconds, &parts) != nullptr) std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

std::string utc_timestamp_now() {
  return utc_timestamp(std::chrono::system_clock::now());
}

}  // namespace repository
