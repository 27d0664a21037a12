#pragma once

// Reply bodies produced as they are sent, for hostile peers: a document of
// any size costs the simulator a few bytes of memory, never the document.

#include <cstddef>
#include <cstdint>
#include <string>

namespace sim {

// `head`, then `unit` repeated `repeat` times, then `tail`.
struct GeneratedBody {
  std::string head;
  std::string unit;
  std::uint64_t repeat = 0;
  std::string tail;

  std::uint64_t size() const;
  // Copies up to `length` bytes from `offset` on into `out`; returns how many.
  std::size_t copy(std::uint64_t offset, char* out, std::size_t length) const;
};

// `count` opening brackets and nothing else: JSON nested without end.
GeneratedBody open_brackets(std::uint64_t count);

// "[0,0,...,0]" holding `count` zeros (at least one): a flat document of
// about two bytes per value.
GeneratedBody array_of_zeros(std::uint64_t count);

// `count` bytes of 'x', for bodies whose content does not matter.
GeneratedBody filler(std::uint64_t count);

}  // namespace sim
