#pragma once

// Loopback servers that only this process may reach. Every program on the computer, and every
// web page whose name resolves to 127.0.0.1, can connect to a loopback port; the connections
// this process dials to a gated server are recorded, so the server can tell them apart.
#include <boost/asio/ip/tcp.hpp>
#include <optional>
#include <utility>

namespace zarnik::base {

using tcp = boost::asio::ip::tcp;

// Held by a server for as long as it listens on `server`.
class LoopbackGate {
 public:
  explicit LoopbackGate(const tcp::endpoint& server);
  ~LoopbackGate();
  LoopbackGate(const LoopbackGate&) = delete;
  LoopbackGate& operator=(const LoopbackGate&) = delete;

  // Whether `peer` is the local end of an open connection this process dialed to the server.
  bool admits(const tcp::endpoint& peer) const;

 private:
  tcp::endpoint server_;
};

// Held by a connection this process dialed, until it is closed; it records the connection when
// it leads to a gated server. The record must go before the socket closes, so that a later
// connection of another program from the same port is never taken for it.
class DialRecord {
 public:
  DialRecord() = default;
  DialRecord(const tcp::endpoint& local, const tcp::endpoint& remote);
  ~DialRecord() { release(); }
  DialRecord(DialRecord&& other) noexcept : key_(std::exchange(other.key_, std::nullopt)) {}
  DialRecord& operator=(DialRecord&& other) noexcept;
  DialRecord(const DialRecord&) = delete;
  DialRecord& operator=(const DialRecord&) = delete;

  void release();

 private:
  std::optional<std::pair<tcp::endpoint, tcp::endpoint>> key_;  // (local, remote)
};

}  // namespace zarnik::base
