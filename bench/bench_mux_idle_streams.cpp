// The memory an idle multiplexed stream costs: opens 10,000 streams between two sessions,
// lets them settle, and divides the heap growth by their number.

#include <malloc.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstdio>
#include <vector>

#include "base/error_text.hpp"
#include "base/io_thread.hpp"
#include "proto/mux/session.hpp"
#include "proto/tcp_conn.hpp"

namespace {

using namespace zarnik;
namespace asio = boost::asio;
using asio::ip::tcp;
using proto::ConnPtr;

constexpr int kStreams = 10'000;

std::size_t heapInUse() {
  return mallinfo2().uordblks;
}

}  // namespace

int main() {
  base::IoThread io;
  base::runOn(io.context(), []() -> asio::awaitable<void> {
    auto ex = co_await asio::this_coro::executor;
    tcp::acceptor listener(ex, {asio::ip::make_address("127.0.0.1"), 0});
    tcp::socket a(ex);
    co_await a.async_connect(listener.local_endpoint(), asio::use_awaitable);
    auto b = co_await listener.async_accept(asio::use_awaitable);
    auto client = proto::Session::startClient(proto::tcpConn(std::move(a)));
    auto server = proto::Session::startServer(proto::tcpConn(std::move(b)));

    std::vector<ConnPtr> opened, accepted;
    opened.reserve(kStreams + 1);
    accepted.reserve(kStreams + 1);
    // One stream first, so that buffers every session allocates once are already counted.
    auto warm = [&]() -> asio::awaitable<void> {
      opened.push_back((co_await client->open()).value());
      accepted.push_back((co_await server->accept()).value());
    };
    co_await warm();

    const std::size_t before = heapInUse();
    for (int i = 0; i < kStreams; ++i) {
      auto s = co_await client->open();
      if (!s) {
        std::fprintf(stderr, "open: %s\n", base::message(s.error()).c_str());
        co_return;
      }
      opened.push_back(*s);
      accepted.push_back((co_await server->accept()).value());
    }
    // Data from the server after all its ACKs shows that the client has seen them all.
    const char x = 'x';
    co_await accepted.back()->write(asio::buffer(&x, 1));
    char c;
    co_await opened.back()->readSome(asio::buffer(&c, 1));
    const std::size_t after = heapInUse();

    const double both = static_cast<double>(after - before) / kStreams;
    std::printf("%d idle streams (%zu kept by the client, %zu by the server)\n", kStreams,
                client->streamCount() - 1, server->streamCount() - 1);
    std::printf("heap per stream, both ends together  %6.0f bytes\n", both);
    std::printf("heap per stream, one end             %6.0f bytes (target under 1024)\n", both / 2);
    client->close();
    server->close();
  }());
  return 0;
}
