#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "base/error.hpp"
#include "capture/exchange.hpp"
#include "tunnel/run_context.hpp"
#include "proto/records.hpp"

namespace zarnik::tunnel {

// The parameters of one run of a tunnel.
struct Options {
  std::string server;
  std::string token;
  std::string target;  // "host:port" of the local service
  proto::Hello hello;
  std::function<void(const proto::Message&)> onMessage;
  std::function<void(const base::Error&, std::chrono::steady_clock::duration)> onRetry;
  capture::OnExchange onExchange;  // absent: nothing is captured
};

// Marks an error after which trying again is pointless.
base::Error fatalError(base::Error err);

// Keeps the tunnel online until the context is cancelled (no error), the server says
// something final (its error), or the address is bad. Runs on the network thread.
boost::asio::awaitable<base::Error> run(std::shared_ptr<RunContext> ctx, Options opts);

}  // namespace zarnik::tunnel
