#include "app/window_clock.h"

#include <QTimer>

void QtClock::call_later(int delay_ms, QObject* context, std::function<void()> step) {
  // A precise timer: Qt's default for delays of 2 s and more may fire 5 %
  // early.
  QTimer::singleShot(delay_ms, Qt::PreciseTimer, context, std::move(step));
}
