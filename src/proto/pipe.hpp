#pragma once

#include <cstdint>
#include <utility>

#include "proto/conn.hpp"

namespace zarnik::proto {

// Copies from `src` to `dst` until `src` ends or either side fails. At a clean end the
// destination's sending side is ended (a half close where it can, else a close); after an
// error both are closed. Returns the bytes copied.
asio::awaitable<std::int64_t> oneWay(ConnPtr dst, ConnPtr src);

// Copies both ways until both directions are over, then closes `a` and `b`. Returns the bytes
// copied from b to a, then those from a to b.
asio::awaitable<std::pair<std::int64_t, std::int64_t>> Pipe(ConnPtr a, ConnPtr b);

// The copy buffer of one direction: it starts small, so that an idle or chatty connection costs
// little, and grows while reads keep filling it.
class CopyBuffer {
 public:
  static constexpr std::size_t initial = 4 * 1024;
  static constexpr std::size_t maximum = 256 * 1024;

  asio::mutable_buffer space() { return asio::buffer(data_.get(), size_); }
  const char* data() const { return data_.get(); }
  // Called with the length of each read.
  void filled(std::size_t n);

 private:
  std::size_t size_ = initial;
  std::unique_ptr<char[]> data_{new char[initial]};
};

}  // namespace zarnik::proto
