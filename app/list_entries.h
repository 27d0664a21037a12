#pragma once

// What a device-list entry stands for. A product name is the entry's text;
// a local archive is a path whose bytes need not be valid UTF-8, so the entry
// keeps those bytes beside its text and the upload opens exactly that file.

#include <QByteArray>
#include <QString>

#include <string>

class QListWidget;
class QListWidgetItem;

// Appends an entry that shows `shown` and stands for the path `path_bytes`.
void append_path_entry(QListWidget& list, const QString& shown, const QByteArray& path_bytes);

// Appends a file dialog's path: the dialog speaks QString, so its path turns
// back into bytes the way the file system expects them.
void append_chosen_path(QListWidget& list, const QString& path);

// The path bytes of a path entry, the UTF-8 text of any other.
std::string entry_value(const QListWidgetItem& item);
