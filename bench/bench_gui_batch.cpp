// A large download-and-upload batch driven through the window: does the UI
// thread stay on time while a worker fetches, stores and installs hundreds
// of IODDs, and how much of the batch is the network's own wait?
//
//   bench_gui_batch [DEVICES] [DELAY_MS]     (defaults 200 and 5)
//
// The simulated finder (TLS) and ORVEL4/5 master answer every request after
// DELAY_MS, standing in for a real network's round trip. Prints the total
// batch time, the requests served, the batch time against the sum of every
// request's delay one after another (the job fetches the next device's
// archive while a device uploads, so it can beat that sum; goal: at most
// 0.8x at 20 ms), and the p50/p99/max lateness of a 10 ms timer on the UI
// thread during the batch (goal: p99 below 20 ms). Runs offscreen unless
// QT_QPA_PLATFORM says otherwise.

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/iodd_gui.h"
#include "core/startup_settings.h"
#include "sim/simulator.h"

namespace {

constexpr int kOrvel45Octet = 97;

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1))];
}

QPushButton* button_named(IoddGui& gui, const QString& text) {
  for (QPushButton* b : gui.action_buttons()) {
    if (b->text() == text) return b;
  }
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  const int devices = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
  const int delay_ms = argc > 2 ? std::max(0, std::atoi(argv[2])) : 5;
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);

  // A scratch working directory: the batch stores every archive there.
  const auto work = std::filesystem::temp_directory_path() / ("bench_gui_batch." + std::to_string(getpid()));
  std::filesystem::create_directories(work);
  std::filesystem::current_path(work);

  std::vector<std::string> names;
  nlohmann::json products = nlohmann::json::array();
  for (int i = 0; i < devices; ++i) {
    names.push_back("Bench Sensor " + std::to_string(i + 1));
    products.push_back({{"product_name", names.back()}, {"iodd_id", 5000 + i}});
  }
  nlohmann::json config;
  config["cert_dir"] = (work / "certs").string();
  config["orvel45"] = {{"octet", kOrvel45Octet}, {"per_request_delay_ms", delay_ms}};
  config["orvel20"] = nullptr;
  config["finder"] = {{"port", 0}, {"products", products}, {"per_request_delay_ms", delay_ms}};
  sim::Simulator world(config);
  setenv("CURL_CA_BUNDLE", world.ca_file().c_str(), 1);
  tavrin::override_startup_settings({"marbles", world.finder()->base_url()});

  IoddGui gui;
  gui.show();
  gui.ip_address.set(QString::fromStdString(world.orvel45()->host()));
  gui.reset_device_list();
  for (const auto& n : names) gui.append_device(QString::fromStdString(n));
  gui.update_action_buttons();
  gui.listbox->selectAll();
  QApplication::processEvents();

  // The UI thread's punctuality: a 10 ms timer, lateness = how much later
  // than 10 ms after the previous tick each tick came.
  std::vector<double> lateness_ms;
  QElapsedTimer tick_clock;
  QTimer ticker;
  ticker.setTimerType(Qt::PreciseTimer);
  ticker.setInterval(10);
  QObject::connect(&ticker, &QTimer::timeout, [&] {
    const double interval = static_cast<double>(tick_clock.nsecsElapsed()) / 1e6;
    tick_clock.restart();
    lateness_ms.push_back(std::max(0.0, interval - 10.0));
  });

  QPushButton* start = button_named(gui, "Download and Upload IODD for Selected Device(s)");
  if (start == nullptr) {
    std::fprintf(stderr, "bench_gui_batch: the download button is missing\n");
    return 1;
  }
  const std::size_t requests_before = world.orvel45()->request_count() + world.finder()->server().request_count();
  QElapsedTimer batch;
  batch.start();
  tick_clock.start();
  ticker.start();
  start->click();
  while (gui.progress_label->text() != "Completed") {
    QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    if (batch.elapsed() > 10 * 60 * 1000) {
      std::fprintf(stderr, "bench_gui_batch: the batch did not complete within 10 minutes (label: %s)\n",
                   gui.progress_label->text().toUtf8().constData());
      return 1;
    }
  }
  const double total_s = static_cast<double>(batch.nsecsElapsed()) / 1e9;
  ticker.stop();

  const std::size_t finder_requests = world.finder()->server().request_count();
  const std::size_t master_requests = world.orvel45()->request_count();
  const std::size_t requests = finder_requests + master_requests - requests_before;
  const std::size_t uploads = world.orvel45_uploads()->uploads().size();
  // Every request's delay one after another: what a batch that waits for
  // each request before the next would spend in the network alone.
  const double delay_s = static_cast<double>(requests) * delay_ms / 1000.0;

  std::printf("bench_gui_batch: %d devices, per-request delay %d ms, offscreen=%s\n", devices, delay_ms,
              qgetenv("QT_QPA_PLATFORM").constData());
  std::printf("  total batch time:        %.2f s (%.1f ms per device)\n", total_s, total_s * 1000.0 / devices);
  std::printf("  uploads received:        %zu of %d\n", uploads, devices);
  std::printf("  requests served:         %zu (finder %zu, master %zu)\n", requests, finder_requests, master_requests);
  std::printf("  sequential request time: %.2f s; the batch took %.2fx that\n", delay_s,
              delay_s > 0 ? total_s / delay_s : 0.0);
  std::printf("  UI 10 ms timer lateness: p50 %.2f ms, p99 %.2f ms, max %.2f ms over %zu ticks (goal p99 < 20 ms)\n",
              percentile(lateness_ms, 0.5), percentile(lateness_ms, 0.99),
              lateness_ms.empty() ? 0.0 : *std::max_element(lateness_ms.begin(), lateness_ms.end()),
              lateness_ms.size());

  std::filesystem::current_path(std::filesystem::temp_directory_path());
  std::error_code ignored;
  std::filesystem::remove_all(work, ignored);
  return 0;
}
