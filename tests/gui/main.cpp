// Widget tests need a QApplication before any widget exists; CTest runs
// them with QT_QPA_PLATFORM=offscreen.

#include <QApplication>

#include <gtest/gtest.h>

namespace {

QtMessageHandler default_handler = nullptr;

// The offscreen platform says this for every window it shows.
void drop_platform_noise(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (message == QLatin1String("This plugin does not support propagateSizeHints()")) return;
  default_handler(type, context, message);
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Listing the tests (CTest's discovery does it at build time, without the
  // test environment) needs no window system.
  if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
  // Without a display anywhere, run headless rather than abort.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY") &&
      qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
  }
  default_handler = qInstallMessageHandler(drop_platform_noise);
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
