/*
 * Looks at an X display and acts on it through one connection. Window lists, titles and states
 * come from properties that the window manager and the clients set, filtered by `find`; pixels are
 * read from the root window, so they show what is on the screen. Closing and minimising are
 * requests to the window manager, while clicks and keys are made with XTest. The acting methods
 * flush or sync before they return, but the window manager answers in its own time, so a caller
 * has to poll for the effect.
 */
#include "x_screen.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <memory>
#include <stdexcept>

namespace zarnik::testing {

namespace {

// Memory handed out by Xlib must go back through XFree, not `delete`.
struct XFreer {
  void operator()(void* p) const { XFree(p); }
};

// A window property of 32-bit items, as Xlib hands them: in longs.
std::vector<unsigned long> property(Display* d, Window w, const char* name, Atom type) {
  Atom actual = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  // The length is counted in 32-bit units, so at most 1024 items are read. A property that does
  // not exist is still a Success, but with null data, and gives an empty result.
  if (XGetWindowProperty(d, w, XInternAtom(d, name, False), 0, 1024, False, type, &actual, &format,
                         &count, &after, &data) != Success ||
      !data) {
    return {};
  }
  const std::unique_ptr<unsigned char, XFreer> own(data);
  // Items of 8 or 16 bits are packed more tightly, and reading them as longs would run past the
  // buffer.
  if (format != 32) return {};
  const auto* items = reinterpret_cast<unsigned long*>(data);
  return {items, items + count};
}

// The text has 8-bit items, so `count` is in bytes and the limit of 1024 units is 4096 bytes. A
// window without the property gets an empty title.
std::string title(Display* d, Window w) {
  Atom actual = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, w, XInternAtom(d, "_NET_WM_NAME", False), 0, 1024, False,
                         XInternAtom(d, "UTF8_STRING", False), &actual, &format, &count, &after,
                         &data) != Success ||
      !data) {
    return {};
  }
  const std::unique_ptr<unsigned char, XFreer> own(data);
  return {reinterpret_cast<char*>(data), count};
}

// Windows come and go while the tests look at them: a request about one that just went is not
// an error of the test.
int ignore(Display*, XErrorEvent*) {
  return 0;
}

}  // namespace

XScreen::XScreen() : display_(XOpenDisplay(nullptr)) {
  if (!display_) throw std::runtime_error("no X display");
  // The handler holds for the whole process, not just this connection. Xlib's default one would
  // exit the program on the first request about a vanished window.
  XSetErrorHandler(ignore);
}

XScreen::~XScreen() {
  XCloseDisplay(display_);
}

std::vector<XScreen::Win> XScreen::find(std::string_view wanted, bool dialog) {
  Display* d = display_;
  // Lets the server finish earlier requests before the list is read.
  XSync(d, False);
  const Atom dialogType = XInternAtom(d, "_NET_WM_WINDOW_TYPE_DIALOG", False);
  std::vector<Win> out;
  for (Win w : property(d, DefaultRootWindow(d), "_NET_CLIENT_LIST", XA_WINDOW)) {
    if (title(d, w) != wanted) continue;
    // One matching type among several makes a dialog; a window that sets no type counts as a
    // normal one.
    bool isDialog = false;
    for (Win type : property(d, w, "_NET_WM_WINDOW_TYPE", XA_ATOM)) isDialog |= type == dialogType;
    if (isDialog == dialog) out.push_back(w);
  }
  return out;
}

std::vector<XScreen::Win> XScreen::windows(std::string_view title) {
  return find(title, false);
}

std::vector<XScreen::Win> XScreen::dialogs(std::string_view title) {
  return find(title, true);
}

XScreen::Rect XScreen::frame(Win w) {
  XWindowAttributes a{};
  // A window that is gone gives a rectangle of zeros.
  if (!XGetWindowAttributes(display_, w, &a)) return {};
  Rect r{0, 0, a.width, a.height};
  Window child = None;
  // The attributes give a position relative to the parent, which may be the window manager's
  // frame, so the window's own corner is translated to the root instead.
  XTranslateCoordinates(display_, w, DefaultRootWindow(display_), 0, 0, &r.x, &r.y, &child);
  return r;
}

XScreen::Rect XScreen::size() {
  return {0, 0, DisplayWidth(display_, DefaultScreen(display_)),
          DisplayHeight(display_, DefaultScreen(display_))};
}

