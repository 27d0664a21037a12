/*
 * Finds an archive's XML member by a linear scan over its entry names, and turns libzip error
 * codes into text.
 */
#include "core/xml_member.h"

#include <zip.h>

#include <string_view>

namespace tavrin {

std::optional<std::pair<std::uint64_t, std::string>> find_xml_member(zip* archive) {
  const zip_int64_t count = zip_get_num_entries(archive, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    const char* name = zip_get_name(archive, index, 0);
    // An entry whose name libzip cannot give is skipped, not treated as the end.
    if (name == nullptr) continue;
    const std::string_view view(name);
    if (view.size() >= 4 && view.substr(view.size() - 4) == ".xml") return std::make_pair(index, std::string(view));
  }
  return std::nullopt;
}

std::string libzip_error_text(int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  // Copied into a string because zip_error_fini frees the text the error holds.
  std::string text = zip_error_strerror(&error);
  zip_error_fini(&error);
  return text;
}

}  // namespace tavrin
