/*
 * Streams zeros into a one-member archive through a libzip source callback, so memory use does not
 * grow with the member. When a declared size is given, the finished file is read back, both of its
 * size fields are overwritten, and it is reopened to check the claim. Each failure throws.
 */
#include "support/zip_bomb.h"

#include <zip.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "support/temp_dir.h"

namespace testing_support {
namespace {

// The callback's state: the member's full length and how much of it has been handed out.
struct Zeros {
  std::uint64_t size;
  std::uint64_t position = 0;
};

// libzip calls this while zip_close compresses the member, so `state` must stay alive until then.
zip_int64_t zeros_source(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command) {
  auto* zeros = static_cast<Zeros*>(state);
  switch (command) {
    case ZIP_SOURCE_OPEN:
      zeros->position = 0;
      return 0;
    case ZIP_SOURCE_READ: {
      // With 10000 zeros and an 8192-byte buffer, the reads return 8192, then 1808, then 0, which
      // marks the end.
      const zip_uint64_t n = std::min<zip_uint64_t>(length, zeros->size - zeros->position);
      std::memset(data, 0, n);
      zeros->position += n;
      return static_cast<zip_int64_t>(n);
    }
    case ZIP_SOURCE_CLOSE:
      return 0;
    case ZIP_SOURCE_STAT: {
      auto* stat = static_cast<zip_stat_t*>(data);
      zip_stat_init(stat);
      stat->size = zeros->size;
      stat->valid |= ZIP_STAT_SIZE;
      return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_ERROR:
      return 2 * sizeof(int);
    // Nothing to release: the state is a local of write_zip_of_zeros.
    case ZIP_SOURCE_FREE:
      return 0;
    case ZIP_SOURCE_SUPPORTS:
      return ZIP_SOURCE_SUPPORTS_READABLE;
    default:
      return -1;
  }
}

// Stores the lowest byte first: 1000 (0x3E8) becomes E8 03 00 00. The length check comes first, so
// a short archive is left untouched.
void put_le32(std::string& bytes, std::size_t at, std::uint32_t value) {
  if (at + 4 > bytes.size()) throw std::runtime_error("archive too short to patch");
  for (int i = 0; i < 4; ++i) bytes[at + static_cast<std::size_t>(i)] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

}  // namespace

void write_zip_of_zeros(const std::filesystem::path& path, const std::string& member_name, std::uint64_t size,
                        std::optional<std::uint32_t> declared_size) {
  Zeros zeros{size};
  int code = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  if (archive == nullptr) throw std::runtime_error("zip_open failed for " + path.string());
  zip_source_t* source = zip_source_function(archive, zeros_source, &zeros);
  const zip_int64_t index =
      source == nullptr ? -1 : zip_file_add(archive, member_name.c_str(), source, ZIP_FL_ENC_UTF_8);
  // The archive owns the source only once the add succeeds; until then it must be freed here.
  // Later failures need only zip_discard.
  if (index < 0) {
    if (source != nullptr) zip_source_free(source);
    zip_discard(archive);
    throw std::runtime_error("cannot add " + member_name);
  }
  // The fastest level: zeros shrink about a thousandfold at any level.
  if (zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 1) != 0) {
    zip_discard(archive);
    throw std::runtime_error("cannot set the compression of " + member_name);
  }
  if (zip_close(archive) != 0) {
    // Copied before zip_discard, which frees the archive the message belongs to.
    const std::string text = zip_strerror(archive);
    zip_discard(archive);
    throw std::runtime_error("zip_close: " + text);
  }
  if (!declared_size) return;

  // The uncompressed size sits at offset 22 of the local header (the
  // archive's first bytes) and at offset 24 of the central-directory entry.
  std::string bytes = read_file(path);
  const auto central = bytes.find(std::string("PK\x01\x02", 4));
  if (bytes.compare(0, 4, std::string("PK\x03\x04", 4)) != 0 || central == std::string::npos) {
    throw std::runtime_error("unexpected archive layout");
  }
  // Both copies are changed so that the local header and the central directory agree.
  put_le32(bytes, 22, *declared_size);
  put_le32(bytes, central + 24, *declared_size);
  write_file(path, bytes);

  // The patch must have taken: the archive now claims the declared size.
  zip_t* patched = zip_open(path.c_str(), ZIP_RDONLY, &code);
  if (patched == nullptr) throw std::runtime_error("the patched archive does not open");
  zip_stat_t stat;
  const bool claims = zip_stat_index(patched, 0, 0, &stat) == 0 && stat.size == *declared_size;
  zip_discard(patched);
  if (!claims) throw std::runtime_error("the patched archive does not claim the declared size");
}

}  // namespace testing_support
