/*
 * Membership in the box decides whether pack or unpack acts, so repeating either call changes
 * nothing.
 */
#include "app/pack.h"

#include <QBoxLayout>
#include <QWidget>

namespace {

bool ends_with_stretch(const QBoxLayout* box) {
  const int count = box->count();
  return count > 0 && box->itemAt(count - 1)->spacerItem() != nullptr;
}

}  // namespace

bool is_packed(const QBoxLayout* box, const QWidget* child) {
  return box->indexOf(child) >= 0;
}

void pack(QBoxLayout* box, QWidget* child, int stretch) {
  if (is_packed(box, child)) return;
  // With a widget and a trailing stretch, count is 2 and the child goes in at index 1, between
  // them.
  if (ends_with_stretch(box)) {
    box->insertWidget(box->count() - 1, child, stretch);
  } else {
    box->addWidget(child, stretch);
  }
  child->show();
}

void unpack(QBoxLayout* box, QWidget* child) {
  if (!is_packed(box, child)) return;
  box->removeWidget(child);
  child->hide();
}
