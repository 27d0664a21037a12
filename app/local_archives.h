#pragma once

#include <QByteArray>
#include <QString>

#include <filesystem>
#include <optional>
#include <vector>

// A local archive as the list holds it. A file name need not be valid UTF-8,
// and a QString cannot carry bytes that are not (they turn into U+FFFD), so
// the name's own bytes travel beside the text that is shown.
struct LocalArchive {
  QString shown;
  QByteArray name;
  bool operator==(const LocalArchive&) const = default;
};

// A name that marks an IODD archive: lower-cased, it contains "iodd" and
// ends with ".zip".
bool is_iodd_archive_name(const QString& name);

// The bare names of the regular files in `directory` (a link to a regular
// file counts) whose names mark IODD archives, in the directory's own order.
// Nothing when the directory cannot be listed.
std::optional<std::vector<LocalArchive>> list_local_iodd_archives(const std::filesystem::path& directory);
