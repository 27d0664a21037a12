#include "app/device_list_rows.h"

#include <QApplication>
#include <QListWidget>
#include <QStyle>

QSize FixedRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
  QStyleOptionViewItem view_option = option;
  initStyleOption(&view_option, index);
  // An entry without a mark (or whose mark was cleared, a null icon) has
  // room for the view's icon size all the same.
  view_option.features |= QStyleOptionViewItem::HasDecoration;
  view_option.decorationSize = option.decorationSize;
  const QWidget* widget = view_option.widget;
  const QStyle* style = widget != nullptr ? widget->style() : QApplication::style();
  return style->sizeFromContents(QStyle::CT_ItemViewItem, &view_option, QSize(), widget);
}

int list_height_for_rows(const QListWidget& list, int rows) {
  QStyleOptionViewItem option;
  option.initFrom(&list);
  option.font = list.font();
  option.fontMetrics = list.fontMetrics();
  // The size a list view in list mode gives its icons unless told another.
  const int icon = list.style()->pixelMetric(QStyle::PM_ListViewIconSize, nullptr, &list);
  option.decorationSize = list.iconSize().isValid() ? list.iconSize() : QSize(icon, icon);
  option.features = QStyleOptionViewItem::HasDisplay | QStyleOptionViewItem::HasDecoration;
  option.text = QStringLiteral("Xg");
  option.widget = &list;
  const int row = list.style()->sizeFromContents(QStyle::CT_ItemViewItem, &option, QSize(), &list).height();
  return row * rows + 2 * list.frameWidth() + 2 * list.spacing() * rows;
}
