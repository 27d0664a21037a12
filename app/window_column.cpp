/*
 * Lets QVBoxLayout place everything, then shifts height from the lower widget to the upper one;
 * the minimum size also counts a reserved widget outside the layout.
 */
#include "app/window_column.h"

#include <QWidget>

#include <algorithm>

QSize WindowColumn::minimumSize() const {
  QSize size = QVBoxLayout::minimumSize();
  // Once the panel is in the column, the base minimum already includes it; adding it again would
  // count it twice.
  if (reserved_ != nullptr && indexOf(reserved_) < 0) {
    size.rheight() += reserved_->minimumSizeHint().height() + spacing();
    size.rwidth() = std::max(
        size.width(), reserved_->minimumSizeHint().width() + contentsMargins().left() + contentsMargins().right());
  }
  return size;
}

void WindowColumn::setGeometry(const QRect& rect) {
  QVBoxLayout::setGeometry(rect);
  if (keeps_ == nullptr || gives_ == nullptr) return;
  const int keeps_at = indexOf(keeps_);
  const int gives_at = indexOf(gives_);
  if (keeps_at < 0 || gives_at <= keeps_at) return;
  const int wanted = keeps_->sizeHint().height() - keeps_->height();
  const int spare = gives_->height() - gives_->minimumSizeHint().height();
  // With 100 wanted and 60 spare, 60 moves; at or above its size hint, `keeps_` wants nothing and
  // the base layout stands.
  const int moved = std::min(wanted, spare);
  if (moved <= 0) return;
  keeps_->resize(keeps_->width(), keeps_->height() + moved);
  // What lies between the two moves down; the giver keeps its bottom edge.
  for (int i = keeps_at + 1; i <= gives_at; ++i) {
    QLayoutItem* item = itemAt(i);
    QRect geometry = item->geometry();
    geometry.translate(0, moved);
    if (i == gives_at) geometry.setHeight(geometry.height() - moved);
    item->setGeometry(geometry);
  }
}
