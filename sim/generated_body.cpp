#include "sim/generated_body.h"

#include <algorithm>
#include <cstring>

namespace sim {
namespace {

// Copies the part of `piece` (which starts at `piece_start` in the body) that
// falls into [offset, offset + length) to `out`.
std::size_t copy_piece(const std::string& piece, std::uint64_t piece_start, std::uint64_t offset, char* out,
                       std::size_t length) {
  if (offset < piece_start || offset >= piece_start + piece.size()) return 0;
  const auto at = static_cast<std::size_t>(offset - piece_start);
  const std::size_t n = std::min(length, piece.size() - at);
  std::memcpy(out, piece.data() + at, n);
  return n;
}

}  // namespace

std::uint64_t GeneratedBody::size() const {
  return head.size() + unit.size() * repeat + tail.size();
}

std::size_t GeneratedBody::copy(std::uint64_t offset, char* out, std::size_t length) const {
  std::size_t done = 0;
  const std::uint64_t units_start = head.size();
  const std::uint64_t units_end = units_start + unit.size() * repeat;
  while (done < length && offset + done < size()) {
    const std::uint64_t at = offset + done;
    std::size_t n = 0;
    if (at < units_start) {
      n = copy_piece(head, 0, at, out + done, length - done);
    } else if (at < units_end && unit.size() == 1) {
      n = static_cast<std::size_t>(std::min<std::uint64_t>(length - done, units_end - at));
      std::memset(out + done, unit[0], n);
    } else if (at < units_end) {
      // With a 1-byte head, unit "0," and at = 4, within is (4 - 1) % 2 = 1, so copying resumes at
      // the comma. An empty unit never gets here, as units_end then equals units_start.
      const std::uint64_t within = (at - units_start) % unit.size();
      n = copy_piece(unit, at - within, at, out + done, length - done);
    } else {
      n = copy_piece(tail, units_end, at, out + done, length - done);
    }
    done += n;
  }
  return done;
}

GeneratedBody open_brackets(std::uint64_t count) {
  return {"", "[", count, ""};
}

GeneratedBody array_of_zeros(std::uint64_t count) {
  // The last zero sits in the tail without a comma: count 3 gives "[", twice "0," and "0]", while
  // count 0 still gives "[0]".
  return {"[", "0,", count > 0 ? count - 1 : 0, "0]"};
}

GeneratedBody filler(std::uint64_t count) {
  return {"", "x", count, ""};
}

}  // namespace sim
