#include "proto/pipe.hpp"

#include <gtest/gtest.h>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "base/await.hpp"
#include "base/io_thread.hpp"
#include "proto/tcp_conn.hpp"
#include "test_tasks.hpp"

namespace zarnik::proto {
namespace {

using namespace asio::experimental::awaitable_operators;
using tcp = asio::ip::tcp;

struct ConnPair {
  tcp::socket peer;
  ConnPtr conn;
};

asio::awaitable<ConnPair> connPair() {
  auto ex = co_await asio::this_coro::executor;
  tcp::acceptor acceptor(ex, {asio::ip::make_address("127.0.0.1"), 0});
  tcp::socket peer(ex);
  co_await peer.async_connect(acceptor.local_endpoint(), asio::use_awaitable);
  auto accepted = co_await acceptor.async_accept(asio::use_awaitable);
  co_return ConnPair{std::move(peer), tcpConn(std::move(accepted))};
}

// Until the peer ends its side; a socket is never read again after that.
asio::awaitable<std::string> readToEnd(tcp::socket& s) {
  std::string out;
  co_await asio::async_read(s, asio::dynamic_buffer(out), base::kTuple);
  co_return out;
}

asio::awaitable<void> send(tcp::socket& s, const std::string& bytes) {
  co_await asio::async_write(s, asio::buffer(bytes), base::kTuple);
}

std::string pattern(std::size_t n, char first) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(first + i % 23);
  return s;
}

// A connection that cannot end only its sending side, like a multiplexed stream.
class WholeCloseOnly : public Conn {
 public:
  explicit WholeCloseOnly(ConnPtr inner) : inner_(std::move(inner)) {}
  asio::awaitable<IoResult> readSome(asio::mutable_buffer buf) override {
    return inner_->readSome(buf);
  }
  asio::awaitable<IoResult> write(std::span<const asio::const_buffer> bufs) override {
    return inner_->write(bufs);
  }
  bool closeWrite() override { return false; }
  void close() override {
    ++closes;
    inner_->close();
  }
  void setDeadline(Deadline when) override { inner_->setDeadline(when); }
  asio::any_io_executor executor() override { return inner_->executor(); }
  int closes = 0;

