#pragma once

#include <QString>
#include <QStringList>

#include <filesystem>
#include <optional>

// A name that marks an IODD archive: lower-cased, it contains "iodd" and
// ends with ".zip".
bool is_iodd_archive_name(const QString& name);

// The bare names of the regular files in `directory` (a link to a regular
// file counts) whose names mark IODD archives, in the directory's own order.
// Nothing when the directory cannot be listed.
std::optional<QStringList> list_local_iodd_archives(const std::filesystem::path& directory);
