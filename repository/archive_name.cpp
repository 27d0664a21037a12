#include <string_view>

#include "repository/iodd_finder.h"

namespace repository {

std::string sanitize_filename(const std::string& filename) {
  // The nine characters are ASCII and never occur inside a multi-byte UTF-8
  // sequence, so working byte by byte keeps every other character intact.
  constexpr std::string_view kReplaced = "<>:\"/\\|?*";
  std::string result = filename;
  for (char& c : result) {
    if (kReplaced.find(c) != std::string_view::npos) c = '_';
  }
  return result;
}

std::string archive_file_name(const std::string& product_name) {
  return "iodd_file_" + sanitize_filename(product_name) + ".zip";
}

}  // namespace repository
