#pragma once

// The device list's rows: one height for every entry, marked or not, so the
// list does not jump as marks arrive during a batch; and the least height
// the list keeps when the window is short.

#include <QStyledItemDelegate>

class QListWidget;

class FixedRowDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  // The size of the entry as if it carried a mark.
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

inline constexpr int kMinimumListEntries = 3;

// The list's height for `rows` entries, frame included.
int list_height_for_rows(const QListWidget& list, int rows);
