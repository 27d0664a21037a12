/*
 * Keeps with a list entry what its text cannot carry: the raw bytes of a file path, stored on
 * adding, and an id, given on first request, by which a later search finds the entry again.
 */
#include "app/list_entries.h"

#include <QFile>
#include <QListWidget>

namespace {

constexpr int kPathBytesRole = Qt::UserRole;
constexpr int kEntryIdRole = Qt::UserRole + 1;

}  // namespace

void append_path_entry(QListWidget& list, const QString& shown, const QByteArray& path_bytes) {
  auto* item = new QListWidgetItem(shown);
  item->setData(kPathBytesRole, path_bytes);
  list.addItem(item);
}

void append_chosen_path(QListWidget& list, const QString& path) {
  append_path_entry(list, path, QFile::encodeName(path));
}

std::string entry_value(const QListWidgetItem& item) {
  const QVariant bytes = item.data(kPathBytesRole);
  // An entry without stored bytes gives its shown text as UTF-8 instead.
  if (bytes.typeId() == QMetaType::QByteArray) {
    const QByteArray path = bytes.toByteArray();
    return std::string(path.constData(), static_cast<std::size_t>(path.size()));
  }
  return item.text().toStdString();
}

int entry_id(QListWidgetItem& item) {
  // One counter for all lists, so a removed entry's id is not handed to a newer one.
  static int last_id = 0;
  const QVariant id = item.data(kEntryIdRole);
  if (id.isValid()) return id.toInt();
  item.setData(kEntryIdRole, ++last_id);
  return last_id;
}

QListWidgetItem* find_entry(const QListWidget& list, int id) {
  for (int row = 0; row < list.count(); ++row) {
    QListWidgetItem* item = list.item(row);
    if (item->data(kEntryIdRole) == QVariant(id)) return item;
  }
  return nullptr;
}
