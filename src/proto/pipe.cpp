#include "proto/pipe.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>

namespace zarnik::proto {

asio::awaitable<std::pair<std::int64_t, std::int64_t>> pipe(ConnPtr a, ConnPtr b) {
  using namespace asio::experimental::awaitable_operators;
  // Neither direction throws, so the pair of tasks ends only when both have.
  auto [toA, toB] = co_await (copy(a, b, CopyEnd::halfClose) && copy(b, a, CopyEnd::halfClose));
  a->close();
  b->close();
  co_return std::pair{static_cast<std::int64_t>(toA.second), static_cast<std::int64_t>(toB.second)};
}

}  // namespace zarnik::proto
