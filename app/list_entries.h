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

// A batch finds its entries again by an id rather than by text or row: two
// entries may show the same name, and the list may be rebuilt while the
// batch runs. An id is given on first use and never given again, so an entry
// of a rebuilt list is never taken for one it replaced. UI thread only.
int entry_id(QListWidgetItem& item);
// The entry holding `id`; nullptr once that entry has left the list.
QListWidgetItem* find_entry(const QListWidget& list, int id);