 private:
  ConnPtr inner_;
};

TEST(Pipe, CarriesBothWaysAndPassesEachEndOnAsAHalfClose) {
  for (const bool aEndsFirst : {true, false}) {
    SCOPED_TRACE(aEndsFirst ? "a's peer ends first" : "b's peer ends first");
    base::IoThread io;
    zarnik::testing::runGuarded(io.context(), [&]() -> asio::awaitable<void> {
      auto [pa, a] = co_await connPair();
      auto [pb, b] = co_await connPair();
      // Large enough that the copy buffer has to grow on the way.
      const std::string fromA = pattern(3 << 20, 'a');
      const std::string fromB = pattern(100000, 'B');
      // The first side ends its data, then must still hear the other side's reply.
      auto first = [&](tcp::socket& s, const std::string& says) -> asio::awaitable<std::string> {
        co_await send(s, says);
        s.shutdown(tcp::socket::shutdown_send);
        co_return co_await readToEnd(s);
      };
      auto second = [&](tcp::socket& s, const std::string& says) -> asio::awaitable<std::string> {
        auto heard = co_await readToEnd(s);
        co_await send(s, says);
        s.shutdown(tcp::socket::shutdown_send);
        co_return heard;
      };
      auto sideA = [&]() -> asio::awaitable<std::string> {
        if (aEndsFirst) co_return co_await first(pa, fromA);
        co_return co_await second(pa, fromA);
      };
      auto sideB = [&]() -> asio::awaitable<std::string> {
        if (aEndsFirst) co_return co_await second(pb, fromB);
        co_return co_await first(pb, fromB);
      };
      auto [counts, heardByA, heardByB] = co_await (pipe(a, b) && sideA() && sideB());
      EXPECT_EQ(counts.first, static_cast<std::int64_t>(fromB.size())) << "b to a first";
      EXPECT_EQ(counts.second, static_cast<std::int64_t>(fromA.size()));
      EXPECT_TRUE(heardByA == fromB);
      EXPECT_TRUE(heardByB == fromA);
    }());
  }
}

TEST(Pipe, ClosesADestinationThatCannotHalfClose) {
  base::IoThread io;
  zarnik::testing::runGuarded(io.context(), [&]() -> asio::awaitable<void> {
    auto [pa, inner] = co_await connPair();
    auto [pb, b] = co_await connPair();
    auto a = std::make_shared<WholeCloseOnly>(inner);
    auto sideB = [&]() -> asio::awaitable<void> {
      co_await send(pb, "done");
      pb.shutdown(tcp::socket::shutdown_send);
    };
    // b's end must reach a's peer although a cannot end only its sending side.
    auto [counts, heardByA] = co_await (sideB() && pipe(a, b) && readToEnd(pa));
    EXPECT_EQ(heardByA, "done");
    EXPECT_EQ(counts.first, 4);
    EXPECT_GE(a->closes, 1);
  }());
}

TEST(Pipe, AnErrorInOneDirectionEndsBoth) {
  base::IoThread io;
  zarnik::testing::runGuarded(io.context(), [&]() -> asio::awaitable<void> {
    auto [pa, a] = co_await connPair();
    auto [pb, b] = co_await connPair();
    auto reset = [&]() -> asio::awaitable<void> {
      co_await send(pa, "partial");
      pa.set_option(tcp::socket::linger(true, 0));
      pa.close();  // a reset, not an orderly end
      co_return;
    };
    // Neither peer of b ever ends its side: only the error can end the pipe.
    auto [counts, heardByB] = co_await (reset() && pipe(a, b) && readToEnd(pb));
    EXPECT_EQ(heardByB, "partial");
    EXPECT_EQ(counts.second, 7);
  }());
}

TEST(Copy, TheHookSeesEveryPieceAndWithoutDestinationTheSourceCloses) {
  base::IoThread io;
  zarnik::testing::runGuarded(io.context(), [&]() -> asio::awaitable<void> {
    auto [pa, a] = co_await connPair();
    const std::string says = pattern(300000, 'h');
    std::string seen;
    auto sideA = [&]() -> asio::awaitable<std::string> {
      co_await send(pa, says);
      pa.shutdown(tcp::socket::shutdown_send);
      co_return co_await readToEnd(pa);
    };
    auto hook = [&seen](std::string_view piece) { seen.append(piece); };
    auto [result, heardByA] = co_await (copy(nullptr, a, CopyEnd::closeBoth, hook) && sideA());
    EXPECT_FALSE(result.first) << result.first.message();
    EXPECT_EQ(result.second, says.size());
    EXPECT_TRUE(seen == says);
    EXPECT_EQ(heardByA, "") << "the source was closed, so its peer heard the end";
  }());
}

TEST(Copy, ClosingBothAtOneEndEndsTheOtherDirection) {
  base::IoThread io;
  zarnik::testing::runGuarded(io.context(), [&]() -> asio::awaitable<void> {
    auto [pa, a] = co_await connPair();
    auto [pb, b] = co_await connPair();
    auto sideA = [&]() -> asio::awaitable<void> {
      co_await send(pa, "bye");
      pa.shutdown(tcp::socket::shutdown_send);
    };
    // b's peer never ends its side: only a's end can end the copy from b.
    auto [toB, toA, heardByB] = co_await (sideA() && copy(b, a, CopyEnd::closeBoth) &&
                                          copy(a, b, CopyEnd::closeBoth) && readToEnd(pb));
    EXPECT_FALSE(toB.first);
    EXPECT_EQ(toB.second, 3u);
    EXPECT_EQ(heardByB, "bye");
  }());
}

}  // namespace
}  // namespace zarnik::proto
