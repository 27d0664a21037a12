/*
 * Scans one directory level using error codes, and gives a list only when the whole scan
 * succeeded. An entry whose type cannot be read is merely left out.
 */
#include "app/local_archives.h"

#include <QFile>

#include <system_error>

bool is_iodd_archive_name(const QString& name) {
  const QString lower = name.toLower();
  return lower.contains(QLatin1String("iodd")) && lower.endsWith(QLatin1String(".zip"));
}

std::optional<std::vector<LocalArchive>> list_local_iodd_archives(const std::filesystem::path& directory) {
  std::error_code error;
  std::filesystem::directory_iterator it(directory, error);
  if (error) return std::nullopt;
  std::vector<LocalArchive> archives;
  for (; it != std::filesystem::directory_iterator(); it.increment(error)) {
    if (error) return std::nullopt;
    const std::string bytes = it->path().filename().native();
    const QByteArray name(bytes.data(), static_cast<qsizetype>(bytes.size()));
    const QString shown = QFile::decodeName(name);
    std::error_code kind_error;
    // is_regular_file follows links, so a link to a regular file counts and
    // a dangling link does not.
    if (is_iodd_archive_name(shown) && it->is_regular_file(kind_error)) archives.push_back({shown, name});
  }
  // A failed increment turns the iterator into the end iterator, which ends the loop; this check
  // tells such a broken scan from a finished one.
  if (error) return std::nullopt;
  return archives;
}
