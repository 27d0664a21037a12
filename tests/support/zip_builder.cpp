/*
 * Adds the members to a libzip archive one by one; the file itself is written at the close.
 */
#include "support/zip_builder.h"

#include <zip.h>

#include <stdexcept>

namespace testing_support {

void write_zip(const std::filesystem::path& path, const std::vector<ZipMember>& members) {
  int code = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  if (archive == nullptr) throw std::runtime_error("zip_open failed for " + path.string());
  // The message is copied out first, because zip_discard frees the archive that owns the error
  // text.
  auto fail = [&](const std::string& what) {
    const std::string text = what + ": " + zip_strerror(archive);
    zip_discard(archive);
    throw std::runtime_error(text);
  };
  for (const ZipMember& member : members) {
    // libzip reads the buffer at zip_close, so it points into `members`.
    zip_source_t* source = zip_source_buffer(archive, member.content.data(), member.content.size(), 0);
    if (source == nullptr) fail("zip_source_buffer");
    const zip_int64_t index = zip_file_add(archive, member.name.c_str(), source, ZIP_FL_ENC_UTF_8);
    // A source belongs to the archive only once zip_file_add succeeds, so a failed add must free
    // it here.
    if (index < 0) {
      zip_source_free(source);
      fail("zip_file_add " + member.name);
    }
    const auto at = static_cast<zip_uint64_t>(index);
    if (member.stored && zip_set_file_compression(archive, at, ZIP_CM_STORE, 0) != 0) fail("compression");
    if (!member.encrypt_with_password.empty() &&
        zip_file_set_encryption(archive, at, ZIP_EM_AES_256, member.encrypt_with_password.c_str()) != 0) {
      fail("encryption");
    }
  }
  // A failed zip_close leaves the archive open, so fail can still read its error and discard it.
  if (zip_close(archive) != 0) fail("zip_close");
}

bool zip_encryption_supported() {
  return zip_encryption_method_supported(ZIP_EM_AES_256, 1) != 0;
}

}  // namespace testing_support
