#include "devserver/io_util.hpp"

#include "base/deadline.hpp"

namespace zarnik::devserver {

namespace {

constexpr auto kDrainTime = std::chrono::seconds(1);
constexpr std::size_t kDrainLimit = 1024 * 1024;

// Reads and drops what the peer still sends, up to a limit.
asio::awaitable<void> drain(proto::Conn& c) {
  char buf[16 * 1024];
  std::size_t total = 0;
  while (total < kDrainLimit) {
    auto [ec, n] = co_await c.readSome(asio::buffer(buf));
    if (ec) break;
    total += n;
  }
}

}  // namespace

asio::awaitable<void> closeGently(proto::ConnPtr c) {
  if (c->closeWrite()) {
    auto draining = base::closeAtDeadline(drain(*c), std::chrono::steady_clock::now() + kDrainTime,
                                          [c] { c->close(); });
    co_await std::move(draining);
  }
  c->close();
}

}  // namespace zarnik::devserver
