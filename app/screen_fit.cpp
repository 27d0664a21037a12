#include "app/screen_fit.h"

#include <algorithm>

FirstGeometry first_geometry(QSize wanted, const QRect& available, const QMargins& frame) {
  const int frame_width = frame.left() + frame.right();
  const int frame_height = frame.top() + frame.bottom();
  if (wanted.width() + frame_width <= available.width() && wanted.height() + frame_height <= available.height()) {
    return {wanted, std::nullopt};
  }
  const QSize size(std::clamp(available.width() - frame_width, 1, wanted.width()),
                   std::clamp(available.height() - frame_height, 1, wanted.height()));
  // Centred across the area, so a side that fitted stays clear of the edges.
  const QPoint position(available.x() + (available.width() - size.width() - frame_width) / 2,
                        available.y() + (available.height() - size.height() - frame_height) / 2);
  return {size, position};
}
