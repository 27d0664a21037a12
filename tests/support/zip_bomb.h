#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace testing_support {

// Writes a ZIP archive with one deflated member of `size` zero bytes, made as
// it is compressed (never held in memory): a few hundred KiB of archive for
// hundreds of MiB of member. With `declared_size`, the archive then claims
// that size for the member instead, as a hostile one would to slip past a
// check of the declared size. Throws std::runtime_error on failure.
void write_zip_of_zeros(const std::filesystem::path& path, const std::string& member_name, std::uint64_t size,
                        std::optional<std::uint32_t> declared_size = std::nullopt);

}  // namespace testing_support
