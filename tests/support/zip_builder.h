#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace testing_support {

// One member of an archive built in a test.
struct ZipMember {
  std::string name;
  std::string content;
  bool stored = false;                  // no compression: the bytes appear in the file as they are
  std::string encrypt_with_password{};  // AES-256 when not empty
};

// Writes a ZIP archive holding `members` in this order (which is also the
// order of its central directory). Throws std::runtime_error on failure.
void write_zip(const std::filesystem::path& path, const std::vector<ZipMember>& members);

// Whether this libzip can write the encrypted members above.
bool zip_encryption_supported();

}  // namespace testing_support
