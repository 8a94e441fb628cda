// Arbitrary peer bytes into a client session whose application accepts, reads, writes and
// closes streams. Every input must end in a clean session end: no crash, no leak, and no task
// left waiting once the bytes run out (io_context::run would not return).

#include <boost/asio/io_context.hpp>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "base/io_thread.hpp"
#include "proto/mux/session.hpp"

namespace {

using namespace zarnik;
namespace asio = boost::asio;
using proto::ConnPtr;
using proto::error_code;
using proto::IoResult;

// Serves the input in reads of varying size, then end of data; swallows every write.
class InputConn : public proto::Conn {
 public:
  InputConn(asio::any_io_executor ex, const std::uint8_t* data, std::size_t size)
      : ex_(std::move(ex)), data_(data), size_(size) {}

  asio::awaitable<IoResult> readSome(asio::mutable_buffer buf) override {
    if (closed_) co_return IoResult{asio::error::operation_aborted, 0};
    if (offset_ >= size_) co_return IoResult{asio::error::eof, 0};
    // Cut the input at changing places so that frames arrive in pieces too.
    const std::size_t piece = 1 + (offset_ * 7 + size_) % 97;
    const std::size_t n = std::min({buf.size(), size_ - offset_, piece});
    std::memcpy(buf.data(), data_ + offset_, n);
    offset_ += n;
    co_return IoResult{error_code{}, n};
  }

  asio::awaitable<IoResult> write(std::span<const asio::const_buffer> bufs) override {
    if (closed_) co_return IoResult{asio::error::broken_pipe, 0};
    std::size_t n = 0;
    for (const auto& b : bufs) n += b.size();
    co_return IoResult{error_code{}, n};
  }
  using Conn::write;

  bool closeWrite() override { return false; }
  void close() override { closed_ = true; }
  void setDeadline(proto::Deadline) override {}
  asio::any_io_executor executor() override { return ex_; }

 private:
  asio::any_io_executor ex_;
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t offset_ = 0;
  bool closed_ = false;
};

asio::awaitable<void> useStream(ConnPtr s) {
  char buf[4096];
  const std::string reply(70'000, 'r');
  for (int i = 0; i < 64; ++i) {
    auto [ec, n] = co_await s->readSome(asio::buffer(buf));
    if (ec) break;
    if (i == 0) co_await s->write(asio::buffer(reply));
  }
  s->close();
}

asio::awaitable<void> application(proto::SessionPtr session) {
  const auto ex = co_await asio::this_coro::executor;
  if (auto control = co_await session->open()) {
    const char hello[] = "{\"name\":\"x\"}\n";
    co_await (*control)->write(asio::buffer(hello, sizeof hello - 1));
    base::spawn(ex, useStream(*control));
  }
  for (;;) {
    auto s = co_await session->accept();
    if (!s) break;
    base::spawn(ex, useStream(*s));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  asio::io_context io;
  auto conn = std::make_shared<InputConn>(io.get_executor(), data, size);
  auto session = proto::Session::startClient(conn);
  base::spawn(io.get_executor(), application(session));
  io.run();
  if (!session->ended()) __builtin_trap();
  return 0;
}
