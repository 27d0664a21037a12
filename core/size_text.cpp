/*
 * Picks a unit by magnitude, printing a whole number where the division is exact and one decimal
 * otherwise.
 */
#include "core/size_text.h"

#include <cstdio>

namespace tavrin {

std::string size_text(std::uint64_t bytes) {
  constexpr std::uint64_t kKiB = 1024;
  constexpr std::uint64_t kMiB = 1024 * kKiB;
  if (bytes < kKiB) return std::to_string(bytes) + " bytes";
  if (bytes % kMiB == 0) return std::to_string(bytes / kMiB) + " MiB";
  // The upper bound keeps 1.5 MiB, a whole 1536 KiB, from being printed in KiB.
  if (bytes < kMiB && bytes % kKiB == 0) return std::to_string(bytes / kKiB) + " KiB";
  char text[32];
  if (bytes < kMiB) {
    std::snprintf(text, sizeof text, "%.1f KiB", static_cast<double>(bytes) / 1024.0);
  } else {
    std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(bytes) / (1024.0 * 1024.0));
  }
  return text;
}

}  // namespace tavrin
