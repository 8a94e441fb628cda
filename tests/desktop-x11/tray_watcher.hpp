#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct _GDBusConnection;
struct _GMainContext;
struct _GMainLoop;

namespace zarnik::testing {

// A minimal StatusNotifier watcher on the session bus, as a desktop's panel would run it: tray
// icons register with it, and the tests read and click their menus through it.
class TrayWatcher {
 public:
  TrayWatcher();
  ~TrayWatcher();
  TrayWatcher(const TrayWatcher&) = delete;
  TrayWatcher& operator=(const TrayWatcher&) = delete;

  // Waits until an icon registered after the last `forget`; false after 20 seconds.
  bool waitItem();
  void forget();
  // Whether the registered icon is still on the bus.
  bool itemAlive();

  std::string title();
  // The visible labels of the icon's menu, in order.
  std::vector<std::string> labels();
  void click(std::size_t position);
  // The middle click on the icon.
  void secondaryActivate();

  // Called by the bus when an icon registers.
  void registered(const std::string& sender, const std::string& path);

 private:
  struct Item {
    std::string bus;
    std::string path;
  };
  Item item();
  std::vector<int> menuIds(std::vector<std::string>* labels);

  _GDBusConnection* bus_ = nullptr;
  _GMainContext* context_ = nullptr;
  _GMainLoop* loop_ = nullptr;
  unsigned owner_ = 0;
  unsigned object_ = 0;
  std::thread thread_;

  std::mutex mu_;
  std::condition_variable cv_;
  Item item_;
};

}  // namespace zarnik::testing
