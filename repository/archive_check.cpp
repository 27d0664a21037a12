/*
 * Puts the opened file through a chain of checks, each relying on the ones before it, and returns
 * the text of the first that fails, or an empty string once the last has passed.
 */
#include "repository/archive_check.h"

#include <zip.h>

#include <memory>

#include "core/limits.h"
#include "core/size_text.h"
#include "core/utf8_text.h"
#include "core/xml_member.h"

namespace repository {
namespace {

struct ArchiveCloser {
  // Discarding closes the archive without writing anything back, and unlike zip_close it has no
  // failure to handle.
  void operator()(zip_t* archive) const { zip_discard(archive); }
};

}  // namespace

std::string why_unusable_archive(const tavrin::OpenedFile& file) {
  if (!file.is_open()) return "it cannot be read: " + file.check().problem;
  // libzip takes an empty file for a new, empty archive.
  if (file.size() == 0) return "it is empty";

  int code = 0;
  const std::unique_ptr<zip_t, ArchiveCloser> archive(
      zip_open(file.reopen_path().c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code));
  if (!archive) {
    // Failures of reading or memory say nothing about the contents, so they are kept apart from
    // damage, which includes a failed consistency check.
    switch (code) {
      case ZIP_ER_NOZIP:
        return "it is not a ZIP archive";
      case ZIP_ER_OPEN:
      case ZIP_ER_READ:
      case ZIP_ER_SEEK:
      case ZIP_ER_MEMORY:
        return "it cannot be read: " + tavrin::libzip_error_text(code);
      default:
        return "the archive is damaged: " + tavrin::libzip_error_text(code);
    }
  }

  const auto member = tavrin::find_xml_member(archive.get());
  if (!member) return "it holds no XML file";
  zip_stat_t info;
  zip_stat_init(&info);
  if (zip_stat_index(archive.get(), member->first, 0, &info) != 0) {
    return "the archive is damaged: " + std::string(zip_strerror(archive.get()));
  }
  // This is the unpacked size the archive declares, so an oversized member is refused without
  // expanding it; exactly kMaxXmlSize still passes.
  if ((info.valid & ZIP_STAT_SIZE) != 0 && info.size > tavrin::limits::kMaxXmlSize) {
    return "its XML file " + tavrin::to_valid_utf8(member->second) + " expands to more than " +
           tavrin::size_text(tavrin::limits::kMaxXmlSize);
  }
  return {};
}

}  // namespace repository
