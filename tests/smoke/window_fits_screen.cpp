// The window on a 1280 x 720 screen (a 1920 x 1080 laptop at 150 %), in a
// real X server without a window manager: the window the program builds,
// on the xcb platform with its real timers, lists the devices of a
// simulated master and runs a real batch; while the batch runs, the whole
// window, its progress panel and Cancel lie inside the screen, as Qt and as
// the X server (xwininfo) see it. The finder holds the search, so the batch
// is still running when it is looked at. The buttons are pressed from
// inside (QTest): this machine has no way to send the X server input.
//
//   window_fits_screen     exit 0 when everything is inside; 1 with the reason

#include <QApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QTest>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include <curl/curl.h>

#include "app/iodd_gui.h"
#include "app/status_log.h"
#include "core/startup_settings.h"
#include "sim/simulator.h"

namespace {

int failures = 0;

void check(bool ok, const QString& what) {
  std::printf("%s %s\n", ok ? "ok:  " : "FAIL:", what.toUtf8().constData());
  if (!ok) ++failures;
}

QString rect_text(const QRect& r) {
  return QStringLiteral("%1x%2 at %3,%4").arg(r.width()).arg(r.height()).arg(r.x()).arg(r.y());
}

bool wait_until(const std::function<bool()>& done, int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    QTest::qWait(10);
  }
  return true;
}

// A box would wait for a user who is not there: each one is a failure,
// said and answered at once.
class FailingDialogs : public Dialogs {
 public:
  void error(QWidget*, const QString& title, const QString& text) override { box(title, text); }
  void warning(QWidget*, const QString& title, const QString& text) override { box(title, text); }
  bool question(QWidget*, const QString& title, const QString& text, const QString&, const QString&) override {
    box(title, text);
    return false;
  }
  QStringList open_files(QWidget*, const QString&, const QString&) override { return {}; }
  QString save_file(QWidget*, const QString&, const QString&) override { return {}; }

 private:
  static void box(const QString& title, const QString& text) {
    check(false, QStringLiteral("a box: %1: %2").arg(title, text));
  }
};

// The window as the X server has it: "Absolute upper-left X/Y", "Width",
// "Height" of the window named Tavrin.
QRect x_server_geometry() {
  QProcess xwininfo;
  xwininfo.start(QStringLiteral("xwininfo"), {QStringLiteral("-name"), QStringLiteral("Tavrin")});
  if (!xwininfo.waitForFinished(5000) || xwininfo.exitCode() != 0) return {};
  const QString out = QString::fromLocal8Bit(xwininfo.readAllStandardOutput());
  auto field = [&](const char* name) {
    const QRegularExpressionMatch m = QRegularExpression(QString::fromLatin1(name) + R"(:\s+(-?\d+))").match(out);
    return m.hasMatch() ? m.captured(1).toInt() : -100000;
  };
  return {field("Absolute upper-left X"), field("Absolute upper-left Y"), field("Width"), field("Height")};
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  curl_global_init(CURL_GLOBAL_DEFAULT);
  // The script runs it in a fresh directory of its own: archives land here.
  const std::filesystem::path work = std::filesystem::current_path();

  nlohmann::json config;
  config["cert_dir"] = (work / "certs").string();
  config["orvel45"] = {{"octet", 98}, {"ports", {{{"product_name", "PX-310 Pressure Sensor"}}}}};
  config["orvel20"] = nullptr;
  config["finder"] = {{"port", 0}, {"products", {{{"product_name", "PX-310 Pressure Sensor"}, {"iodd_id", 1000}}}}};
  sim::Simulator world(config);
  setenv("CURL_CA_BUNDLE", world.ca_file().c_str(), 1);
  tavrin::override_startup_settings({"marbles", world.finder()->base_url()});
  sim::ScriptedReply stall;
  stall.fault = sim::ScriptedReply::Fault::Stall;
  stall.stall = std::chrono::milliseconds(4000);
  world.finder()->script_search("PX-310 Pressure Sensor", {stall});

  QApplication app(argc, argv);
  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  std::printf("screen %s, available %s\n", rect_text(screen).toUtf8().constData(),
              rect_text(QGuiApplication::primaryScreen()->availableGeometry()).toUtf8().constData());

  IoddGui window(std::make_unique<FailingDialogs>());
  window.show();
  if (!QTest::qWaitForWindowExposed(&window, 10000)) {
    std::printf("FAIL: the window was never shown\n");
    return 1;
  }
  QTest::keyClicks(window.ip_entry, QString::fromStdString(world.orvel45()->host()));
  QTest::mouseClick(window.get_devices_btn, Qt::LeftButton);
  check(wait_until([&] { return window.listbox->count() == 1; }, 10000), QStringLiteral("the master's device listed"));
  window.listbox->selectAll();
  QTest::mouseClick(window.action_buttons().value(0), Qt::LeftButton);
  check(wait_until([&] { return window.cancel_btn->isVisible() && window.progress_frame->isVisible(); }, 5000),
        QStringLiteral("the batch runs, its panel and Cancel shown"));
  QTest::qWait(200);  // the layout settles

  const QRect frame = window.frameGeometry();
  check(screen.contains(frame), QStringLiteral("window %1 inside the screen").arg(rect_text(frame)));
  for (QWidget* part : {static_cast<QWidget*>(window.progress_frame), static_cast<QWidget*>(window.progress_bar),
                        static_cast<QWidget*>(window.cancel_btn)}) {
    const QRect on_screen(part->mapToGlobal(QPoint(0, 0)), part->size());
    check(part->isVisible() && screen.contains(on_screen),
          QStringLiteral("%1 %2 inside the screen").arg(part->metaObject()->className(), rect_text(on_screen)));
  }
  const QRect x_window = x_server_geometry();
  check(x_window.isValid() && screen.contains(x_window),
        QStringLiteral("the X server's window %1 inside the screen").arg(rect_text(x_window)));
  check(world.orvel45_uploads()->uploads().empty(), QStringLiteral("still in the batch when looked at"));
  if (failures != 0) std::printf("the log:\n%s", window.status_box->toPlainText().toUtf8().constData());

  std::fflush(stdout);
  // As the program itself leaves: a worker may still wait on the finder.
  std::_Exit(failures == 0 ? 0 : 1);
}
