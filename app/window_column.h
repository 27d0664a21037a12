#pragma once

// The window's column of frames: a QVBoxLayout in which the device list and
// the status log share the extra height equally, except on a short window,
// where a box layout would shrink both alike: there the log gives its
// height up first (down to its minimum), and the list only after that, so
// the list keeps showing devices and the progress panel stays inside.

#include <QBoxLayout>

class WindowColumn : public QVBoxLayout {
 public:
  explicit WindowColumn(QWidget* parent) : QVBoxLayout(parent) {}

  // `keeps` lies above `gives` in the column; both stretch.
  void set_height_priority(QWidget* keeps, QWidget* gives) {
    keeps_ = keeps;
    gives_ = gives;
  }

  void setGeometry(const QRect& rect) override;

 private:
  QWidget* keeps_ = nullptr;
  QWidget* gives_ = nullptr;
};
