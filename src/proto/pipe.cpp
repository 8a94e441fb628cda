#include "proto/pipe.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>

namespace zarnik::proto {

void CopyBuffer::filled(std::size_t n) {
  if (n < size_ || size_ >= maximum) return;
  size_ *= 2;
  data_.reset(new char[size_]);
}

asio::awaitable<std::int64_t> oneWay(ConnPtr dst, ConnPtr src) {
  CopyBuffer buf;
  std::int64_t copied = 0;
  for (;;) {
    auto [rec, n] = co_await src->readSome(buf.space());
    if (n > 0) {
      auto [wec, written] = co_await dst->write(asio::buffer(buf.data(), n));
      copied += static_cast<std::int64_t>(written);
      if (wec) {
        dst->close();
        src->close();
        co_return copied;
      }
      buf.filled(n);
    }
    if (rec == asio::error::eof) {
      if (!dst->closeWrite()) dst->close();
      co_return copied;
    }
    if (rec) {
      dst->close();
      src->close();
      co_return copied;
    }
  }
}

asio::awaitable<std::pair<std::int64_t, std::int64_t>> Pipe(ConnPtr a, ConnPtr b) {
  using namespace asio::experimental::awaitable_operators;
  // Neither direction throws, so the pair of tasks ends only when both have.
  auto [toA, toB] = co_await (oneWay(a, b) && oneWay(b, a));
  a->close();
  b->close();
  co_return std::pair{toA, toB};
}

}  // namespace zarnik::proto
