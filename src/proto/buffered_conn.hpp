#pragma once

#include <string>

#include "proto/conn.hpp"

namespace zarnik::proto {

// The upgraded connection as a multiplexed session sees it: reads first return the bytes that
// arrived together with the handshake answer, then read from the connection; writes, close and
// deadlines go straight to the connection.
class BufferedConn : public Conn {
 public:
  BufferedConn(ConnPtr conn, std::string leftover);

  asio::awaitable<IoResult> readSome(asio::mutable_buffer buf) override;
  asio::awaitable<IoResult> write(std::span<const asio::const_buffer> bufs) override;
  using Conn::write;
  bool closeWrite() override { return conn_->closeWrite(); }
  void close() override { conn_->close(); }
  void setDeadline(Deadline when) override { conn_->setDeadline(when); }
  asio::any_io_executor executor() override { return conn_->executor(); }

 private:
  ConnPtr conn_;
  std::string leftover_;
  std::size_t offset_ = 0;
};

ConnPtr bufferedConn(ConnPtr conn, std::string leftover);

}  // namespace zarnik::proto
