#pragma once

// The window's column of frames: a QVBoxLayout in which the device list and
// the status log share the extra height equally, except on a short window,
// where a box layout would shrink both alike: there the log gives its
// height up first (down to its minimum), and the list only after that, so
// the list keeps showing devices and the progress panel stays inside.
// Its least size holds room for the panel while the panel is out of it, so
// a window the user made as small as it goes need not grow when a batch
// starts.

#include <QBoxLayout>

class WindowColumn : public QVBoxLayout {
 public:
  explicit WindowColumn(QWidget* parent) : QVBoxLayout(parent) {}

  // `keeps` lies above `gives` in the column; both stretch.
  void set_height_priority(QWidget* keeps, QWidget* gives) {
    keeps_ = keeps;
    gives_ = gives;
  }

  // `panel` joins and leaves the column; the least size counts it always.
  void reserve_room_for(QWidget* panel) { reserved_ = panel; }

  void setGeometry(const QRect& rect) override;
  QSize minimumSize() const override;

 private:
  QWidget* reserved_ = nullptr;
  QWidget* keeps_ = nullptr;
  QWidget* gives_ = nullptr;
};
