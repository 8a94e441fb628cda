#include "app/shell/window.hpp"

#include <utility>

#include "app/shell/data_folder.hpp"

namespace zarnik::app {

WindowOptions windowOptions() {
  return {.parent = nullptr,
          .devtools = false,
          .dataFolder = userDataFolder(),
          .keepFocus = true,
          .title = std::string(kName),
          .width = 1080,
          .height = 720,
          .icon = 1,
          .centre = true};
}

Window::Window(WindowHost& host, OpenURL openURL) : host_(host), openURL_(std::move(openURL)) {}

void Window::open() {
  std::lock_guard lock(mu_);
  if (view_) {
    view_->dispatch([](View& v) { v.raise(); });
  } else {
    show_.send();
  }
}

void Window::end() {
  std::call_once(once_, [this] {
    quit_.close();
    std::lock_guard lock(mu_);
    ended_ = true;
    if (view_) view_->dispatch([](View& v) { v.terminate(); });
  });
}

void Window::setDark(bool dark) {
  std::lock_guard lock(mu_);
  dark_ = dark;
  if (view_) view_->dispatch([f = frame(dark)](View& v) { v.colourFrame(f); });
}

void Window::setLang(std::string code) {
  lang_.put(std::move(code));
}

void Window::run(const std::string& url) {
  if (ending()) return;
  const std::unique_ptr<View> view = host_.create(windowOptions());
  if (!view) {
    // The tray carries on; the next show tries a window again.
    if (openURL_) openURL_(url);
    return;
  }
  view->setMinSize(560, 420);
  if (!keep(*view)) return;
  view->navigate(url);
  view->run();
  forget();
}

// A show that is still pending after `end` is taken first; `run` then returns at once.
bool Window::waitShow() {
  return hub_.wait([this](const Hub::Held& held) -> std::optional<bool> {
    if (show_.take(held)) return true;
    if (quit_.closed(held)) return false;
    return std::nullopt;
  });
}

bool Window::ending() {
  std::lock_guard lock(mu_);
  return ended_;
}

// The window is recorded and coloured under one lock, so that no dark flag falls between.
bool Window::keep(View& view) {
  std::lock_guard lock(mu_);
  if (ended_) return false;
  view_ = &view;
  view.colourFrame(frame(dark_));
  return true;
}

void Window::forget() {
  std::lock_guard lock(mu_);
  view_ = nullptr;
}

}  // namespace zarnik::app
