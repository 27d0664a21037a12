// Tavrin: one window, run until the user closes it.

#include <QApplication>

#include <cstdio>
#include <cstdlib>

#include <curl/curl.h>

#include "app/iodd_gui.h"

int main(int argc, char* argv[]) {
  // Before any worker exists: libcurl's global set-up is not thread-safe.
  curl_global_init(CURL_GLOBAL_DEFAULT);
  QApplication app(argc, argv);
  // Lets the desktop match the window to the installed tavrin.desktop entry
  // (and its icon) when the program was started from the menu.
  QGuiApplication::setDesktopFileName("tavrin");
  IoddGui window;
  window.show();
  const int rc = app.exec();
  // Workers may still be blocked on a master or the finder. Leave at once,
  // without the destructors they could still touch: closing never waits for
  // a job and never crashes on one.
  std::fflush(stdout);
  std::_Exit(rc);
}
