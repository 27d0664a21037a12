// The status log under a worker that logs steadily: does the cost of an
// append stay flat as the log grows, and does the UI thread stay on time?
//
//   bench_gui_log [LINES] [LINES_PER_SECOND]     (defaults 100000 and 1000)
//
// Prints, for the first and the last 10 % of the lines, the UI thread's CPU
// time per appended line (everything it spent handling events, divided by
// the lines that arrived meanwhile), the p50/p99/max lateness of a 10 ms
// timer on the UI thread over the whole run, the process CPU share, and the
// CPU cost per line of an append with its repaint, alone and in a batch,
// into an empty log and into the full log.

#include <QApplication>
#include <QElapsedTimer>
#include <QTextDocument>
#include <QTimer>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "app/iodd_gui.h"
#include "app/status_log.h"

namespace {

using Clock = std::chrono::steady_clock;

// CPU time of the calling thread: unlike wall time it does not count the
// moments the thread waits for a core on a busy machine.
Clock::duration thread_cpu() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

// Times every top-level event the UI thread handles, in thread CPU time.
class TimedApplication : public QApplication {
 public:
  using QApplication::QApplication;
  bool notify(QObject* receiver, QEvent* event) override {
    if (depth_++ > 0) {
      const bool handled = QApplication::notify(receiver, event);
      --depth_;
      return handled;
    }
    const auto start = thread_cpu();
    const bool handled = QApplication::notify(receiver, event);
    busy_ += thread_cpu() - start;
    --depth_;
    return handled;
  }
  Clock::duration busy() const { return busy_; }

 private:
  int depth_ = 0;
  Clock::duration busy_{};
};

double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1));
  return values[index];
}

// Median UI CPU time per line of one coalesced batch (`batch` lines in one
// edit block and one scroll, then the repaint), over `rounds` batches.
double batch_append_us(StatusLog* log, int batch, int rounds) {
  std::vector<double> per_line;
  for (int r = 0; r < rounds; ++r) {
    std::vector<LogLine> lines;
    for (int i = 0; i < batch; ++i) lines.push_back({QStringLiteral("probe line %1").arg(i), "success"});
    const auto start = thread_cpu();
    log->append_lines(lines);
    log->viewport()->repaint();
    per_line.push_back(std::chrono::duration<double, std::micro>(thread_cpu() - start).count() / batch);
  }
  std::sort(per_line.begin(), per_line.end());
  return per_line[per_line.size() / 2];
}

}  // namespace

int main(int argc, char* argv[]) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  const int lines = argc > 1 ? std::max(100, std::atoi(argv[1])) : 100000;
  const int rate = argc > 2 ? std::max(1, std::atoi(argv[2])) : 1000;
  TimedApplication app(argc, argv);

  IoddGui window;
  window.show();
  QApplication::processEvents();
  batch_append_us(window.status_box, 30, 20);  // warm-up: fonts, layout caches
  window.status_box->clear();
  const double empty_single_us = batch_append_us(window.status_box, 1, 100);
  window.status_box->clear();
  const double empty_batch_us = batch_append_us(window.status_box, 30, 50);
  window.status_box->clear();

  // Lateness of a 10 ms timer on the UI thread.
  std::vector<double> lateness_ms;
  QTimer tick;
  tick.setTimerType(Qt::PreciseTimer);
  tick.setInterval(10);
  auto last_tick = Clock::now();
  QObject::connect(&tick, &QTimer::timeout, [&] {
    const auto now = Clock::now();
    lateness_ms.push_back(std::chrono::duration<double, std::milli>(now - last_tick).count() - 10.0);
    last_tick = now;
  });

  // Samples of (lines shown, UI busy time) taken every 100 ms.
  struct Sample {
    int lines;
    Clock::duration busy;
  };
  std::vector<Sample> samples;
  QTimer sampler;
  sampler.setInterval(100);
  QObject::connect(&sampler, &QTimer::timeout, [&] {
    samples.push_back({window.status_box->document()->blockCount() - 1, app.busy()});
  });

  const tavrin::LogCallback log = window.log_callback();
  std::atomic<bool> worker_done{false};
  const double cpu_start = cpu_seconds();
  const auto run_start = Clock::now();
  std::thread worker([&] {
    static const char* const kinds[] = {"info", "success", "error"};
    const auto period = std::chrono::nanoseconds(1'000'000'000LL / rate);
    for (int i = 0; i < lines; ++i) {
      std::this_thread::sleep_until(run_start + period * i);
      log("Uploading IODD file for device " + std::to_string(i) + " to ORVEL4/5...", kinds[i % 3]);
    }
    worker_done = true;
  });

  tick.start();
  sampler.start();
  QTimer done_check;
  QObject::connect(&done_check, &QTimer::timeout, [&] {
    if (worker_done && window.status_box->document()->blockCount() - 1 == lines) app.quit();
  });
  done_check.start(50);
  app.exec();
  worker.join();
  const double wall = std::chrono::duration<double>(Clock::now() - run_start).count();
  const double cpu = cpu_seconds() - cpu_start;
  samples.push_back({window.status_box->document()->blockCount() - 1, app.busy()});

  // UI time per line over the samples that cover a stretch of the lines.
  auto cost_between = [&](int from_line, int to_line) {
    const Sample* first = nullptr;
    const Sample* last = nullptr;
    for (const Sample& s : samples) {
      if (first == nullptr && s.lines >= from_line) first = &s;
      if (s.lines <= to_line) last = &s;
    }
    if (first == nullptr || last == nullptr || last->lines <= first->lines) return 0.0;
    return std::chrono::duration<double, std::micro>(last->busy - first->busy).count() / (last->lines - first->lines);
  };
  const int edge = std::max(100, lines / 10);

  const double full_single_us = batch_append_us(window.status_box, 1, 100);
  const double full_batch_us = batch_append_us(window.status_box, 30, 50);
  std::printf("lines %d at %d/s, %.1f s wall, CPU %.1f %% of one core\n", lines, rate, wall, 100.0 * cpu / wall);
  std::printf("UI time per appended line: first %d lines %.1f us, last %d lines %.1f us\n", edge, cost_between(0, edge),
              edge, cost_between(lines - edge, lines));
  std::printf(
      "append + repaint, CPU per line: one line alone: empty log %.1f us, %d-line log %.1f us; "
      "batch of 30: empty log %.1f us, %d-line log %.1f us\n",
      empty_single_us, lines, full_single_us, empty_batch_us, lines, full_batch_us);
  std::printf("10 ms timer lateness: p50 %.2f ms, p99 %.2f ms, max %.2f ms (%zu ticks)\n", percentile(lateness_ms, 0.5),
              percentile(lateness_ms, 0.99), percentile(lateness_ms, 1.0), lateness_ms.size());
  std::fflush(stdout);
  std::_Exit(0);
}
