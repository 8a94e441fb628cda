#pragma once

// Waiting and buffering helpers of the server's tasks (network thread only).
#include <boost/asio/steady_timer.hpp>
#include <cstring>
#include <string_view>
#include <vector>

#include "base/await.hpp"
#include "proto/conn.hpp"

namespace zarnik::devserver {

namespace asio = boost::asio;

// Wakes every task waiting on it; waiters check their condition again after each wake.
class Event {
 public:
  explicit Event(const asio::any_io_executor& ex)
      : timer_(ex, asio::steady_timer::time_point::max()) {}
  asio::awaitable<void> wait() { co_await timer_.async_wait(base::kTuple); }
  void notify() { timer_.cancel(); }

 private:
  asio::steady_timer timer_;
};

// Bytes read from a connection and not yet used: [begin, end) of a reused block.
class InBuffer {
 public:
  std::string_view view() const { return {data_.data() + begin_, end_ - begin_}; }
  std::size_t size() const { return end_ - begin_; }
  bool empty() const { return begin_ == end_; }
  void consume(std::size_t n) {
    begin_ += n;
    if (begin_ == end_) begin_ = end_ = 0;
  }
  // Reads once from `conn`, appending at least one byte unless it fails.
  asio::awaitable<proto::error_code> fill(proto::Conn& conn, std::size_t want) {
    if (data_.size() - end_ < want) {
      if (begin_ > 0) {
        std::memmove(data_.data(), data_.data() + begin_, end_ - begin_);
        end_ -= begin_;
        begin_ = 0;
      }
      if (data_.size() - end_ < want) data_.resize(end_ + want);
    }
    auto [ec, n] = co_await conn.readSome(asio::buffer(data_.data() + end_, data_.size() - end_));
    end_ += n;
    co_return n > 0 ? proto::error_code{} : ec;
  }

 private:
  std::vector<char> data_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
};

// Ends a connection without losing what was sent to it: the sending side ends first, and what
// the peer still sends is read and dropped for a short while, so that closing does not reset
// the connection under an answer the peer has not read yet.
asio::awaitable<void> closeGently(proto::ConnPtr c);

}  // namespace zarnik::devserver
