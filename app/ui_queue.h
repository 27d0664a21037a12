#pragma once

// The one road from any thread to the UI thread. Everything posted runs on
// the UI thread in the order posted, log lines and other changes alike, so
// a job's log lines and its list or progress changes stay in step.
//
// Log lines are coalesced: a burst posted within kCoalesceInterval is
// appended as one batch (one edit block, one scroll), which keeps a worker
// that logs a thousand lines a second from eating the UI thread.

#include <QPointer>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <variant>
#include <vector>

#include "app/log_line.h"

class QObject;

class UiQueue : public std::enable_shared_from_this<UiQueue> {
 public:
  using LogSink = std::function<void(const std::vector<LogLine>&)>;

  static constexpr std::chrono::milliseconds kCoalesceInterval{30};
  // Bounds one turn of the event loop however much a worker has queued; the
  // rest follows on the next turn.
  static constexpr int kMaxItemsPerDrain = 256;

  // `context` lives on the UI thread and owns the queue's drains; `sink`
  // appends a batch of log lines there.
  static std::shared_ptr<UiQueue> create(QObject* context, LogSink sink);

  // Any thread.
  void post(std::function<void()> change);
  void post_log(LogLine line);

  // UI thread, when the context goes away: drops what is pending and every
  // later post, so nothing runs against a window that no longer exists.
  void close();

 private:
  UiQueue(QObject* context, LogSink sink);
  using Item = std::variant<LogLine, std::function<void()>>;
  void push(Item item);
  void on_wake();
  void drain();
  void schedule_drain(std::chrono::milliseconds delay);

  QObject* const context_;
  const LogSink sink_;
  std::mutex mutex_;
  std::deque<Item> items_;
  bool wake_pending_ = false;  // a drain is on its way; posts need not wake one
  bool closed_ = false;
  // UI thread only.
  std::chrono::steady_clock::time_point last_drain_{};
};
