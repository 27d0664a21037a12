#include "app/list_entries.h"

#include <QFile>
#include <QListWidget>

namespace {

constexpr int kPathBytesRole = Qt::UserRole;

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
  if (bytes.typeId() == QMetaType::QByteArray) {
    const QByteArray path = bytes.toByteArray();
    return std::string(path.constData(), static_cast<std::size_t>(path.size()));
  }
  return item.text().toStdString();
}
