#pragma once

// Note for callers: g++ 12 may destroy a temporary inside a co_await expression twice, so these
// take references and views; callers pass named values.

// A bare tunnel client for driving the devserver: the connect handshake, a session in the
// client role, the control stream, and plain connections for visitors. Runs on the network
// thread.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ssl/context.hpp>
#include <memory>
#include <string>

#include "base/error.hpp"
#include "proto/conn.hpp"
#include "proto/mux/session.hpp"
#include "proto/records.hpp"

namespace zarnik::devserver::testing {

namespace asio = boost::asio;

// The folder of the test certificates.
std::string certPath(const std::string& file);
// A client TLS context that trusts the test CA.
std::shared_ptr<asio::ssl::context> trustingTestCA();

// A connection to 127.0.0.1:port, plain or over TLS (checked for "localhost"). Throws when it
// cannot connect.
asio::awaitable<proto::ConnPtr> dial(unsigned short port);
asio::awaitable<proto::ConnPtr> dialTLS(unsigned short port, asio::ssl::context& tls);

// Reads until `end` has been seen (returns everything read, `end` included), or until the
// connection ends.
asio::awaitable<std::string> readUntil(proto::Conn& c, std::string_view end);
// Reads exactly `n` bytes unless the connection ends first.
asio::awaitable<std::string> readExactly(proto::Conn& c, std::size_t n);
// Reads until the connection ends.
asio::awaitable<std::string> readAll(proto::Conn& c);
asio::awaitable<void> writeText(proto::Conn& c, std::string_view text);

// Reads as many bytes as `want` has (or until the connection ends) and checks them.
asio::awaitable<void> expectRead(proto::Conn& c, std::string_view want);
// Reads until the connection ends and checks what came.
asio::awaitable<void> expectReadAll(proto::Conn& c, std::string_view want);

// One HTTP answer with a Content-Length body (or none), read without reading past it.
struct Answer {
  int status = 0;
  std::string head;
  std::string body;
  std::string all() const { return head + body; }
};
asio::awaitable<Answer> readAnswer(proto::Conn& c);

struct ConnectOptions {
  std::string token;
  proto::Hello hello;
  std::shared_ptr<asio::ssl::context> tls;
  // Send the handshake, the opening of the control stream and the Hello in one write.
  bool together = false;
  // Sent on the control stream instead of the encoded Hello; `sendHello` false sends nothing.
  std::string rawHello;
  bool sendHello = true;
  proto::MuxConfig mux = proto::muxConfig();
};

class TunnelClient {
 public:
  // The handshake's status, and a client when it was 101.
  static asio::awaitable<std::pair<int, std::shared_ptr<TunnelClient>>> connect(
      unsigned short port, const ConnectOptions& opts);

  // The next message on the control stream; throws when the stream ends.
  asio::awaitable<proto::Message> next();
  // Whether the control stream ends before another message comes.
  asio::awaitable<bool> ended();
  // The next visitor stream.
  asio::awaitable<proto::ConnPtr> accept();
  void close();

  proto::SessionPtr session;
  proto::ConnPtr control;

 private:
  asio::awaitable<bool> nextLine(std::string& line);
  std::string pending_;
};

}  // namespace zarnik::devserver::testing
