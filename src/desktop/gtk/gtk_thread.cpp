/*
 * Runs GTK's loop on its own thread and passes it work from others. onGtk puts functions in a
 * mutex-guarded queue and schedules drain, which runs them in order. stopGtk closes the queue,
 * then has finish run the atGtkEnd functions and quit the loop.
 */
#include <gtk/gtk.h>

#include <deque>
#include <future>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "desktop/gtk_thread.hpp"

namespace zarnik::desktop {

namespace {

struct Loop {
  std::mutex mu;
  bool running = false;
  bool woken = false;  // a drain is queued in GTK's loop
  std::deque<std::function<void()>> queue;
  std::thread thread;
  std::thread::id id;
  std::vector<std::function<void()>> atEnd;  // GTK thread only
};

Loop& loop() {
  static Loop l;
  return l;
}

gboolean drain(gpointer) {
  Loop& l = loop();
  for (;;) {
    std::function<void()> fn;
    {
      const std::lock_guard lock(l.mu);
      if (l.queue.empty()) {
        // Cleared under the same lock that saw the queue empty, so a later push schedules a new
        // drain.
        l.woken = false;
        return G_SOURCE_REMOVE;
      }
      fn = std::move(l.queue.front());
      l.queue.pop_front();
    }
    // Runs unlocked, so fn may itself call onGtk.
    fn();
  }
}

gboolean finish(gpointer) {
  for (auto& fn : std::exchange(loop().atEnd, {})) fn();
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

}  // namespace

bool startGtk() {
  Loop& l = loop();
  std::promise<bool> started;
  auto result = started.get_future();
  std::thread thread([&started] {
    if (!gtk_init_check(nullptr, nullptr)) {
      started.set_value(false);
      return;
    }
    started.set_value(true);
    gtk_main();
  });
  if (!result.get()) {
    thread.join();
    return false;
  }
  const std::lock_guard lock(l.mu);
  l.id = thread.get_id();
  l.thread = std::move(thread);
  l.running = true;
  return true;
}

bool onGtk(std::function<void()> fn) {
  Loop& l = loop();
  const std::lock_guard lock(l.mu);
  if (!l.running) return false;
  l.queue.push_back(std::move(fn));
  if (!std::exchange(l.woken, true)) g_idle_add_full(G_PRIORITY_DEFAULT, drain, nullptr, nullptr);
  return true;
}

bool onGtkThread() {
  Loop& l = loop();
  const std::lock_guard lock(l.mu);
  return l.running && std::this_thread::get_id() == l.id;
}

void atGtkEnd(std::function<void()> fn) {
  loop().atEnd.push_back(std::move(fn));
}

void stopGtk() {
  Loop& l = loop();
  std::deque<std::function<void()>> dropped;
  {
    const std::lock_guard lock(l.mu);
    if (!l.running) return;
    l.running = false;
    dropped.swap(l.queue);
  }
  // Destroyed outside the lock, since this can run destructors of what the functions captured,
  // such as a promise whose waiter then wakes with an error.
  dropped.clear();
  g_idle_add_full(G_PRIORITY_DEFAULT, finish, nullptr, nullptr);
  // The GTK thread must not call stopGtk, as a thread cannot join itself.
  l.thread.join();
}

}  // namespace zarnik::desktop
