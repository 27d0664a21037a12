// One XML document through IoddDocument, whole and in pieces whose sizes
// come from the input's first bytes. Promises checked: the answer (accepted
// or refused, the root, the identity) is the same however the bytes are
// split (the refusal's wording may differ: expat names some faults after the
// root by where the bytes were cut, "invalid token" in one reading, "junk
// after document element" in another); an identity is given only for an IODevice document read
// to its end; and a stamp called verified really is the CRC-32 (zlib's) of
// the bytes without one run of its decimal digits.

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/iodd.h"
#include "fuzz/fuzz_support.h"

namespace {

struct Answer {
  bool ok = false;
  tavrin::IoddDocument::Root root = tavrin::IoddDocument::Root::Unknown;
  std::string refusal;
  tavrin::IoddIdentity identity;
  bool same_verdict(const Answer& other) const {
    return ok == other.ok && root == other.root && identity == other.identity &&
           refusal.empty() == other.refusal.empty();
  }
};

Answer read(std::string_view bytes, const std::vector<std::size_t>& pieces) {
  tavrin::IoddDocument document;
  bool ok = true;
  std::size_t at = 0;
  for (std::size_t i = 0; ok && at < bytes.size(); ++i) {
    const std::size_t size = pieces.empty() ? bytes.size() : std::min(pieces[i % pieces.size()], bytes.size() - at);
    ok = document.feed(bytes.data() + at, size);
    at += size;
  }
  ok = ok && document.finish();
  return {ok, document.root(), document.refusal(), document.identity()};
}

std::uint32_t crc_without(std::string_view bytes, std::size_t begin, std::size_t end) {
  uLong crc = crc32_z(0, reinterpret_cast<const Bytef*>(bytes.data()), begin);
  crc = crc32_z(crc, reinterpret_cast<const Bytef*>(bytes.data() + end), bytes.size() - end);
  return static_cast<std::uint32_t>(crc);
}

// Whether some quoted run of 1 to 10 digits is the CRC of the rest.
bool some_quoted_digits_are_the_crc(std::string_view bytes) {
  for (std::size_t begin = 1; begin < bytes.size(); ++begin) {
    if (bytes[begin - 1] != '"' && bytes[begin - 1] != '\'') continue;
    std::size_t end = begin;
    std::uint64_t value = 0;
    while (end < bytes.size() && end - begin < 11 && bytes[end] >= '0' && bytes[end] <= '9') {
      value = value * 10 + static_cast<std::uint64_t>(bytes[end] - '0');
      ++end;
    }
    if (end == begin || end - begin > 10 || end >= bytes.size() || bytes[end] != bytes[begin - 1]) continue;
    if (value <= 0xFFFFFFFFull && crc_without(bytes, begin, end) == value) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  // The first two bytes choose the pieces: 1 to 16 bytes each, repeating.
  std::vector<std::size_t> pieces;
  for (int i = 0; i < 4; ++i) pieces.push_back(1 + ((data[i / 2] >> (4 * (i % 2))) & 0x0F));
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 2, size - 2);

  const Answer whole = read(bytes, {});
  const Answer split = read(bytes, pieces);
  fuzz::require(whole.same_verdict(split), "the same answer however the bytes are split");

  const bool iodd = whole.ok && whole.root == tavrin::IoddDocument::Root::IoDevice;
  fuzz::require(iodd || whole.identity == tavrin::IoddIdentity{}, "an identity only for an IODevice document");
  fuzz::require(whole.ok == whole.refusal.empty(), "refused exactly when it says why");
  if (iodd && whole.identity.stamp == tavrin::StampState::Verified) {
    fuzz::require(some_quoted_digits_are_the_crc(bytes), "a verified stamp is the CRC-32 of the rest");
  }
  return 0;
}
