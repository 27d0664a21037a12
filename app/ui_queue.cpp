#include "app/ui_queue.h"

#include <QMetaObject>
#include <QObject>
#include <QTimer>

std::shared_ptr<UiQueue> UiQueue::create(QObject* context, LogSink sink) {
  return std::shared_ptr<UiQueue>(new UiQueue(context, std::move(sink)));
}

UiQueue::UiQueue(QObject* context, LogSink sink) : context_(context), sink_(std::move(sink)) {}

void UiQueue::post(std::function<void()> change) {
  push(std::move(change));
}

void UiQueue::post_log(LogLine line) {
  push(std::move(line));
}

void UiQueue::push(Item item) {
  std::lock_guard lock(mutex_);
  if (closed_) return;
  items_.push_back(std::move(item));
  if (wake_pending_) return;
  wake_pending_ = true;
  // Posted under the lock: close() takes it too, so the context cannot be
  // destroyed between the check above and this call. Qt drops the call if
  // the context is gone by the time it would run.
  QMetaObject::invokeMethod(
      context_, [self = shared_from_this()] { self->on_wake(); }, Qt::QueuedConnection);
}

void UiQueue::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  items_.clear();
}

void UiQueue::on_wake() {
  const auto since_last = std::chrono::steady_clock::now() - last_drain_;
  if (since_last >= kCoalesceInterval) {
    drain();
  } else {
    schedule_drain(std::chrono::ceil<std::chrono::milliseconds>(kCoalesceInterval - since_last));
  }
}

void UiQueue::schedule_drain(std::chrono::milliseconds delay) {
  QTimer::singleShot(delay, context_, [self = shared_from_this()] { self->drain(); });
}

void UiQueue::drain() {
  for (int budget = kMaxItemsPerDrain; budget > 0;) {
    std::vector<LogLine> lines;
    std::function<void()> change;
    {
      std::lock_guard lock(mutex_);
      if (closed_ || items_.empty()) {
        wake_pending_ = false;
        last_drain_ = std::chrono::steady_clock::now();
        return;
      }
      while (budget > 0 && !items_.empty() && std::holds_alternative<LogLine>(items_.front())) {
        lines.push_back(std::get<LogLine>(std::move(items_.front())));
        items_.pop_front();
        --budget;
      }
      if (lines.empty()) {
        change = std::get<std::function<void()>>(std::move(items_.front()));
        items_.pop_front();
        --budget;
        // A change may open a modal box whose own event loop runs until the
        // user closes it; what is posted behind it must keep flowing
        // meanwhile, in order, so a drain is set up for the nested loop.
        if (!items_.empty())
          schedule_drain(std::chrono::milliseconds(0));
        else
          wake_pending_ = false;
      }
    }
    if (!lines.empty()) {
      sink_(lines);
    } else {
      change();
    }
  }
  schedule_drain(std::chrono::milliseconds(0));
}