XScreen::Win XScreen::active() {
  const auto got = property(display_, DefaultRootWindow(display_), "_NET_ACTIVE_WINDOW", XA_WINDOW);
  // 0 when the property is missing or empty.
  return got.empty() ? 0 : got[0];
}

bool XScreen::minimised(Win w) {
  // WM_STATE is both the property's name and its type; its first item is the state.
  const Atom state = XInternAtom(display_, "WM_STATE", False);
  const auto got = property(display_, w, "WM_STATE", state);
  return !got.empty() && got[0] == IconicState;
}

// The event goes to the root window, with the masks a window manager listens on, and `w` inside it
// names the target. The data items that are not set here stay zero.
void XScreen::sendToRoot(Win w, const char* message, long a0, long a1) {
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = w;
  e.xclient.message_type = XInternAtom(display_, message, False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = a0;
  e.xclient.data.l[1] = a1;
  XSendEvent(display_, DefaultRootWindow(display_), False,
             SubstructureRedirectMask | SubstructureNotifyMask, &e);
  XFlush(display_);
}

void XScreen::close(Win w) {
  // In the EWMH message the second value is the source of the request; 2 stands for a direct user
  // action.
  sendToRoot(w, "_NET_CLOSE_WINDOW", CurrentTime, 2);
}

void XScreen::minimise(Win w) {
  XIconifyWindow(display_, w, DefaultScreen(display_));
  XFlush(display_);
}

void XScreen::resize(Win w, int width, int height) {
  XResizeWindow(display_, w, static_cast<unsigned>(width), static_cast<unsigned>(height));
  XFlush(display_);
}

void XScreen::click(int x, int y) {
  XTestFakeMotionEvent(display_, DefaultScreen(display_), x, y, CurrentTime);
  XSync(display_, False);
  // A press that follows the motion at once may reach the page before it knows where the
  // pointer is; people take a moment too.
  XTestFakeButtonEvent(display_, Button1, True, 100);
  // Delays count from the previous event, so the button stays down for 100 ms.
  XTestFakeButtonEvent(display_, Button1, False, 100);
  XSync(display_, False);
}

// Presses the bare key without modifiers, so "A" and "a" give the same key press.
void XScreen::key(const char* name) {
  const KeyCode code = XKeysymToKeycode(display_, XStringToKeysym(name));
  XTestFakeKeyEvent(display_, code, True, 100);
  XTestFakeKeyEvent(display_, code, False, 100);
  XSync(display_, False);
}

std::uint32_t XScreen::pixel(int x, int y) {
  XImage* image = XGetImage(display_, DefaultRootWindow(display_), x, y, 1, 1, AllPlanes, ZPixmap);
  // A failed read returns 0, which a caller cannot tell from black.
  if (!image) return 0;
  const auto value = static_cast<std::uint32_t>(XGetPixel(image, 0, 0) & 0xffffff);
  XDestroyImage(image);
  return value;
}

// Copies what the screen shows in the window's place, including anything that covers it. An area
// that is partly off the screen, or empty because the window is gone, cannot be read and gives
// false.
bool XScreen::save(Win w, const std::string& path) {
  const Rect r = frame(w);
  XImage* image =
      XGetImage(display_, DefaultRootWindow(display_), r.x, r.y, static_cast<unsigned>(r.width),
                static_cast<unsigned>(r.height), AllPlanes, ZPixmap);
  if (!image) return false;
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, r.width, r.height);
  guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
  // Rows may be padded, so the offset uses the stride and not width * 3.
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  for (int y = 0; y < r.height; ++y) {
    for (int x = 0; x < r.width; ++x) {
      const unsigned long p = XGetPixel(image, x, y);
      guchar* out = pixels + y * stride + x * 3;
      // The cast keeps the low byte: 0x112233 gives 0x11, 0x22, 0x33. This relies on a display
      // with red in the highest of the three bytes.
      out[0] = static_cast<guchar>(p >> 16);
      out[1] = static_cast<guchar>(p >> 8);
      out[2] = static_cast<guchar>(p);
    }
  }
  XDestroyImage(image);
  const bool saved = gdk_pixbuf_save(pixbuf, path.c_str(), "png", nullptr, nullptr);
  g_object_unref(pixbuf);
  return saved;
}

}  // namespace zarnik::testing
