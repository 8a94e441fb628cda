/*
 * Hands out the bytes that were read too early before any from the connection itself, so that a
 * reader sees one unbroken stream; offset_ marks how far they have been served.
 */
#include "proto/buffered_conn.hpp"

#include <algorithm>
#include <cstring>

namespace zarnik::proto {

BufferedConn::BufferedConn(ConnPtr conn, std::string leftover)
    : conn_(std::move(conn)), leftover_(std::move(leftover)) {}

asio::awaitable<IoResult> BufferedConn::readSome(asio::mutable_buffer buf) {
  if (offset_ < leftover_.size() && buf.size() > 0) {
    // A read is not topped up from the connection: with 10 bytes left and room for 4096 it returns
    // 10 without waiting.
    const std::size_t n = std::min(buf.size(), leftover_.size() - offset_);
    std::memcpy(buf.data(), leftover_.data() + offset_, n);
    offset_ += n;
    if (offset_ == leftover_.size()) {
      // Nothing will be served from it again.
      std::string().swap(leftover_);
      offset_ = 0;
    }
    co_return IoResult{error_code{}, n};
  }
  co_return co_await conn_->readSome(buf);
}

asio::awaitable<IoResult> BufferedConn::write(std::span<const asio::const_buffer> bufs) {
  return conn_->write(bufs);
}

ConnPtr bufferedConn(ConnPtr conn, std::string leftover) {
  return std::make_shared<BufferedConn>(std::move(conn), std::move(leftover));
}

}  // namespace zarnik::proto
