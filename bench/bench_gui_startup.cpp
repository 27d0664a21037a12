// Start-up: from a fresh process to the first painted window, and memory.
//
//   bench_gui_startup [RUNS] [PATH_TO_TAVRIN]     (defaults 10 and ./tavrin)
//
// Each run starts this program again as a child that does what tavrin's
// main does (libcurl set-up, QApplication, IoddGui, show) and reports when
// the window has painted for the first time, measured from the parent's
// spawn on the shared monotonic clock, with its peak RSS. The parent prints
// the median and the spread. When the tavrin binary is found it is also
// started on its own, and its peak RSS read once it has settled.

#include <QApplication>
#include <QEvent>
#include <QTimer>

#include <curl/curl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app/iodd_gui.h"
#include "bench/peak_rss.h"

extern char** environ;

namespace {

long long monotonic_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1'000'000'000LL + ts.tv_nsec;
}

long peak_rss_kib_self() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

class FirstPaint : public QObject {
 public:
  explicit FirstPaint(long long spawned_ns) : spawned_ns_(spawned_ns) {}
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint && !reported_) {
      reported_ = true;
      // Report after this paint has finished, from the event loop.
      QTimer::singleShot(0, [this] {
        std::printf("%lld %ld\n", monotonic_ns() - spawned_ns_, peak_rss_kib_self());
        std::fflush(stdout);
        std::_Exit(0);
      });
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  long long spawned_ns_;
  bool reported_ = false;
};

int child(int argc, char* argv[], long long spawned_ns) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  QApplication app(argc, argv);
  IoddGui window;
  FirstPaint first_paint(spawned_ns);
  window.centralWidget()->installEventFilter(&first_paint);
  window.show();
  return app.exec();
}

// Runs `argv` and returns its standard output.
std::string run_and_read(std::vector<std::string> args) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  std::vector<char*> raw;
  for (std::string& a : args) raw.push_back(a.data());
  raw.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, raw[0], &actions, nullptr, raw.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(pipe_fds[1]);
  std::string out;
  if (rc == 0) {
    char buffer[256];
    ssize_t n;
    while ((n = read(pipe_fds[0], buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<std::size_t>(n));
    int status = 0;
    waitpid(pid, &status, 0);
  }
  close(pipe_fds[0]);
  return out;
}

// Starts the real binary, waits until its peak RSS stops growing, stops it.
void measure_binary(const std::string& path) {
  if (access(path.c_str(), X_OK) != 0) {
    std::printf("tavrin binary not found at %s: skipped its RSS\n", path.c_str());
    return;
  }
  std::vector<std::string> args{path};
  std::vector<char*> raw{args[0].data(), nullptr};
  pid_t pid = 0;
  if (posix_spawn(&pid, raw[0], nullptr, nullptr, raw.data(), environ) != 0) return;
  long previous = -1;
  long now = 0;
  for (int i = 0; i < 50; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    now = bench::peak_rss_kib(pid);
    if (now > 0 && now == previous) break;
    previous = now;
  }
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  std::printf("tavrin binary, settled after start: peak RSS %.1f MiB\n", static_cast<double>(now) / 1024.0);
}

}  // namespace

int main(int argc, char* argv[]) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  if (argc == 3 && std::strcmp(argv[1], "--child") == 0) {
    int child_argc = 1;
    return child(child_argc, argv, std::atoll(argv[2]));
  }
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
  const std::string binary = argc > 2 ? argv[2] : "./tavrin";
  const std::string self = "/proc/self/exe";
  char self_path[4096] = {};
  if (readlink(self.c_str(), self_path, sizeof self_path - 1) <= 0) return 1;

  std::vector<double> ms;
  long peak_kib = 0;
  for (int i = 0; i < runs; ++i) {
    const std::string out = run_and_read({self_path, "--child", std::to_string(monotonic_ns())});
    long long ns = 0;
    long kib = 0;
    if (std::sscanf(out.c_str(), "%lld %ld", &ns, &kib) != 2) {
      std::printf("run %d gave no figure\n", i);
      continue;
    }
    ms.push_back(static_cast<double>(ns) / 1e6);
    peak_kib = std::max(peak_kib, kib);
  }
  if (ms.empty()) return 1;
  std::sort(ms.begin(), ms.end());
  std::printf("start-up to first painted window over %zu runs: median %.1f ms, min %.1f ms, max %.1f ms\n", ms.size(),
              ms[ms.size() / 2], ms.front(), ms.back());
  std::printf("peak RSS at first paint: %.1f MiB\n", static_cast<double>(peak_kib) / 1024.0);
  measure_binary(binary);
  return 0;
}
