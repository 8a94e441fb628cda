/*
 * Changes go through `Hub::change`, which wakes the waiters; takes run inside a `Hub::wait` poll,
 * already under the lock.
 */
#include "app/shell/signals.hpp"

#include <utility>

namespace zarnik::app {

void Signal::send() {
  hub_.change([this] { pending_ = true; });
}

bool Signal::take(const Hub::Held&) {
  return std::exchange(pending_, false);
}

void Latch::close() {
  hub_.change([this] { closed_ = true; });
}

void Mailbox::put(std::string text) {
  hub_.change([&] { text_ = std::move(text); });
}

// Exchanged, not just moved from: a moved-from optional still holds a value.
std::optional<std::string> Mailbox::take(const Hub::Held&) {
  return std::exchange(text_, std::nullopt);
}

}  // namespace zarnik::app
