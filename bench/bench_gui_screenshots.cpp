// Takes the README's screenshots of the real window on the real display:
// the device list after discovery, and a batch in progress with its
// coloured log. The simulated ORVEL4/5 master and finder run in-process.
//
//   bench_gui_screenshots OUTPUT_DIR     (writes device-list.png and batch-in-progress.png)
//
// scripts/screenshots runs it in Xvfb.

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "app/iodd_gui.h"
#include "core/startup_settings.h"
#include "sim/simulator.h"

namespace {

// Slow enough that the batch is caught halfway with its panel showing.
constexpr int kMasterDelayMs = 400;

bool wait_until(const std::function<bool()>& done, int timeout_ms = 30000) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > timeout_ms) return false;
    QTest::qWait(10);
  }
  return true;
}

bool save(QWidget& window, const std::filesystem::path& file) {
  QTest::qWait(300);  // let the last posted changes paint
  if (!window.grab().save(QString::fromStdString(file.string()), "PNG")) {
    std::fprintf(stderr, "bench_gui_screenshots: could not write %s\n", file.c_str());
    return false;
  }
  std::printf("wrote %s\n", file.c_str());
  return true;
}

QPushButton* button_named(IoddGui& gui, const QString& text) {
  for (QPushButton* b : gui.action_buttons()) {
    if (b->text() == text) return b;
  }
  return nullptr;
}

int fail(const char* what) {
  std::fprintf(stderr, "bench_gui_screenshots: %s\n", what);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return fail("usage: bench_gui_screenshots OUTPUT_DIR");
  const std::filesystem::path out = std::filesystem::absolute(argv[1]);
  std::filesystem::create_directories(out);
  QApplication app(argc, argv);

  const auto work = std::filesystem::temp_directory_path() / ("tavrin-screenshots." + std::to_string(getpid()));
  std::filesystem::create_directories(work);
  std::filesystem::current_path(work);

  // The demo's own ORVEL4/5 master (scripts/run-demo), at its fixed address,
  // so the pictures show what a newcomer will see; slowed down so the batch
  // is caught halfway. scripts/screenshots gives the program a private
  // network namespace, so the fixed address never meets a running demo.
  nlohmann::json config;
  config["cert_dir"] = (work / "certs").string();
  config["orvel45"] = {{"address", "127.0.0.45"}, {"per_request_delay_ms", kMasterDelayMs}};
  config["orvel20"] = nullptr;
  config["finder"] = {{"port", 0}};
  sim::Simulator world(config);
  setenv("CURL_CA_BUNDLE", world.ca_file().c_str(), 1);
  tavrin::override_startup_settings({"marbles", world.finder()->base_url()});

  IoddGui gui;
  gui.show();
  if (!QTest::qWaitForWindowExposed(&gui)) return fail("the window was never shown");

  QTest::mouseClick(gui.orvel45_type_radio, Qt::LeftButton);
  QTest::keyClicks(gui.ip_entry, QString::fromStdString(world.orvel45()->host()));
  QTest::mouseClick(gui.get_devices_btn, Qt::LeftButton);
  if (!wait_until([&] { return gui.listbox->count() == 3; })) return fail("discovery did not list the devices");
  if (!save(gui, out / "device-list.png")) return 1;

  QTest::mouseClick(gui.select_all_btn, Qt::LeftButton);
  QPushButton* download = button_named(gui, "Download and Upload IODD for Selected Device(s)");
  if (download == nullptr) return fail("the download button is missing");
  QTest::mouseClick(download, Qt::LeftButton);
  if (!wait_until([&] { return gui.progress_label->text() == "Progress: 2/3"; })) {
    return fail("the batch did not get to its second device");
  }
  if (!save(gui, out / "batch-in-progress.png")) return 1;

  // Let the batch finish, so nothing is cut off mid-request on the way out.
  wait_until([&] { return gui.progress_label->text() == "Completed"; });
  std::filesystem::current_path(std::filesystem::temp_directory_path());
  std::error_code ignored;
  std::filesystem::remove_all(work, ignored);
  return 0;
}
