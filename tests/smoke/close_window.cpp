// Asks the X window titled like the first argument to close, as a window
// manager's close button does (WM_DELETE_WINDOW), so the smoke test closes
// Tavrin the way a user would. Waits up to 20 s for the window to appear.
//
//   close_window TITLE     exit 0 when the request was sent

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

namespace {

Window find_window(Display* display, Window root, const std::string& title) {
  Window parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  if (XQueryTree(display, root, &root, &parent, &children, &count) == 0) return 0;
  Window found = 0;
  for (unsigned int i = 0; i < count && found == 0; ++i) {
    char* name = nullptr;
    if (XFetchName(display, children[i], &name) != 0 && name != nullptr) {
      if (title == name) found = children[i];
      XFree(name);
    }
    if (found == 0) found = find_window(display, children[i], title);
  }
  if (children != nullptr) XFree(children);
  return found;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: close_window TITLE\n");
    return 2;
  }
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "close_window: cannot open the display\n");
    return 2;
  }
  Window window = 0;
  for (int attempt = 0; attempt < 200 && window == 0; ++attempt) {
    window = find_window(display, DefaultRootWindow(display), argv[1]);
    if (window == 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (window == 0) {
    std::fprintf(stderr, "close_window: no window titled \"%s\"\n", argv[1]);
    XCloseDisplay(display);
    return 1;
  }
  XEvent event;
  std::memset(&event, 0, sizeof(event));
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, window, False, NoEventMask, &event);
  XFlush(display);
  XCloseDisplay(display);
  std::printf("close_window: asked \"%s\" to close\n", argv[1]);
  return 0;
}
