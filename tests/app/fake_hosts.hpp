#pragma once

// Window and tray hosts that record what they are asked, and a fixture that runs the program's
// main loop on them.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/shell/main_loop.hpp"
#include "app/shell/window.hpp"

namespace zarnik::app::fake {

struct ViewState {
  WindowOptions options;
  int minWidth = 0;
  int minHeight = 0;
  std::string url;
  std::vector<Frame> frames;
  bool minimised = false;
  int restores = 0;
  int raises = 0;
  int terminates = 0;
  bool running = false;
  bool closing = false;  // the user closed it, or it was terminated
  bool destroyed = false;
  std::deque<std::function<void(View&)>> queue;
};

struct TrayState {
  bool running = false;
  bool quit = false;
  bool icon = false;
  std::string tooltip;
  std::function<void()> click;
  std::vector<std::string> titles;  // of every item, as added or changed
  std::vector<std::function<void()>> clicked;
  std::vector<std::string> added;     // the titles items were added with
  std::vector<std::string> relabels;  // every title change
};

// Everything the hosts were asked, under one lock: a test waits here for what it expects.
struct Board {
  std::mutex mu;
  std::condition_variable cv;
  int failures = 0;  // windows the host cannot create before it can again
  int creates = 0;
  std::deque<ViewState> views;  // references stay valid as views are added
  TrayState tray;
  std::vector<std::string> opened;  // addresses given to the browser
  std::vector<std::string> errors;

  template <typename Fn>
  auto with(Fn fn) {
    std::lock_guard lock(mu);
    struct Notify {
      std::condition_variable& cv;
      ~Notify() { cv.notify_all(); }
    } notify{cv};
    return fn();
  }

  // A wait for an event, not a timed test: the bound only turns a hang into a failure.
  template <typename Done>
  bool waitUntil(Done done) {
    std::unique_lock lock(mu);
    if (cv.wait_for(lock, std::chrono::seconds(20), done)) return true;
    ADD_FAILURE() << "the awaited event did not come";
    return false;
  }

  bool windowRunning(std::size_t i) { return views.size() > i && views[i].running; }
};

class FakeView : public View {
 public:
  FakeView(Board& board, ViewState& state) : board_(board), state_(state) {}
  ~FakeView() override {
    board_.with([this] {
      state_.destroyed = true;
      state_.queue.clear();
    });
  }
  void* handle() override { return &state_; }
  void setMinSize(int width, int height) override {
    board_.with([&] {
      state_.minWidth = width;
      state_.minHeight = height;
    });
  }
  void navigate(const std::string& url) override {
    board_.with([&] { state_.url = url; });
  }
  // Runs dispatched work until the window is closed.
  void run() override {
    std::unique_lock lock(board_.mu);
    state_.running = true;
    board_.cv.notify_all();
    for (;;) {
      board_.cv.wait(lock, [this] { return state_.closing || !state_.queue.empty(); });
      if (state_.closing) break;
      auto fn = std::move(state_.queue.front());
      state_.queue.pop_front();
      lock.unlock();
      fn(*this);
      lock.lock();
    }
    state_.running = false;
    board_.cv.notify_all();
  }
  void dispatch(std::function<void(View&)> fn) override {
    board_.with([&] { state_.queue.push_back(std::move(fn)); });
  }
  void terminate() override {
    board_.with([this] {
      ++state_.terminates;
      state_.closing = true;
    });
  }
  void raise() override {
    board_.with([this] {
      if (state_.minimised) ++state_.restores;
      state_.minimised = false;
      ++state_.raises;
    });
  }
  void colourFrame(const Frame& frame) override {
    board_.with([&] { state_.frames.push_back(frame); });
  }

 private:
  Board& board_;
  ViewState& state_;
};

class FakeWindowHost : public WindowHost {
 public:
  explicit FakeWindowHost(Board& board) : board_(board) {}
  std::unique_ptr<View> create(const WindowOptions& options) override {
    return board_.with([&]() -> std::unique_ptr<View> {
      ++board_.creates;
      if (board_.failures > 0) {
        --board_.failures;
        return nullptr;
      }
      ViewState& state = board_.views.emplace_back();
      state.options = options;
      return std::make_unique<FakeView>(board_, state);
    });
  }
  void showError(std::string_view caption, const std::string& text) override {
    board_.with([&] { board_.errors.push_back(std::string(caption) + ": " + text); });
  }

 private:
  Board& board_;
};

class FakeTrayHost : public TrayHost {
 public:
  explicit FakeTrayHost(Board& board) : board_(board) {}
  void run(std::function<void()> ready) override {
    const bool quitFirst = board_.with([this] {
      board_.tray.running = !board_.tray.quit;
      return board_.tray.quit;
    });
    if (quitFirst) return;
    ready();
    std::unique_lock lock(board_.mu);
    board_.cv.wait(lock, [this] { return board_.tray.quit; });
    board_.tray.running = false;
  }
  void setIcon() override {
    board_.with([this] { board_.tray.icon = true; });
  }
  void setTooltip(std::string_view text) override {
    board_.with([&] { board_.tray.tooltip = text; });
  }
  void onClick(std::function<void()> fn) override {
    board_.with([&] { board_.tray.click = std::move(fn); });
  }
  Item addItem(std::string_view title, std::function<void()> clicked) override {
    return board_.with([&] {
      board_.tray.added.emplace_back(title);
      board_.tray.titles.emplace_back(title);
      board_.tray.clicked.push_back(std::move(clicked));
      return static_cast<Item>(board_.tray.titles.size() - 1);
    });
  }
  void setTitle(Item item, std::string_view title) override {
    board_.with([&] {
      if (board_.tray.quit) return;
      board_.tray.titles.at(item) = title;
      board_.tray.relabels.emplace_back(title);
    });
  }
  void quit() override {
    board_.with([this] { board_.tray.quit = true; });
  }

 private:
  Board& board_;
};

inline constexpr const char* kUrl = "http://127.0.0.1:47040/?key=k";

// The window state on the fake hosts; `startLoop` runs the program's main loop on a thread.
class ShellTest : public ::testing::Test {
 protected:
  ~ShellTest() override {
    window_.end();
    if (loop_.joinable()) loop_.join();
  }

  void startLoop() {
    loop_ = std::thread([this] { mainLoop(window_, tray_, kUrl); });
  }
  // Ends the program and waits for the main loop to return.
  void finish() {
    window_.end();
    loop_.join();
  }

  // The user closes a window, or minimises it.
  void close(std::size_t i) {
    board_.with([&] { board_.views.at(i).closing = true; });
  }
  void minimise(std::size_t i) {
    board_.with([&] { board_.views.at(i).minimised = true; });
  }
  // A click on the tray's icon (-1) or on one of its menu items.
  void click(int item) {
    auto fn =
        board_.with([&] { return item < 0 ? board_.tray.click : board_.tray.clicked.at(item); });
    fn();
  }

  bool waitRunning(std::size_t i) {
    return board_.waitUntil([&] { return board_.windowRunning(i); });
  }
  bool waitDestroyed(std::size_t i) {
    return board_.waitUntil([&] { return board_.views.size() > i && board_.views[i].destroyed; });
  }

  Board board_;
  FakeWindowHost host_{board_};
  FakeTrayHost tray_{board_};
  Window window_{host_, [this](const std::string& url) {
                   board_.with([&] { board_.opened.push_back(url); });
                   return base::Error();
                 }};
  std::thread loop_;
};

}  // namespace zarnik::app::fake
