/*
 * Turns menu clicks and language codes into calls on the window and the menu. Menu clicks only
 * send signals on the window's hub; the thread started by `ready` takes one event at a time in
 * `next` and acts on it in `loop`.
 */
#include "app/shell/tray.hpp"

#include <array>
#include <utility>

namespace zarnik::app {

namespace {

struct Row {
  std::string_view code;
  TrayLabels labels;
};

constexpr std::array<Row, 3> kLabels{{
    {"uz", {"Ochish", "Chiqish (tunnellar yopiladi)"}},
    {"ru", {"Открыть", "Выйти (туннели закроются)"}},
    {"en", {"Open", "Quit (closes the tunnels)"}},
}};

}  // namespace

std::optional<TrayLabels> trayLabels(std::string_view code) {
  for (const Row& row : kLabels) {
    // The match is exact: "ru" finds its row, "ru-RU" gives none and the menu keeps its titles.
    if (row.code == code) return row.labels;
  }
  return std::nullopt;
}

Tray::Tray(Window& window, TrayHost& host)
    : window_(window), host_(host), openClicks_(window.hub()), quitClicks_(window.hub()) {}

Tray::~Tray() {
  if (loop_.joinable()) loop_.join();
}

void Tray::ready() {
  // A repeated call would add the items twice, and assigning to a joinable thread terminates the
  // program.
  if (loop_.joinable()) return;
  host_.setIcon();
  host_.setTooltip(kName);
  host_.onClick([this] { window_.open(); });
  const TrayLabels uz = *trayLabels("uz");
  const auto openItem = host_.addItem(uz.open, [this] { openClicks_.send(); });
  const auto quitItem = host_.addItem(uz.quit, [this] { quitClicks_.send(); });
  loop_ = std::thread([this, openItem, quitItem] { loop(openItem, quitItem); });
}

void Tray::loop(TrayHost::Item openItem, TrayHost::Item quitItem) {
  for (Event e = next(); e.kind != Kind::leave; e = next()) {
    if (e.kind == Kind::open) {
      window_.open();
    } else if (const auto labels = trayLabels(e.code)) {
      host_.setTitle(openItem, labels->open);
      host_.setTitle(quitItem, labels->quit);
    }
  }
  // Harmless when the program is already ending, since `end` acts only once.
  window_.end();
}

// The quit item, or the program ending by another way: the loop must not outlive the tray.
Tray::Event Tray::next() {
  return window_.hub().wait([this](const Hub::Held& held) -> std::optional<Event> {
    // Quitting wins over whatever else is pending. With an open click and a code both waiting, the
    // click goes first and the code stays for the next call.
    if (quitClicks_.take(held) || window_.quitting(held)) return Event{Kind::leave, {}};
    if (openClicks_.take(held)) return Event{Kind::open, {}};
    if (auto code = window_.takeLang(held)) return Event{Kind::relabel, std::move(*code)};
    return std::nullopt;
  });
}

}  // namespace zarnik::app
