#pragma once

#include <gtest/gtest.h>

#include <functional>

#include "base/io_thread.hpp"
#include "devserver/devserver.hpp"
#include "hellos.hpp"
#include "test_client.hpp"
#include "test_tasks.hpp"

namespace zarnik::devserver::testing {

using zarnik::testing::freePort;

// A devserver on the network thread with two tokens: "tok-a" owns the name "owned-a" and the
// domain "a.example.test"; "tok-b" owns nothing. One TCP port, so that "none left" is easy.
class DevServerTest : public ::testing::Test {
 protected:
  Options options() {
    Options o;
    o.tokens = {{"tok-a", {"owned-a"}, {"a.example.test"}}, {"tok-b", {}, {}}};
    o.reservedNames = {"admin"};
    o.portFrom = o.portTo = tcpPort_;
    o.latest = "9.9.9";
    o.lingerTimeout = std::chrono::milliseconds(50);
    return o;
  }

  void start(Options o) {
    auto s = Server::start(io_.context().get_executor(), std::move(o)).value();
    server_ = s;
    port_ = server_->port();
  }
  void start() { start(options()); }

  void TearDown() override {
    if (!server_) return;
    server_->stop();
    base::runOn(io_.context(), noTunnels());
    server_.reset();
  }

  // Runs a test body (a lambda returning awaitable<void>) on the network thread.
  template <typename F>
  void run(F&& body) {
    zarnik::testing::runGuarded(io_.context(), body());
  }

  std::string host(const std::string& name) const { return name + "." + server_->root(); }

  // A client of `token` that got "ready"; the message goes to `ready`.
  asio::awaitable<std::shared_ptr<TunnelClient>> online(std::string_view token,
                                                        const proto::Hello& hello,
                                                        proto::Message* ready = nullptr) {
    ConnectOptions o;
    o.token = std::string(token);
    o.hello = hello;
    auto [status, client] = co_await TunnelClient::connect(port_, o);
    EXPECT_EQ(status, 101);
    if (!client) throw std::runtime_error("no tunnel");
    const proto::Message m = co_await client->next();
    EXPECT_EQ(m.type, proto::MessageType::ready) << m.error;
    if (ready) *ready = m;
    co_return client;
  }

  // Waits until the server no longer keeps a tunnel of that name and that port.
  asio::awaitable<void> released(std::string_view name, int tunnelPort = -1) {
    const std::string n(name);
    std::function<bool()> gone = [this, n, tunnelPort] {
      for (const auto& t : server_->tunnels()) {
        if ((!n.empty() && t.name == n) || t.port == tunnelPort) return false;
      }
      return true;
    };
    auto wait = server_->waitUntil(std::move(gone));
    co_await std::move(wait);
  }

  asio::awaitable<void> noTunnels() {
    std::function<bool()> none = [this] { return server_->tunnels().empty(); };
    auto wait = server_->waitUntil(std::move(none));
    co_await std::move(wait);
  }

  int tcpPort_ = freePort();
  base::IoThread io_;
  std::shared_ptr<Server> server_;
  unsigned short port_ = 0;
};

}  // namespace zarnik::devserver::testing
