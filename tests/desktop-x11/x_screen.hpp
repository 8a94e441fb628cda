#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct _XDisplay;  // Xlib's Display

namespace zarnik::testing {

// The X display the tests run on, seen as a user and a window manager's client would see it.
class XScreen {
 public:
  using Win = unsigned long;
  struct Rect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
  };

  XScreen();  // the display of $DISPLAY
  ~XScreen();
  XScreen(const XScreen&) = delete;
  XScreen& operator=(const XScreen&) = delete;

  // Managed windows with this exact title: normal ones, or dialogs.
  std::vector<Win> windows(std::string_view title);
  std::vector<Win> dialogs(std::string_view title);
  Rect frame(Win w);
  Rect size();
  Win active();
  bool minimised(Win w);

  void close(Win w);
  void minimise(Win w);
  void resize(Win w, int width, int height);
  // A left click at a point of the screen, as the user's mouse makes it.
  void click(int x, int y);
  // A press and release of one key, by its X name ("Down", "Return"), as the keyboard makes it.
  void key(const char* name);

  // 0xRRGGBB of one pixel of the screen.
  std::uint32_t pixel(int x, int y);
  // The window's part of the screen as a PNG file.
  bool save(Win w, const std::string& path);

 private:
  std::vector<Win> find(std::string_view title, bool dialog);
  void sendToRoot(Win w, const char* message, long a0, long a1);

  _XDisplay* display_;
};

}  // namespace zarnik::testing
