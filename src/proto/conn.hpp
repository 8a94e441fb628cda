#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/system/error_code.hpp>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <utility>

namespace zarnik::proto {

namespace asio = boost::asio;
using boost::system::error_code;
using Deadline = std::optional<std::chrono::steady_clock::time_point>;
using IoResult = std::pair<error_code, std::size_t>;

// A byte connection as sessions, pumps and forwarding see it: a TCP or TLS connection, or one
// stream of a multiplexed session. Used from the network thread only.
class Conn {
 public:
  virtual ~Conn() = default;

  // Reads at least one byte; end of data is asio::error::eof.
  virtual asio::awaitable<IoResult> readSome(asio::mutable_buffer buf) = 0;
  // Writes every byte of the buffers, in order.
  virtual asio::awaitable<IoResult> write(std::span<const asio::const_buffer> bufs) = 0;
  // A coroutine, so that the buffer descriptor lives in its frame until the write is done.
  asio::awaitable<IoResult> write(asio::const_buffer buf) {
    co_return co_await write(std::span<const asio::const_buffer>(&buf, 1));
  }

  // Ends the sending side only; false when the connection cannot (then close() is the way).
  virtual bool closeWrite() = 0;
  // Closes the connection; waiting reads and writes fail. Safe to call more than once.
  virtual void close() = 0;
  // One deadline for reads and writes; a waiting operation that passes it fails with
  // asio::error::timed_out. An empty deadline clears it.
  virtual void setDeadline(Deadline when) = 0;

  virtual asio::any_io_executor executor() = 0;
};

using ConnPtr = std::shared_ptr<Conn>;

}  // namespace zarnik::proto
