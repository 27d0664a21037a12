#pragma once

// The window's timed steps (the progress panel's delayed hide) run through
// this seam, so widget tests advance a clock of their own instead of
// sleeping and guessing how late a timer fires.

#include <functional>

class QObject;

class WindowClock {
 public:
  virtual ~WindowClock() = default;
  // Runs `step` on the UI thread `delay_ms` from now; dropped when
  // `context` is gone by then.
  virtual void call_later(int delay_ms, QObject* context, std::function<void()> step) = 0;
};

// The event loop's timers.
class QtClock : public WindowClock {
 public:
  void call_later(int delay_ms, QObject* context, std::function<void()> step) override;
};
