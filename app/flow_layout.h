#pragma once

// A row of widgets that wraps onto further rows when the width runs out,
// left to right, each row from the left. The window's action bar is one:
// its buttons' texts are long, and a bar that only grows in width pushed
// the window past the edge of a small screen.

#include <QLayout>
#include <QList>

class FlowLayout : public QLayout {
 public:
  explicit FlowLayout(QWidget* parent, int spacing);
  ~FlowLayout() override;

  void addItem(QLayoutItem* item) override;
  int count() const override;
  QLayoutItem* itemAt(int index) const override;
  QLayoutItem* takeAt(int index) override;

  Qt::Orientations expandingDirections() const override;
  bool hasHeightForWidth() const override;
  int heightForWidth(int width) const override;
  // As wide as the widest item: the one width below which an item would be
  // cut.
  QSize minimumSize() const override;
  // Every item on one row.
  QSize sizeHint() const override;
  void setGeometry(const QRect& rect) override;

  // The rows the items take at `width`.
  int rows_at(int width) const;

 private:
  // Lays the items out in `rect` (moving them only when `apply`); returns
  // the height used and the number of rows.
  int arrange(const QRect& rect, bool apply, int* rows = nullptr) const;

  QList<QLayoutItem*> items_;
  int spacing_;
};
