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
#include "core/bounded_json.h"
#include "core/json_rules.h"
#include "core/opened_file.h"
#include "core/stop.h"
#include "core/utf8_text.h"

namespace repository {
namespace {

using nlohmann::json;

// Generous for any plant (a pin is about a dozen values) while keeping the
// tree of a hostile file within a few tens of megabytes.
constexpr tavrin::JsonBounds kLockBounds{64, 500'000};

// The temporary file a new lock is written to before it replaces the old.
constexpr tavrin::TempName kTempName{".tavrin.lock-", ".tmp"};

constexpr const char* kFile = "file";
constexpr const char* kSha256 = "sha256";
constexpr const char* kSize = "size";
constexpr const char* kVendorId = "vendorId";
constexpr const char* kIoddId = "ioddId";
constexpr const char* kFetched = "fetched";
constexpr const char* kProductName = "productName";
constexpr const char* kFormat = "format";
constexpr const char* kProducts = "products";
constexpr std::uint64_t kFormatVersion = 1;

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

// A value as it appears in a message: JSON text, so quotes, control
// characters and a NUL show plainly, and cut short so a huge value cannot
// flood the terminal.
std::string shown(const json& value) {
  constexpr std::size_t kMostShown = 120;
  std::string text = value.dump(-1, ' ', false, json::error_handler_t::replace);
  if (text.size() > kMostShown) text = tavrin::to_valid_utf8(text.substr(0, kMostShown - 3)) + "...";
  return text;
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

bool is_bare_file_name(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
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
    for (const char* key : {kFile, kSha256, kSize, kVendorId, kIoddId, kFetched}) {
      if (!entry_.contains(key)) return fail(std::string("has no \"") + key + "\"");
    }
    PinnedIodd pin;
    const json& file = entry_.at(kFile);
    if (!file.is_string() || !is_bare_file_name(file.get<std::string>())) {
      return fail("has a \"file\" that is not a bare file name: " + shown(file));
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

    if (!id(kVendorId, pin.vendor_id) || !id(kIoddId, pin.iodd_id) || !text(kFetched, pin.fetched)) {
      return std::nullopt;
    }
    if (entry_.contains(kProductName) && !text(kProductName, pin.product_name)) return std::nullopt;
    for (const char* key : kVersionMembers) {
      if (!entry_.contains(key)) continue;
      std::string value;
      if (!text(key, value)) return std::nullopt;
      pin.version.emplace_back(key, std::move(value));
    }
    return pin;
  }

  const std::string& problem() const { return problem_; }

 private:
  std::nullopt_t fail(std::string problem) {
    problem_ = std::move(problem);
    return std::nullopt;
  }

  bool text(const char* key, std::string& out) {
    const json& value = entry_.at(key);
    if (!value.is_string()) {
      problem_ = "has " + member(key) + " that is not text: " + shown(value);
      return false;
    }
    // Parsed JSON is always valid UTF-8; a pin handed to record_pins() need not be.
    if (!is_utf8(value.get<std::string>())) {
      problem_ = "has " + member(key) + " that is not valid UTF-8";
      return false;
    }
    out = value.get<std::string>();
    return true;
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

// nlohmann's description of the first syntax error ("parse error at line 3,
// column 5: ..."). Called only after the bounded walk stopped at that error,
// so everything before it is within the bounds; the callback keeps no value.
std::string syntax_error(const std::string& text) {
  try {
    [[maybe_unused]] const json nothing = json::parse(text, [](int, json::parse_event_t, json&) { return false; });
  } catch (const json::exception& error) {
    // A parse error, or a number too large for a double (out_of_range).
    const std::string_view what = error.what();
    const std::size_t tag_end = what.find("] ");
    return std::string(tag_end == std::string_view::npos ? what : what.substr(tag_end + 2));
  }
  return "syntax error";
}

struct ParsedLock {
  json document;
  LockFile lock;
};

ParsedLock parse_lock(const std::string& text, const std::string& path) {
  ParsedLock parsed;
  try {
    parsed.document = tavrin::parse_json_within(text, kLockBounds);
  } catch (const tavrin::JsonRefused& refused) {
    refuse(path, refused.what());
  }
  const json& document = parsed.document;
  if (document.is_discarded()) refuse(path, "not valid JSON: " + syntax_error(text));
  if (!document.is_object())
    refuse(path, "the top level is " + tavrin::json_rules::kind_of(document) + ", not an object");

  if (document.contains(kFormat)) {
    const json& format = document.at(kFormat);
    if (!format.is_number_unsigned() || format.get<std::uint64_t>() == 0) {
      refuse(path, "has a \"format\" that is not a format number: " + shown(format));
    }
    // A later format may mean something else by the same members: reading it
    // as this one could install the wrong archive.
    if (format.get<std::uint64_t>() != kFormatVersion) {
      refuse(path, "is written in format " + std::to_string(format.get<std::uint64_t>()) +
                       ", which this version of Tavrin cannot read (it reads format " + std::to_string(kFormatVersion) +
                       ")");
    }
  }
  if (!document.contains(kProducts)) refuse(path, "has no \"products\" member");
  const json& products = document.at(kProducts);
  if (!products.is_object())
    refuse(path, "its \"products\" is " + tavrin::json_rules::kind_of(products) + ", not an object");

  for (const auto& [product, entry] : products.items()) {
    if (product.empty()) refuse(path, "an entry has an empty product name");
    EntryReader reader(entry);
    std::optional<PinnedIodd> pin = reader.read();
    if (!pin) refuse(path, "the entry for " + shown_text(product) + " " + reader.problem());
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

json entry_of(const PinnedIodd& pin) {
  json entry = {{kFile, pin.file},          {kSha256, pin.sha256},  {kSize, pin.size},
                {kVendorId, pin.vendor_id}, {kIoddId, pin.iodd_id}, {kFetched, pin.fetched}};
  if (!pin.product_name.empty()) entry[kProductName] = pin.product_name;
  for (const auto& [name, value] : pin.version) entry[name] = value;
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

std::map<std::string, PinnedIodd> record_pins(const std::string& directory,
                                              const std::map<std::string, PinnedIodd>& pins,
                                              std::chrono::milliseconds lock_wait) {
  const std::string path = lock_path(directory);
  std::map<std::string, PinnedIodd> checked;
  for (const auto& [product, pin] : pins) checked.emplace(product, checked_pin(product, pin, path));
  if (checked.empty()) return {};

  // Read, merged and replaced under one lock: two writers that both read the
  // old file would otherwise each write it back with only their own entries.
  const Descriptor directory_lock = lock_directory(directory, path, lock_wait);
  ParsedLock current;
  if (const std::optional<std::string> bytes = read_lock_bytes(directory_lock.get(), kLockFileName, path)) {
    current = parse_lock(*bytes, path);
  } else {
    current.document = json::object();
  }
  json& document = current.document;
  if (!document.contains(kFormat)) document[kFormat] = kFormatVersion;
  if (!document.contains(kProducts)) document[kProducts] = json::object();

  // One file, one product: a lock naming one archive for two products
  // would make the later one's pin fail every check of the other. Two runs
  // that both chose a free name for products that share it meet here.
  for (const auto& [product, pin] : checked) {
    for (const auto& [other, other_pin] : current.lock.products) {
      if (other != product && other_pin.file == pin.file && checked.count(other) == 0) {
        refuse(path, "cannot record the entry for " + shown_text(product) + ": its file " + shown_text(pin.file) +
                         " is pinned for " + shown_text(other));
      }
    }
  }

  std::map<std::string, PinnedIodd> changed;
  for (const auto& [product, pin] : checked) {
    if (const PinnedIodd* before = current.lock.find(product); before && pin_changed(*before, pin)) {
      changed.emplace(product, *before);
    }
    document[kProducts][product] = entry_of(pin);
  }
  replace_lock_file(directory_lock.get(), document.dump(2) + "\n", path);
  return changed;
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
