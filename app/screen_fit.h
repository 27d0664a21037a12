#pragma once

// The window's first size on the screen it opens on: 750 x 800 where the
// screen's available area (without panels and docks) holds that with the
// window's frame; otherwise each side clamped to the area, and the window
// placed inside it. A 1920 x 1080 laptop at 150 % is a 1280 x 720 screen.

#include <QMargins>
#include <QPoint>
#include <QRect>
#include <QSize>

#include <optional>

struct FirstGeometry {
  QSize size;  // without the frame
  // Where the frame's top-left corner goes; nothing when the wanted size
  // fits and the window manager may place the window as it likes.
  std::optional<QPoint> frame_position;
};

FirstGeometry first_geometry(QSize wanted, const QRect& available, const QMargins& frame);

// A frame the window manager has not told us yet: title bars of the common
// desktops are 20 to 38 px high, their borders a few pixels; the tallest is
// assumed, so the bottom edge (Cancel) is never the part that falls off.
inline constexpr QMargins kAssumedFrame{4, 40, 4, 4};
